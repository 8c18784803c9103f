// The web page's state from the core's view model (page_state) is the text the web
// host publishes, byte for byte: the same session is played once through the web host
// and once straight on a host core, and the two texts are compared with the web host's
// own frame (version, module, log) put into the core's.
#include "host/web/page_state.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "host/core/files/load.h"
#include "host/core/host_core.h"
#include "host/core/modules/module_process.h"
#include "host/core/requests/dispatcher.h"
#include "host/web/web_host.h"

namespace {

namespace fs = std::filesystem;
using molwb::json;

const std::string kData = std::string(MOLWB_SOURCE_DIR) + "/data";
const char* const kFragment = "fragments/CYCLOHEX.FRG";
const char* const kGroup = "groups/ETHYL.GRP";

molwb::HostOptions host_options() {
  molwb::HostOptions o;
  o.data_dir = kData;
  o.module_dir = MOLWB_BIN_DIR;
  o.allow_test_modules = true;
  return o;
}

// A menu choice, as both front ends hand it to the core.
molwb::HostEvent menu_item(std::int16_t k) {
  molwb::HostEvent ev;
  ev.kind = molwb::HostEvent::Menu;
  ev.item = k;
  return ev;
}

TEST(PageState, IsWhatTheWebHostPublishes) {
  // Two molecules, one in each window; a module that shows its menu, writes reports
  // and draws a segment with labels and a marker, and still waits.
  std::string published;
  {
    molwb::web::WebOptions opts;
    opts.host = host_options();
    molwb::web::WebHost web(opts);
    ASSERT_TRUE(web.act({{"do", "load"}, {"file", kFragment}, {"window", "main"}})["ok"]);
    ASSERT_TRUE(web.act({{"do", "load"}, {"file", kGroup}, {"window", "small"}})["ok"]);
    ASSERT_TRUE(web.act({{"do", "start"}, {"module", "webmod"}})["ok"]);
    ASSERT_TRUE(web.act({{"do", "menu"}, {"item", 3}})["ok"]);
    ASSERT_TRUE(web.act({{"do", "menu"}, {"item", 4}})["ok"]);
    published = *web.state(0, std::chrono::milliseconds(0)).text;
    web.act({{"do", "menu"}, {"item", -1}});
  }
  const json web_state = json::parse(published);
  ASSERT_EQ(web_state["module"]["state"], "event");
  ASSERT_EQ(web_state["mols"].size(), 2u);
  ASSERT_EQ(web_state["reports"].size(), 2u);
  ASSERT_EQ(web_state["menu"]["items"].size(), 5u);
  ASSERT_EQ(web_state["segments"].size(), 3u);  // two molecules and the module's drawing
  // Each molecule's atom types and bond types, in record order, as its file gives them.
  const json& ring = web_state["mols"][0];
  EXPECT_EQ(ring["atom_types"],
            json::parse(R"(["C3","C3","C3","C3","C3","C3","~","~","~","~","~","~","~","~","~",)"
                        R"("~","~","~"])"));
  EXPECT_EQ(ring["bond_types"], json(std::vector<int>(18, 1)));
  const json& ethyl = web_state["mols"][1];
  EXPECT_EQ(ethyl["atom_types"], json::parse(R"(["C3","C3","~","H","H","H","H","H"])"));
  EXPECT_EQ(ethyl["bond_types"], json(std::vector<int>(7, 1)));

  molwb::Transcript transcript;
  molwb::HostCore core(host_options(), transcript);
  core.config().frag_path = kData + "/fragments";
  core.config().mol_path = kData;
  for (auto [file, window] : {std::pair{kFragment, 1}, std::pair{kGroup, 2}}) {
    core.snapshot();
    ASSERT_FALSE(
        molwb::host_load(core, fs::canonical(kData + "/" + file).string(), window).ids.empty());
  }
  core.snapshot();
  molwb::ModuleProcess module(core, "webmod");
  ASSERT_TRUE(
      module.start(*molwb::find_module_executable(core.options().module_dir, "webmod", true)));
  ASSERT_EQ(module.advance(), molwb::ModuleProcess::State::WaitsForEvent);
  for (std::int16_t k : {3, 4}) {
    core.requests().answer_event(module.waiting_block(), menu_item(k));
    ASSERT_EQ(module.resume(), molwb::ModuleProcess::State::WaitsForEvent);
  }

  const molwb::PageFrame frame{web_state["version"].get<std::uint64_t>(), web_state["module"],
                               web_state["log"], web_state["cells"],
                               web_state["segments_version"].get<std::uint64_t>()};
  EXPECT_EQ(molwb::page_state(molwb::read_view_model(core, molwb::kViewPage), frame), published);
  core.requests().answer_event(module.waiting_block(), menu_item(-1));
  module.resume();
}

}  // namespace

// The chirality module on a published validation set of stereocentres (fixtures of
// tools/gen_cip_suite.py: 3D coordinates with every hydrogen, no stereo flags), run
// as a session: each molecule is labelled by `start chiral` and compared centre by
// centre with the set's labels. The figures by rule are recorded as test properties.
// The digraph ranker alone is also run on the set in this process, with the mass
// numbers the set gives (LOAD keeps none).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "chiral/adjacency.h"
#include "chiral/digraph/digraph.h"
#include "host/core/files/load.h"
#include "lib/molstore.h"
#include "support/host_fixture.h"
#include "support/script_run.h"

namespace molwb::testing {
namespace {

namespace fs = std::filesystem;

json read_json(const fs::path& p) {
  std::ifstream in(p);
  return json::parse(in, nullptr, false);
}

// The labels of one labels record by atom id: R, S, r, s only.
std::map<int, std::string> stereo_labels(const json& rec) {
  std::map<int, std::string> out;
  for (const json& l : rec["labels"]) {
    const std::string t = l["text"];
    if (t == "R" || t == "S" || t == "r" || t == "s") out[l["point"].get<int>() + 1] = t;
  }
  return out;
}

struct Tally {
  int agreed = 0, wrong = 0, missing = 0;
};

TEST(CipSuite, CentresAreLabelledAsTheValidationSetSays) {
  const fs::path dir = fs::path(source_dir()) / "tests/fixtures/cip_suite";
  const json expected = read_json(dir / "suite.json");
  ASSERT_TRUE(expected.is_object());
  const json& mols = expected["molecules"];
  std::string script = "load " + (dir / "suite.sdf").string() + " small\n";
  for (const json& m : mols) {
    const std::string id = m["id"];
    script += "start chiral\npick small " + id + " 1\ndump labels " + id + "\nmenu -1\n";
  }
  ScriptRun s = run_script(script, "--memory 16777216");
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  const auto labels = s.of("labels");
  ASSERT_EQ(labels.size(), mols.size());

  std::map<std::string, Tally> by_rule;
  Tally all;
  std::string wrong_list, missing_list;
  for (std::size_t i = 0; i < mols.size(); ++i) {
    const json& m = mols[i];
    const auto got = stereo_labels(labels[i]);
    for (const json& c : m["centres"]) {
      const int atom = c["atom"];
      const std::string want = c["label"];
      Tally& t = by_rule[m["note"].get<std::string>()];
      auto g = got.find(atom);
      if (g == got.end()) {
        ++t.missing, ++all.missing;
        missing_list += " " + m["id"].get<std::string>() + ":" + std::to_string(atom) + want;
      } else if (g->second == want) {
        ++t.agreed, ++all.agreed;
      } else {
        ++t.wrong, ++all.wrong;
        wrong_list +=
            " " + m["id"].get<std::string>() + ":" + std::to_string(atom) + want + "->" + g->second;
      }
    }
  }
  const int total = all.agreed + all.wrong + all.missing;
  for (const auto& [rule, t] : by_rule) {
    const std::string v = std::to_string(t.agreed) + "/" +
                          std::to_string(t.agreed + t.wrong + t.missing) + " wrong " +
                          std::to_string(t.wrong);
    RecordProperty("rule_" + rule, v);
    std::printf("rules %-12s %s\n", rule.c_str(), v.c_str());
  }
  std::printf("all %d/%d agreed, %d wrong, %d unlabelled\nwrong:%s\nunlabelled:%s\n", all.agreed,
              total, all.wrong, all.missing, wrong_list.c_str(), missing_list.c_str());
  RecordProperty("agreed", std::to_string(all.agreed) + "/" + std::to_string(total));
  // Skipped records (no embedding kept the configuration) count as unlabelled.
  int skipped_centres = 0;
  for (const json& k : expected["skipped"]) skipped_centres += k.value("centres", 0);
  RecordProperty("suite_centres", std::to_string(total + skipped_centres));
  // The figures reached so far (979 of the set's 980 centres, 1 wrong: VS235's
  // bridgehead nitrogen, which the set takes as a centre and a pyramidal amine is
  // not here; the mass-number cases decided by the isotopes LOAD reads): none may
  // slip.
  EXPECT_GE(all.agreed, 979) << missing_list;
  EXPECT_LE(all.wrong, 1) << wrong_list;
}

class CipSuiteRanker : public HostFixture {
 protected:
  CipSuiteRanker() {
    data_dir = std::string(MOLWB_SOURCE_DIR) + "/data";
    memory_bytes = 16u << 20;
  }
};

TEST_F(CipSuiteRanker, TheDigraphRankerAloneWithTheSetsMassNumbers) {
  const fs::path dir = fs::path(MOLWB_SOURCE_DIR) / "tests/fixtures/cip_suite";
  const json expected = read_json(dir / "suite.json");
  ASSERT_TRUE(expected.is_object());
  LoadResult r = host_load(*core, (dir / "suite.sdf").string(), 0);
  ASSERT_TRUE(r.error.empty()) << r.error;
  ASSERT_EQ(r.ids.size(), expected["molecules"].size());
  // LOAD runs on a link of its own and ends it: the fixture's is made again.
  link.reset();
  link = std::make_unique<InProcessHost>(*core);
  ASSERT_EQ(PC_GET_COMM_PTR(nullptr), 1);
  Tally all;
  std::string differ;
  for (std::size_t i = 0; i < r.ids.size(); ++i) {
    const json& rec = expected["molecules"][i];
    const auto mol = static_cast<std::int16_t>(r.ids[i]);
    CH_ADJACENCY adj;
    ASSERT_TRUE(chiral_build_adjacency(mol, PC_MOL_FIND_HDR(mol), &adj));
    cip::Molecule m;
    cip::prepare_molecule(adj, &m);
    for (const auto& [atom, mass] : rec["isotopes"].items()) {
      m.mass[static_cast<std::size_t>(std::stoi(atom))] =
          static_cast<std::int16_t>(mass.get<int>());
      m.isotopes = true;
    }
    for (const json& c : rec["centres"]) {
      const int atom = c["atom"];
      const char want = c["label"].get<std::string>()[0];
      const char got = cip::label_centre(m, static_cast<std::int16_t>(atom), cip::k6, 20000);
      if (got == want) {
        ++all.agreed;
        continue;
      }
      ++(got == 0 || got == '?' ? all.missing : all.wrong);
      differ += " " + rec["id"].get<std::string>() + ":" + std::to_string(atom) + want + "->" +
                (got == 0 ? std::string("tie") : std::string(1, got));
    }
    chiral_free_adjacency(&adj);
  }
  const int total = all.agreed + all.wrong + all.missing;
  std::printf("ranker alone: %d/%d agreed, %d wrong, %d undecided;%s\n", all.agreed, total,
              all.wrong, all.missing, differ.c_str());
  RecordProperty("ranker_agreed", std::to_string(all.agreed) + "/" + std::to_string(total));
  // 976 of 980 (the mass-number cases included): none may slip.
  EXPECT_GE(all.agreed, 976) << differ;
  EXPECT_LE(all.wrong, 1) << differ;
}

}  // namespace
}  // namespace molwb::testing

// FUSE keeps every atom within its valence: a table of main bonds and fragments, each
// fused (and the valences left filled with hydrogens) or refused with its reason; what
// is fused is saved and read back through RDKit's sanitisation, which names the
// molecule, and what is refused leaves the saved file as it was.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/build_module_runs.h"
#include "support/butane.h"
#include "support/files.h"
#include "support/molecule_records.h"
#include "support/oracles.h"
#include "support/script_run.h"

namespace molwb::testing {
namespace {

namespace fs = std::filesystem;

// RDKit's canonical SMILES of a saved file, hydrogens implicit, or "UNSANITISABLE".
std::string rdkit_smiles(const fs::path& file) {
  const std::string cmd =
      "/usr/bin/python3 " + source_dir() + "/tools/gen_filler_smiles.py --read " + file.string();
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char line[512];
    while (std::fgets(line, sizeof line, p)) out += line;
    pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

std::string read_text(const fs::path& f) {
  std::ifstream in(f, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Ethane: two carbons and their six hydrogens, a chain with nothing beyond its bond.
const std::vector<FileAtom> kEthane = {
    {"C3", 0.00000, 0.00000, 0.00000},  {"C3", 1.53000, 0.00000, 0.00000},
    {"H", -0.36333, -1.02766, 0.00000}, {"H", -0.36333, 0.51383, -0.88998},
    {"H", -0.36333, 0.51383, 0.88998},  {"H", 1.89333, 1.02766, 0.00000},
    {"H", 1.89333, -0.51383, -0.88998}, {"H", 1.89333, -0.51383, 0.88998}};
const std::vector<std::pair<int, int>> kEthaneBonds = {{1, 2}, {1, 3}, {1, 4}, {1, 5},
                                                       {2, 6}, {2, 7}, {2, 8}};

class FuseValence : public BuildModuleTest {
 protected:
  static void SetUpTestSuite() {
    dir_ = new fs::path(temp_dir("fuse-valence"));
    write_file(*dir_ / "BUTANE.FRG", butane_file());
    fs::create_directory(*dir_ / "chain");
    write_file(*dir_ / "chain" / "ETHANE.FRG", single_bonded_file(kEthane, kEthaneBonds));
    read_build_menu();
    // The BUILD menu lists the fragments of the fragment path: ethane's entry with its
    // folder as that path.
    ScriptRun s = run(chain_path() + "start molkit\nmenu -1\n");
    const std::vector<json> menus = s.of("menu");
    for (const json& i : menus.at(0)["items"])
      if (i["text"] == "ETHANE") ethane_item_ = i["item"].get<int>();
  }
  static std::string chain_path() { return "set fragpath " + (*dir_ / "chain").string() + "\n"; }
  static void TearDownTestSuite() {
    fs::remove_all(*dir_);
    delete dir_;
  }
  static inline fs::path* dir_ = nullptr;
  static inline int ethane_item_ = 0;
};

TEST_F(FuseValence, FusesKeepValencesAndTheRefusedOnesSaySoAndChangeNothing) {
  ASSERT_TRUE(rdkit_available());
  struct Case {
    const char* name;
    std::string main;      // the load of the main molecule
    std::string mol;       // its name
    int m1, m2;            // the main bond
    std::string fragment;  // the BUILD menu's fragment, or a load into the small window
    int f1, f2;            // the fragment's bond
    const char* smiles;    // RDKit's canonical SMILES of the result, or null: refused
    const char* refusal;
  };
  const std::string butane = "load " + (*dir_ / "BUTANE.FRG").string() + " main\n";
  const std::string benzene = load_data("fragments/BENZENE.FRG");
  const std::string cyclohexane = load_data("fragments/CYCLOHEX.FRG");
  const Case cases[] = {
      {"benzene on benzene", benzene, "BENZENE", 1, 2, "BENZENE", 4, 5, "c1ccc2ccccc2c1", nullptr},
      {"cyclohexane on benzene", benzene, "BENZENE", 1, 2, "CYCLOHEX", 1, 2, "c1ccc2c(c1)CCCC2",
       nullptr},
      {"cyclohexane on cyclohexane", cyclohexane, "CYCLOHEX", 1, 2, "CYCLOHEX", 1, 2,
       "C1CCC2CCCCC2C1", nullptr},
      // An open chain's bond takes a saturated ring: ethylcyclohexane.
      {"cyclohexane on butane C1-C2", butane, "BUTANE", 1, 2, "CYCLOHEX", 1, 2, "CCC1CCCCC1",
       nullptr},
      {"benzene on cyclohexane", cyclohexane, "CYCLOHEX", 1, 2, "BENZENE", 1, 2, nullptr,
       "Sorry, an aromatic ring fuses only onto an aromatic bond"},
      {"benzene on butane C1-C2", butane, "BUTANE", 1, 2, "BENZENE", 1, 2, nullptr,
       "Sorry, an aromatic ring fuses only onto an aromatic bond"},
      {"benzene on naphthalene's fusion bond", load_data("fragments/NAPHTHAL.FRG"), "NAPHTHAL", 4,
       9, "BENZENE", 1, 2, nullptr,
       "Sorry, atom 4 has no room for the fragment's bonds (valence 4)"},
      // A chain whose bond's atoms carry only hydrogens would fuse to nothing.
      {"ethane on benzene", benzene, "BENZENE", 1, 2, "", 1, 2, nullptr,
       "Sorry, the fragment has no atom beyond this bond to fuse"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path before = *dir_ / "before.sdf", after = *dir_ / "after.sdf";
    fs::remove(before);
    fs::remove(after);
    // The fragment, a BUILD menu entry, is molecule #3; ethane is from its own folder.
    ASSERT_GT(ethane_item_, 0);
    const bool chain = c.fragment.empty();
    const std::string frag = "#3";
    std::string script =
        c.main + (chain ? chain_path() : "") + "save " + c.mol + " " + before.string() +
        "\nstart molkit\n" +
        (chain ? "menu " + std::to_string(ethane_item_) + "\n" : menu(c.fragment)) + menu("FUSE") +
        "pick main " + c.mol + " " + std::to_string(c.m1) + "\npick main " + c.mol + " " +
        std::to_string(c.m2) + "\npick small " + frag + " " + std::to_string(c.f1) +
        "\npick small " + frag + " " + std::to_string(c.f2) + "\n";
    if (c.smiles)
      script += menu("ADD_UNF") + "menu 1\nmenu 4\nmenu -1\n";
    else
      script += "menu -1\nmenu -1\n";  // leave FUSE's picks, then the build module
    script += "save " + c.mol + " " + after.string() + "\n";
    ScriptRun s = run(script);
    std::string texts;
    for (const std::string& t : s.texts()) texts += t + "\n";
    for (const json& e : s.of("error")) texts += e.dump() + "\n";
    ASSERT_EQ(s.status, 0) << texts;
    ASSERT_EQ(exits_of(s, "joiner").size(), 1u);
    EXPECT_EQ(exits_of(s, "joiner").at(0)["status"], 0);
    if (c.smiles) {
      EXPECT_EQ(rdkit_smiles(after), c.smiles);
    } else {
      EXPECT_EQ(count_text(s, c.refusal), 1);
      EXPECT_EQ(sdf_without_stamps(read_text(after)), sdf_without_stamps(read_text(before)));
      EXPECT_FALSE(read_text(before).empty());
    }
  }
}

}  // namespace
}  // namespace molwb::testing

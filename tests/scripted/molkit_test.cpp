// The build module in scripted sessions: the BUILD menu, fragments from files and
// atom types, attaching them at unfilled valences, CONNECT and DISCONNECT, the
// hand-off to sibling programs and the quit action. Chemistry is checked on the
// records: bond lengths from the bond table, valence angles, bond types.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/molecule_records.h"
#include "support/script_run.h"

namespace molwb::testing {
namespace {

namespace fs = std::filesystem;

class Molkit : public ::testing::Test {
 protected:
  // A groups directory of three groups (two of them unusable) and the test molecules.
  static void SetUpTestSuite() {
    dir_ = new fs::path(temp_dir("molkit"));
    fs::copy_file(fs::path(source_dir()) / "data/groups/METHYL.GRP", *dir_ / "METHYL.GRP");
    // Three atoms announced, one there; and a file of no atoms at all.
    write_file(*dir_ / "BAD.GRP", "    3            0\n    1 C3     0.00000  0.00000  0.00000\n");
    write_file(*dir_ / "EMPTY.GRP", "    0            0  nothing\n");
    // C1-C2-C3 with valences: 4, 6 on C1 (single), 5 on C3 (single), 7 on C2 (double),
    // 8 on C3 (aromatic).
    write_file(*dir_ / "CHAIN.FRG", molecule_file({{"C3", 0, 0, 0},
                                                   {"C3", 1.54, 0, 0},
                                                   {"C3", 2.05, 1.45, 0},
                                                   {"~", -0.5, 0.87, 0},
                                                   {"~", 3.05, 1.45, 0},
                                                   {"~", -0.5, -0.87, 0},
                                                   {"~", 2.04, -0.94, 0.3},
                                                   {"~", 1.55, 2.3, 0.2}},
                                                  {{1, 2, "SINGLE"},
                                                   {2, 3, "SINGLE"},
                                                   {1, 4, "SINGLE"},
                                                   {3, 5, "SINGLE"},
                                                   {1, 6, "SINGLE"},
                                                   {2, 7, "DOUBLE"},
                                                   {3, 8, "AROMATIC"}}));
    // CAR-C3-CAR: valence 4 on atom 1 single, 5 on atom 3 aromatic, 6 on atom 2 single.
    write_file(*dir_ / "ARYL.FRG", molecule_file({{"CAR", 0, 0, 0},
                                                  {"C3", 1.5, 0, 0},
                                                  {"CAR", 2.3, 1.27, 0},
                                                  {"~", -0.6, -0.8, 0},
                                                  {"~", 2.0, 2.23, 0},
                                                  {"~", 1.9, -0.9, 0.2}},
                                                 {{1, 2, "SINGLE"},
                                                  {2, 3, "SINGLE"},
                                                  {1, 4, "SINGLE"},
                                                  {3, 5, "AROMATIC"},
                                                  {2, 6, "SINGLE"}}));
    write_file(*dir_ / "PAIR.FRG",
               molecule_file({{"C3", 0.3, -0.2, 0.1}, {"C3", 1.2, 1.0, 0.1}}, {{1, 2, "SINGLE"}}));
    ScriptRun s = run("start molkit\nmenu -1\n");
    auto menus = s.of("menu");
    ASSERT_FALSE(menus.empty()) << s.stderr_text;
    menu_ = new json(menus.front());
  }
  static void TearDownTestSuite() {
    fs::remove_all(*dir_);
    delete dir_;
    delete menu_;
  }

  static ScriptRun run(const std::string& script, const std::string& frag_dir = "") {
    // The module lists groups from the directory it starts in: the host's group folder.
    std::string path = frag_dir.empty() ? source_dir() + "/data/fragments" : frag_dir;
    return run_script("set fragpath " + path + "\nset groupdir " + dir_->string() + "\n" + script);
  }
  static std::string load(const std::string& file, const std::string& window = "main") {
    return "load " + (*dir_ / file).string() + " " + window + "\n";
  }
  static std::string load_data(const std::string& file, const std::string& window = "main") {
    return "load " + source_dir() + "/data/" + file + " " + window + "\n";
  }
  // The menu item number of an entry by its text (the first such).
  static int item(const std::string& text) {
    for (const json& i : (*menu_)["items"])
      if (i["text"] == text) return i["item"].get<int>();
    ADD_FAILURE() << "no menu item " << text;
    return 0;
  }
  static std::string menu(const std::string& text) {
    return "menu " + std::to_string(item(text)) + "\n";
  }

  static fs::path* dir_;
  static json* menu_;
};

fs::path* Molkit::dir_ = nullptr;
json* Molkit::menu_ = nullptr;

// ---------------------------------------------------------------- menu

TEST_F(Molkit, MenuListsCommandsGroupsAtomTypesAndFragmentsWithTheirHelp) {
  const json& items = (*menu_)["items"];
  const char* commands[] = {"ALTER",    "CANCEL", "CONNECT", "DISCONN",
                            "DEL_ATOM", "FUSE",   "ADD_UNF", "TWIST"};
  const char* helps[] = {"ALTER.HLP",   "CANCEL.HLP", "CONNECT.HLP", "DISCONNECT.HLP",
                         "DELATOM.HLP", "FUSE.HLP",   "ADDUNF.HLP",  "TWIST.HLP"};
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(items[2 * k]["text"], commands[k]);
    EXPECT_EQ(items[2 * k + 1]["text"], "");
    EXPECT_EQ(items[2 * k]["help"], helps[k]);
    EXPECT_EQ(items[2 * k + 1]["help"], helps[k]);
    EXPECT_EQ(items[2 * k]["color"], 15);
  }
  // Three groups in name order at 21 to 26, then (3 mod 2) * 2 + 4 blanks.
  EXPECT_EQ(items[20]["text"], "BAD");
  EXPECT_EQ(items[22]["text"], "EMPTY");
  EXPECT_EQ(items[24]["text"], "METHYL");
  EXPECT_EQ(items[24]["color"], 14);
  EXPECT_EQ(items[25]["help"], "GROUP.HLP");
  for (int i = 27; i <= 32; ++i) EXPECT_EQ(items[i - 1]["text"], "") << i;
  // Atom types from 33: every type but "~" and "*", in table order.
  EXPECT_EQ(items[32]["text"], "DU");
  EXPECT_EQ(items[33]["text"], "LP");
  EXPECT_EQ(items[34]["text"], "H");
  EXPECT_EQ(items[34]["color"], 15);
  EXPECT_EQ(items[35]["text"], "C3");
  EXPECT_EQ(items[35]["help"], "ATOM.HLP");
  int m = 0;
  while (items[32 + m]["text"] != "") ++m;
  EXPECT_GT(m, 40);
  for (const json& i : items) EXPECT_TRUE(i["text"] != "~" && i["text"] != "*");
  // (m mod 4) + 4 blanks, and more until the first fragment is item 89 or later.
  const int first_fragment = item("ADAMANTN");
  EXPECT_EQ(first_fragment, std::max(89, 33 + m + m % 4 + 4));
  for (int i = 33 + m; i < first_fragment; ++i) EXPECT_EQ(items[i - 1]["text"], "") << i;
  EXPECT_EQ(items[first_fragment - 1]["color"], 2);
  EXPECT_EQ(items[first_fragment]["help"], "GROUP.HLP");
  EXPECT_EQ(item("BENZENE"), first_fragment + 2 * 2);
  const int n_fragments = static_cast<int>(
      std::distance(fs::directory_iterator(fs::path(source_dir()) / "data/fragments"), {}));
  EXPECT_EQ(static_cast<int>(items.size()), first_fragment - 1 + 2 * n_fragments);
}

TEST_F(Molkit, QuitFreesTheMenuAndNameListsAndTheFragmentButKeepsTheMainMolecule) {
  ScriptRun s = run(load_data("fragments/BENZENE.FRG") + "start molkit\n" + menu("METHYL") +
                    "dump comm\ndump mols\nmenu -1\ndump comm\ndump mols\ndump menu\ndump screen\n"
                    "start molkit\ndump comm\nmenu -1\n");
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  auto comms = s.of("comm");
  ASSERT_EQ(comms.size(), 3u);
  EXPECT_EQ(comms[0]["n_groups"], 3);
  EXPECT_NE(comms[0]["fragment_names"], 0);
  for (const char* f : {"group_names", "fragment_names", "n_groups", "n_fragments"})
    EXPECT_EQ(comms[1][f], 0) << f;
  EXPECT_NE(comms[1]["build_state"], 0);
  EXPECT_EQ(comms[1]["build_state"], comms[0]["build_state"]);  // the record stays
  EXPECT_EQ(comms[2]["n_groups"], 3);                           // rebuilt by the next start
  auto lists = s.of("mols");
  ASSERT_EQ(lists[0]["mols"].size(), 2u);
  ASSERT_EQ(lists[1]["mols"].size(), 1u);
  EXPECT_EQ(lists[1]["mols"][0]["name"], "BENZENE");
  EXPECT_EQ(s.of("menu").at(1)["menu"], 0);  // released
  EXPECT_TRUE(s.of("screen").at(0)["small"].empty());
  for (const json& x : exits_of(s, "molkit")) EXPECT_EQ(x["status"], 0);
  EXPECT_EQ(exits_of(s, "molkit").size(), 2u);
  EXPECT_TRUE(s.reports().empty());
}

// ---------------------------------------------------------------- fragments

TEST_F(Molkit, MethylAttachedToBenzeneSitsAtTheTableLengthAlongTheOldValence) {
  ScriptRun s =
      run(load_data("fragments/BENZENE.FRG") + "dump mol BENZENE\nstart molkit\n" + menu("METHYL") +
          "pick main BENZENE 7\ndump mol BENZENE\ndump labels BENZENE\n"
          "dump screen\nmenu -1\n");
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  auto m = mols(s);
  ASSERT_EQ(m.size(), 2u);
  const Mol &before = m[0], &after = m[1];
  EXPECT_EQ(after.natoms(), 12 + 5 - 2);
  EXPECT_EQ(after.nbonds(), 12 + 4 - 1);
  const Atom &c1 = after.atom(1), &c = after.atom(7), &old_valence = before.atom(7);
  EXPECT_EQ(c.type, "C3");
  EXPECT_NEAR(dist(c1, c), 1.51, 0.02);  // CAR-C3 of the bond table
  EXPECT_NEAR(angle(old_valence, c1, c), 0.0, 0.1);
  EXPECT_EQ(after.bond(1, 7), 1);
  EXPECT_EQ(after.neighbours(7), (std::vector<int>{1, 13, 14, 15}));
  for (int h : {13, 14, 15}) {
    EXPECT_EQ(after.atom(h).type, "H");
    EXPECT_NEAR(dist(c, after.atom(h)), 1.09, 0.02);
    EXPECT_NEAR(angle(c1, c, after.atom(h)), 109.5, 0.5);
  }
  EXPECT_NEAR(angle(after.atom(13), c, after.atom(14)), 109.5, 0.5);
  EXPECT_NEAR(angle(after.atom(13), c, after.atom(15)), 109.5, 0.5);
  EXPECT_NEAR(angle(after.atom(14), c, after.atom(15)), 109.5, 0.5);
  EXPECT_EQ(after.count_type("~"), 5);

  // The display was extended in place: one point per atom, two halves per bond, and
  // the twist handle's point after the atoms'.
  json atoms = after.rec["atoms"];
  for (int k : {7, 13, 15})
    EXPECT_EQ(atoms[k - 1]["dsp"][0],
              static_cast<int>(std::trunc(atoms[k - 1]["x"].get<float>() * 400.0)));
  const json segments = s.of("screen").at(0)["segments"];
  for (const json& seg : segments)
    if (seg["seg"] == after.rec["seg"]) {
      EXPECT_EQ(seg["points"], 15 + 1);
      EXPECT_EQ(seg["vectors"], 30);
      EXPECT_EQ(seg["labels"], 15);
    }
  json labels = s.of("labels").at(0)["labels"];
  std::map<int, json> by_point;
  for (const json& l : labels) by_point[l["point"].get<int>()] = l;
  EXPECT_EQ(by_point[6]["text"], "C3");
  EXPECT_EQ(by_point[6]["color"], 7);
  EXPECT_EQ(by_point[12]["text"], "H");
  EXPECT_EQ(by_point[14]["text"], "H");
}

TEST_F(Molkit, AtomTypeFragmentHasItsTemplateValencesAndBuildsEthane) {
  // C3 from the menu, a first pick in the main window makes it the main molecule, and
  // a second C3 goes onto one of its valences.
  ScriptRun s = run("start molkit\n" + menu("C3") + "dump comm\nmenu -1\n");
  const int frag = s.of("comm").at(0)["cur_mol"].get<int>();
  const std::string F = "#" + std::to_string(frag);
  s = run("start molkit\n" + menu("C3") + "dump mol " + F +
          "\npick main none\ndump mols\nmenu -1\n");
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  Mol f = mols(s).at(0);
  EXPECT_EQ(f.natoms(), 5);
  EXPECT_EQ(f.nbonds(), 4);
  EXPECT_EQ(f.atom(2).type, "*");
  for (int k = 3; k <= 5; ++k) EXPECT_EQ(f.atom(k).type, "~");
  for (int k = 2; k <= 5; ++k) EXPECT_NEAR(dist(f.atom(1), f.atom(k)), 1.0, 1e-4);
  EXPECT_NEAR(angle(f.atom(2), f.atom(1), f.atom(3)), 109.47, 0.1);
  EXPECT_NEAR(angle(f.atom(4), f.atom(1), f.atom(5)), 109.47, 0.1);
  json list = s.of("mols").at(0)["mols"];
  ASSERT_EQ(list.size(), 2u);
  const int copy = list[1]["id"].get<int>();
  EXPECT_EQ(list[1]["dsp_mode"], 1);
  const std::string C = "#" + std::to_string(copy);

  s = run("start molkit\n" + menu("C3") + "pick main none\ndump mol " + C + "\npick main " + C +
          " 3\ndump mol " + C + "\ndump screen\nmenu -1\n");
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  Mol first = mols(s).at(0), ethane = mols(s).at(1);
  EXPECT_EQ(first.count_type("~"), 4);  // the "*" of the fragment is an unfilled valence here
  EXPECT_EQ(first.count_type("*"), 0);
  EXPECT_EQ(ethane.natoms(), 5 + 5 - 2);
  EXPECT_EQ(ethane.atom(3).type, "C3");
  EXPECT_NEAR(dist(ethane.atom(1), ethane.atom(3)), 1.530, 0.002);
  for (int v : ethane.neighbours(3)) {
    if (v == 1) continue;
    EXPECT_EQ(ethane.atom(v).type, "~");
    EXPECT_NEAR(angle(ethane.atom(1), ethane.atom(3), ethane.atom(v)), 109.47, 0.1);
  }
  EXPECT_EQ(ethane.neighbours(3).size(), 4u);
  json main = s.of("screen").at(0)["main"];
  EXPECT_NE(std::find(main.begin(), main.end(), ethane.rec["seg"]), main.end());
}

TEST_F(Molkit, ATypeWithoutValencesGivesALoneAtomThatAttachesNowhere) {
  // DU has no valence in its template: a fragment of one atom with none selected.
  ScriptRun s = run(load("PAIR.FRG") + "start molkit\n" + menu("DU") +
                    "dump mols\nmenu 7\npick main PAIR 1\npick main PAIR 2\ndump mols\n"
                    "pick main PAIR 3\ndump mol PAIR\nmenu -1\n");
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  json list = s.of("mols").at(0)["mols"];
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1]["natoms"], 1);
  EXPECT_EQ(list[1]["nbonds"], 0);
  EXPECT_EQ(list[1]["dsp_mode"], 2);
  Mol pair = mols(s).at(0);
  EXPECT_EQ(pair.natoms(), 4);  // the valence left by DISCONNECT is still there
  EXPECT_EQ(pair.atom(3).type, "~");
  EXPECT_EQ(exits_of(s, "molkit").at(0)["status"], 0);
  EXPECT_TRUE(s.reports().empty());
}

TEST_F(Molkit, SelectingAnotherValenceOfTheFragmentSwapsTypesAndColours) {
  ScriptRun s = run("start molkit\n" + menu("BENZENE") + "dump comm\nmenu -1\n");
  const std::string F = "#" + std::to_string(s.of("comm").at(0)["cur_mol"].get<int>());
  s = run("start molkit\n" + menu("BENZENE") + "dump mol " + F + "\npick small " + F +
          " 9\npick small " + F + " 9\npick small " + F + " 2\ndump mol " + F + "\ndump labels " +
          F + "\nmenu -1\n");
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  Mol before = mols(s).at(0), after = mols(s).at(1);
  EXPECT_EQ(before.atom(7).type, "*");  // the first bond to a valence
  EXPECT_EQ(after.atom(7).type, "~");
  EXPECT_EQ(after.atom(9).type, "*");
  EXPECT_EQ(after.atom(2).type, "CAR");
  EXPECT_EQ(after.count_type("*"), 1);
  const json labels = s.of("labels").at(0)["labels"];
  for (const json& l : labels) {
    if (l["point"] == 8) {
      EXPECT_EQ(l["text"], "*");
      EXPECT_EQ(l["color"], 14);
    }
    if (l["point"] == 6) {
      EXPECT_EQ(l["text"], "~");
      EXPECT_EQ(l["color"], 13);
    }
  }
}

TEST_F(Molkit, ABenzeneRingGoesOnAtTheSelectedValenceOfTheFragment) {
  ScriptRun s = run(load_data("fragments/BENZENE.FRG") + "start molkit\n" + menu("BENZENE") +
                    "dump comm\nmenu -1\n");
  const std::string F = "#" + std::to_string(s.of("comm").at(0)["cur_mol"].get<int>());
  s = run(load_data("fragments/BENZENE.FRG") + "start molkit\n" + menu("BENZENE") + "pick small " +
          F + " 9\npick main BENZENE 7\ndump mol BENZENE\nmenu -1\n");
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  Mol b = mols(s).at(0);
  EXPECT_EQ(b.natoms(), 12 + 12 - 2);
  EXPECT_EQ(b.atom(7).type, "CAR");
  // Fragment atom 3 carried valence 9: its ring neighbours 2 and 4 are now 14 and 15.
  EXPECT_EQ(b.neighbours(7), (std::vector<int>{1, 14, 15}));
  // Two rings joined by a single bond: Car-Car of biphenyls, not the table's ring bond.
  EXPECT_NEAR(dist(b.atom(1), b.atom(7)), 1.487, 0.002);
  EXPECT_EQ(b.bond(1, 7), 1);  // the valence bond keeps its single type
  EXPECT_NEAR(angle(b.atom(1), b.atom(7), b.atom(14)), 120.0, 0.5);
  EXPECT_EQ(b.count_type("~"), 5 + 5);
}

TEST_F(Molkit, AttachRefusesFilledAtomsAndBondTypeMismatchesAndKeepsAromaticType) {
  ScriptRun s = run(load("CHAIN.FRG") + "start molkit\n" + menu("METHYL") +
                    "pick main CHAIN 1\npick main CHAIN 7\ndump mol CHAIN\npick main CHAIN 8\n"
                    "dump mol CHAIN\nmenu -1\n");
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  EXPECT_EQ(count_text(s, "Sorry, this valence is already filled"), 1);
  EXPECT_EQ(count_text(s, "The bond types are not the same"), 1);
  Mol unchanged = mols(s).at(0), attached = mols(s).at(1);
  EXPECT_EQ(unchanged.natoms(), 8);
  EXPECT_EQ(unchanged.atom(7).type, "~");
  EXPECT_EQ(attached.natoms(), 8 + 3);
  EXPECT_EQ(attached.atom(8).type, "C3");
  EXPECT_EQ(attached.bond(3, 8), 5);  // the aromatic main valence keeps its type
}

TEST_F(Molkit, UnreadableGroupShowsItsNameAndKeepsTheFragment) {
  ScriptRun s =
      run("start molkit\n" + menu("METHYL") + menu("BAD") + menu("EMPTY") + "dump mols\nmenu -1\n");
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  EXPECT_EQ(count_text(s, "CANNOT FIND FILE: BAD.GRP"), 1);
  EXPECT_EQ(count_text(s, "CANNOT FIND FILE: EMPTY.GRP"), 1);
  json list = s.of("mols").at(0)["mols"];
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["name"], "METHYL");
  EXPECT_EQ(list[0]["dsp_mode"], 2);
  EXPECT_EQ(exits_of(s, "molkit").at(0)["status"], 0);  // the reader's error is not left over
  EXPECT_TRUE(s.reports().empty());
}

TEST_F(Molkit, BadFragmentPathSaysSoAndTheMenuHasNoFragments) {
  ScriptRun s = run("start molkit\ndump comm\nmenu -1\n", "/no/such/fragments");
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  EXPECT_EQ(
      count_text(s, "FRAGMENT FILE PATH /no/such/fragments IS BAD; CHANGE IT IN CONFIGURE SYSTEM"),
      1);
  EXPECT_EQ(s.of("comm").at(0)["fragment_names"], 0);
  json items = s.of("menu").at(0)["items"];
  EXPECT_EQ(static_cast<int>(items.size()), item("ADAMANTN") - 1);
  for (const json& i : items) EXPECT_NE(i["text"], "BENZENE");
}

// ---------------------------------------------------------------- connect, disconnect

TEST_F(Molkit, ConnectMakesTheBondAndRemovesBothValences) {
  // The last load leaves a molecule of the small window current: the rebuilt display
  // must stay in the main window all the same.
  ScriptRun s = run(load("CHAIN.FRG") + load("PAIR.FRG", "small") +
                    "start molkit\nmenu 5\n"
                    "pick main CHAIN 4\npick small PAIR 1\npick main CHAIN 7\npick main CHAIN 5\n"
                    "dump mol CHAIN\ndump screen\nmenu -1\n");
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  EXPECT_EQ(count_text(s, "Pick first unfilled valence"), 1);
  EXPECT_EQ(count_text(s, "Sorry, atoms must be in the same molecule"), 1);
  EXPECT_EQ(count_text(s, "Sorry, but the bond types are not the same"), 1);
  Mol m = mols(s).at(0);
  EXPECT_EQ(m.natoms(), 6);
  EXPECT_EQ(m.nbonds(), 6);
  EXPECT_EQ(m.bond(1, 3), 1);
  EXPECT_EQ(m.count_type("~"), 3);
  // The valences 6, 7, 8 moved down to 4, 5, 6 with their bonds.
  EXPECT_EQ(m.bond(1, 4), 1);
  EXPECT_EQ(m.bond(2, 5), 2);
  EXPECT_EQ(m.bond(3, 6), 5);
  json main = s.of("screen").at(0)["main"];
  EXPECT_NE(std::find(main.begin(), main.end(), m.rec["seg"]), main.end());
}

TEST_F(Molkit, ConnectRefusalsAfterBothPicksChangeNothing) {
  struct Case {
    const char* picks;
    const char* message;
  } cases[] = {
      {"pick main CHAIN 4\npick main CHAIN 4\n", "An atom may not be bonded to itself"},
      {"pick main CHAIN 4\npick main CHAIN 6\n", "An atom may not be bonded to itself"},
      {"pick main CHAIN 1\npick main CHAIN 4\npick main CHAIN 7\nmenu 3\n", nullptr},
  };
  for (const Case& c : cases) {
    ScriptRun s =
        run(load("CHAIN.FRG") + "start molkit\nmenu 5\n" + c.picks + "dump mol CHAIN\nmenu -1\n");
    ASSERT_EQ(s.status, 0) << s.stderr_text;
    if (c.message) {
      EXPECT_EQ(count_text(s, c.message), 1) << c.picks;
    }
    EXPECT_EQ(mols(s).at(0).natoms(), 8) << c.picks;
    EXPECT_EQ(mols(s).at(0).nbonds(), 7) << c.picks;
    EXPECT_EQ(exits_of(s, "molkit").at(0)["status"], 0);
  }
}

TEST_F(Molkit, ConnectOfSingleAndAromaticValencesTakesTheTableTypeOrRefusesABond) {
  ScriptRun s =
      run(load("ARYL.FRG") +
          "start molkit\nmenu 6\npick main ARYL 4\npick main ARYL 6\n"
          "dump mol ARYL\nmenu 5\npick main ARYL 4\npick main ARYL 5\ndump mol ARYL\nmenu -1\n");
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  EXPECT_EQ(count_text(s, "These two atoms are already bonded"), 1);
  Mol refused = mols(s).at(0), ring = mols(s).at(1);
  EXPECT_EQ(refused.natoms(), 6);
  EXPECT_EQ(ring.natoms(), 4);
  EXPECT_EQ(ring.bond(1, 3), 5);  // CAR-CAR is aromatic in the bond table
}

TEST_F(Molkit, DisconnectLeavesValencesOneAngstromFromEachEndAndConnectRestoresTheBond) {
  ScriptRun s = run(load("PAIR.FRG") +
                    "dump mol PAIR\nstart molkit\nmenu 7\npick main PAIR 1\n"
                    "pick main PAIR 1\npick main PAIR 2\ndump mol PAIR\nmenu 7\npick main PAIR 3\n"
                    "menu 4\nmenu 5\npick main PAIR 3\npick main PAIR 4\ndump mol PAIR\nmenu -1\n");
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  EXPECT_EQ(count_text(s, "Sorry, these atoms are not bonded"), 1);
  EXPECT_EQ(count_text(s, "Sorry, cannot disconnect an unfilled valence"), 1);
  Mol pair = mols(s).at(0), broken = mols(s).at(1), joined = mols(s).at(2);
  ASSERT_EQ(broken.natoms(), 4);
  EXPECT_EQ(broken.nbonds(), 2);
  EXPECT_EQ(broken.bond(1, 2), 0);
  EXPECT_EQ(broken.bond(1, 3), 1);
  EXPECT_EQ(broken.bond(2, 4), 1);
  EXPECT_EQ(broken.atom(3).type, "~");
  EXPECT_NEAR(dist(broken.atom(1), broken.atom(3)), 1.0, 1e-5);
  EXPECT_NEAR(dist(broken.atom(2), broken.atom(4)), 1.0, 1e-5);
  EXPECT_NEAR(dist(broken.atom(3), broken.atom(4)), 0.5, 1e-5);  // the old bond was 1.5 A
  EXPECT_NEAR(angle(broken.atom(3), broken.atom(1), pair.atom(2)), 0.0, 0.01);
  EXPECT_EQ(joined.natoms(), 2);
  EXPECT_EQ(joined.nbonds(), 1);
  EXPECT_EQ(joined.bond(1, 2), 1);
  EXPECT_NEAR(dist(joined.atom(1), joined.atom(2)), 1.5, 1e-5);
}

// ---------------------------------------------------------------- hand-off

TEST_F(Molkit, FuseHandsOffThroughTheProgramStackAndResumesWithTheSameState) {
  ScriptRun s = run(load_data("fragments/BENZENE.FRG") + "start molkit\n" + menu("BENZENE") +
                    "dump comm\nmenu -1\n");
  const std::string F = "#" + std::to_string(s.of("comm").at(0)["cur_mol"].get<int>());
  s = run(load_data("fragments/BENZENE.FRG") + "start molkit\n" + menu("BENZENE") + "pick small " +
          F +
          " 9\ndump comm\nmenu 11\nmenu -1\ndump comm\ndump menu\npick main BENZENE 7\n"
          "dump mol BENZENE\nmenu -1\n");
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  auto runs = s.of("run");
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0]["program"], "MOLKIT.EXE");
  EXPECT_EQ(runs[1]["program"], "JOINER.EXE");
  // joiner ran (and was cancelled) between the two runs of the build module.
  ASSERT_EQ(exits_of(s, "joiner").size(), 1u);
  EXPECT_EQ(exits_of(s, "joiner")[0]["status"], 0);
  auto x = exits_of(s, "molkit");
  ASSERT_EQ(x.size(), 2u);
  EXPECT_EQ(x[0]["status"], 0);
  auto comms = s.of("comm");
  EXPECT_EQ(comms[0]["build_state"], comms[1]["build_state"]);
  EXPECT_EQ(comms[0]["group_names"], comms[1]["group_names"]);
  // The same menu by handle, with help names that the resumed run points at.
  auto menus = s.of("menu");
  ASSERT_GE(menus.size(), 3u);
  EXPECT_EQ(menus[0]["menu"], menus[1]["menu"]);
  EXPECT_EQ(menus[1]["items"], menus[0]["items"]);
  EXPECT_EQ(menus[2]["items"][0]["help"], "ALTER.HLP");
  // The fragment and its selected valence survived: the ring goes on at its atom 3.
  Mol b = mols(s).at(0);
  EXPECT_EQ(b.natoms(), 22);
  EXPECT_EQ(b.neighbours(7), (std::vector<int>{1, 14, 15}));
}

TEST_F(Molkit, HandOffPreconditionsAndTwistWithoutAMolecule) {
  ScriptRun s = run("start molkit\nmenu 12\nmenu 13\ndump screen\nmenu 16\nmenu -1\n");
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  // Twice from the build module, once from rotor, which TWIST starts all the same.
  EXPECT_EQ(count_text(s, "No molecule in main window"), 3);
  EXPECT_EQ(count_text(s, std::string(26, ' ')), 2);  // each notice blanked after its pause
  auto runs = s.of("run");
  ASSERT_EQ(runs.size(), 2u);  // only TWIST handed off
  EXPECT_EQ(runs[1]["program"], "ROTOR.EXE");
  EXPECT_EQ(exits_of(s, "molkit").size(), 2u);
  EXPECT_TRUE(s.reports().empty());  // the empty molecule table is not reported

  s = run(load_data("fragments/BENZENE.FRG") + "start molkit\nmenu 11\nmenu -1\n");
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  EXPECT_EQ(count_text(s, "No fragment in small window"), 1);
  EXPECT_TRUE(s.of("run").empty());
}

}  // namespace
}  // namespace molwb::testing

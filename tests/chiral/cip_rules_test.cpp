// The digraph ranker rule by rule, against the real host core in this process: small
// molecules (tests/fixtures/cip_suite/rules.sdf, from tools/gen_cip_suite.py) loaded
// by the host's LOAD, read back through the library as the module reads them. For
// each centre, the rules before the one that decides it leave the branches tied and
// that rule gives the label; a tree-search label the rules contradict is replaced.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "chiral/adjacency.h"
#include "chiral/digraph/cip.h"
#include "chiral/digraph/digraph.h"
#include "host/core/files/load.h"
#include "lib/host_requests.h"
#include "lib/molstore.h"
#include "support/host_fixture.h"
#include "support/script_run.h"

namespace molwb::testing {
namespace {

namespace fs = std::filesystem;

class CipRules : public HostFixture {
 protected:
  CipRules() {
    data_dir = std::string(MOLWB_SOURCE_DIR) + "/data";
    memory_bytes = 8u << 20;
  }
  void SetUp() override {
    HostFixture::SetUp();
    const fs::path dir = fs::path(MOLWB_SOURCE_DIR) / "tests/fixtures/cip_suite";
    std::ifstream in(dir / "rules.json");
    expected = json::parse(in, nullptr, false);
    ASSERT_TRUE(expected.is_object());
    LoadResult r = host_load(*core, (dir / "rules.sdf").string(), 0);
    ASSERT_TRUE(r.error.empty()) << r.error;
    ASSERT_EQ(r.ids.size(), expected["molecules"].size());
    // LOAD runs on a link of its own and ends it: the fixture's is made again.
    link.reset();
    link = std::make_unique<InProcessHost>(*core);
    ASSERT_EQ(PC_GET_COMM_PTR(nullptr), 1);
    for (std::size_t i = 0; i < r.ids.size(); ++i)
      ids[expected["molecules"][i]["id"].get<std::string>()] = static_cast<std::int16_t>(r.ids[i]);
  }
  void TearDown() override {
    chiral_free_adjacency(&adj);
    HostFixture::TearDown();
  }
  const json& record(const std::string& id) {
    for (const json& rec : expected["molecules"])
      if (rec["id"] == id) return rec;
    ADD_FAILURE() << id << " is not among the fixtures";
    return expected;
  }
  // Reads the molecule as the module does and prepares the rules' facts, with the
  // mass numbers the fixture gives (the host keeps none).
  void read(const std::string& id) {
    const std::int16_t mol = ids[id];
    FarPtr<MOL_HDR> hdr = PC_MOL_FIND_HDR(mol);
    ASSERT_TRUE(hdr);
    ASSERT_TRUE(chiral_build_adjacency(mol, hdr, &adj));
    cip::prepare_molecule(adj, &m);
    for (const auto& [atom, mass] : record(id)["isotopes"].items()) {
      m.mass[static_cast<std::size_t>(std::stoi(atom))] =
          static_cast<std::int16_t>(mass.get<int>());
      m.isotopes = true;
    }
  }
  json expected;
  std::map<std::string, std::int16_t> ids;
  CH_ADJACENCY adj;
  cip::Molecule m;
};

struct Case {
  const char* id;
  int atom;
  char label;
  int rule;  // the rule that decides: the ones before it leave a tie
  const char* why;
};

TEST_F(CipRules, EachCentreIsDecidedByItsRule) {
  const Case cases[] = {
      {"R1A01", 2, 'R', cip::k1a, "Br > Cl > F > H at the first sphere"},
      {"R1A02", 2, 'S', cip::k1a, "ethyl over methyl one sphere out"},
      {"R1A03", 2, 'S', cip::k1a, "2-pyridyl's duplicate carries the mean of C and N"},
      {"R1A04", 2, 'S', cip::k1a, "the other Kekule structure gives the same label"},
      {"R1A05", 2, 'R', cip::k1a,
       "a pyrrole's nitrogen takes no double bond: its ring partners' duplicates are carbons"},
      {"R1A06", 2, 'R', cip::k1a,
       "a pyridinium's nitrogen takes one: its partners' duplicates carry the mean of C and N"},
      {"R1B01", 2, 'R', cip::k1b, "the ring closure nearer the root"},
      {"R1B01", 6, 'S', cip::k1a, "the double bond's duplicate outranks the ring at once"},
      {"R1B02", 6, 'R', cip::k1a, "the ring double bond's duplicate decides at once"},
      {"R1B02", 7, 'R', cip::k1b, "fused rings: duplicates at different distances"},
      {"R201", 2, 'R', cip::k2, "deuterium over protium"},
      {"R202", 2, 'R', cip::k2, "deuterium over protium beside Br and Cl"},
      {"R301", 5, 'R', cip::k3, "the cis butenyl over the trans one"},
      {"R302", 7, 'R', cip::k3, "cis over trans three bonds out"},
      {"R303", 6, 'R', cip::k3,
       "the ring's two ways meet a double bond whose ends the molecule leaves tied: "
       "cis or trans inside the digraph, where the way back outranks the other way"},
      {"R304", 7, 'S', cip::k3,
       "a double bond whose ends only rule 3 tells apart is itself cis or trans"},
      {"R4B01", 3, 'S', cip::k4b, "a cyclobutane's two ways: like pairs before unlike ones"},
      {"R4C01", 2, 'R', cip::k4c, "the r ring over the s ring"},
      {"R501", 4, 'r', cip::k5, "R over S: a pseudo-asymmetric centre"},
      {"R502", 2, 'r', cip::k5, "cyclobutane-1,3-diol: the ring's two ways differ only by R/S"},
      {"R503", 2, 'r', cip::k5, "trans-cyclohexane-1,4-diol"},
      {"R504", 2, 's', cip::k5,
       "rule 4b orders each branch's tied sub-branches by that branch's reference"},
      {"R504", 5, 's', cip::k5, "the ring junction: R over S one sphere out"},
      {"R505", 3, 's', cip::k5,
       "the far end of a tied double bond ranked by rule 5: seqcis over seqtrans"},
      {"R506", 15, 'R', cip::k5,
       "branches alike but for descriptors, read against R and against S alike: a chiral "
       "centre"},
      {"R507", 15, 's', cip::k5,
       "the readings against R and S disagree: mirror-image branches; below the branches "
       "rule 4b orders nothing without the branch's own reference"},
      {"R508", 19, 's', cip::k5,
       "a fused polycycle: the other centre seen through each of two mirror-image ways, "
       "the way back ranked among its children"},
      {"R508", 22, 's', cip::k5, "the same from the other centre"},
      {"R601", 2, 'R', cip::k6,
       "a spiro centre: the chosen oxygen's own ring goes before the other"},
      {"R602", 3, 'S', cip::k6, "a spiro diketone"},
      {"R603", 4, 'S', cip::k6,
       "a spiro centre whose rings differ by chlorines told apart by rule 4c"},
      {"RSP01", 2, 'S', cip::k1a, "a sulfoxide: the lone pair ranks last"},
      {"RSP02", 2, 'S', cip::k1a, "a phosphinate: P=O, P-O, phenyl, methyl"},
      {"RSP03", 2, 'R', cip::k1a, "a phosphine"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " atom " + std::to_string(c.atom) + ": " + c.why);
    read(c.id);
    ASSERT_EQ(cip::centre_branches(m, static_cast<std::int16_t>(c.atom)), 4);
    if (c.rule > cip::k1a) {
      EXPECT_EQ(cip::label_centre(m, static_cast<std::int16_t>(c.atom), c.rule - 1, 60000), 0)
          << "the rules before leave a tie";
    }
    EXPECT_EQ(cip::label_centre(m, static_cast<std::int16_t>(c.atom), c.rule, 60000), c.label);
    EXPECT_EQ(cip::label_centre(m, static_cast<std::int16_t>(c.atom), cip::k6, 60000), c.label);
  }
}

TEST_F(CipRules, EveryLabelOfTheFixturesComesOutOfTheFullRules) {
  for (const json& rec : expected["molecules"]) {
    const std::string id = rec["id"];
    if (rec["note"] == "2") continue;  // mass numbers the host does not keep
    SCOPED_TRACE(id);
    read(id);
    std::map<int, char> got;
    for (const CipLabel& l : cip_label_all(adj)) got[l.atom] = l.label;
    for (const json& c : rec["centres"]) {
      const int atom = c["atom"];
      const std::string label(1, got.count(atom) ? got[atom] : '-');
      EXPECT_EQ(label, c["label"].get<std::string>()) << "atom " << atom;
      got.erase(atom);
    }
    // Nothing else: two methyls or two hydrogens stay tied under rule 6, which tells
    // apart only branches joined by a ring.
    for (const auto& [atom, label] : got) ADD_FAILURE() << "atom " << atom << " labelled " << label;
  }
}

TEST_F(CipRules, TheReviewReplacesContradictedLabelsAndDropsTies) {
  read("R501");
  // A tree-search label on the pseudo-asymmetric centre in the wrong case, one on an
  // atom the rules find tied (the carboxyl's carbon has no four branches: dropped
  // only if the rules look at it; a methylene hydrogen-bearing carbon ties).
  std::vector<CipLabel> labels{{3, 'S'}, {4, 'R'}};
  cip_review(adj, &labels);
  std::map<int, char> got;
  for (const CipLabel& l : labels) got[l.atom] = l.label;
  EXPECT_EQ(got[3], 'R');
  EXPECT_EQ(got[4], 'r');
  EXPECT_EQ(got[5], 'S');  // added: the tree search had not labelled it
}

TEST_F(CipRules, ABudgetTooSmallDecidesNothing) {
  read("R4C01");
  EXPECT_EQ(cip::label_centre(m, 2, cip::k5, 12), '?');
  std::vector<CipLabel> labels{{2, 'S'}};
  // The review's own budget suffices: the label is checked and replaced.
  cip_review(adj, &labels);
  ASSERT_FALSE(labels.empty());
  EXPECT_EQ(labels[0].atom, 2);
  EXPECT_EQ(labels[0].label, 'R');
}

}  // namespace
}  // namespace molwb::testing

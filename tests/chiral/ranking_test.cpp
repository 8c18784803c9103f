// The chirality module's priority tree search: the four substituents of a centre in
// the order of their priorities, ties broken as far out as it takes, and centres with
// two equal substituents found not chiral.
#include "chiral_fixture.h"

namespace molwb::testing {
namespace {

class Ranking : public ChiralFixture {};

TEST_F(Ranking, SubstituentsComeInTheOrderOfTheirPriorities) {
  const struct {
    const char* file;
    std::int16_t centre;
    std::vector<int> order;
    const char* why;
  } cases[] = {
      {"RCHBRCLF.FRG", 1, {2, 3, 4, 5}, "Br > Cl > F > H: atomic numbers alone"},
      {"LALANINE.FRG", 1, {2, 3, 4, 5}, "N > C(O,O,O) > C(H,H,H) > H"},
      {"HEXANOL.FRG", 1, {2, 3, 4, 5}, "O > propyl > ethyl > H: the tie breaks two bonds out"},
      {"ETMEAMIN.FRG", 1, {2, 3, 4, kLonePair}, "ethyl > methyl > H > the lone pair"},
      {"MESODIOL.FRG", 1, {2, 3, 4, 5}, "O > C(O,C,H) > C(H,H,H) > H"},
      {"MESODIOL.FRG", 3, {10, 1, 11, 12}, "the same centre with its bonds in another order"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + ": " + c.why);
    load(c.file);
    EXPECT_EQ(ranking(c.centre), c.order);
  }
}

TEST_F(Ranking, CentresWithTwoEqualSubstituentsAreNotChiral) {
  const struct {
    const char* file;
    std::int16_t centre;
    const char* why;
  } cases[] = {
      {"PENTANOL.FRG", 1, "two ethyls: the tie never breaks"},
      {"HEXANOL.FRG", 3, "a CH2: two hydrogens"},
      {"LALANINE.FRG", 4, "the methyl carbon"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + ": " + c.why);
    load(c.file);
    EXPECT_TRUE(ranking(c.centre).empty());
  }
}

}  // namespace
}  // namespace molwb::testing

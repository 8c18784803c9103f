// The chirality module's R/S assignment on molecules of known configuration: the
// label does not change when the molecule is turned, it changes in the mirror image,
// and the scan over a molecule finds each centre with its label.
#include <cmath>
#include <map>

#include "chiral_fixture.h"
#include "lib/display.h"
#include "lib/host_requests.h"

namespace molwb::testing {
namespace {

class Assignment : public ChiralFixture {
 protected:
  // Applies p -> M p to every atom.
  void transform(std::int16_t id, const double M[3][3]) {
    FarPtr<MOL_HDR> hdr = PC_MOL_FIND_HDR(id);
    for (std::int16_t k = 1; k <= hdr->natoms; ++k) {
      FarPtr<ATOM_REC> a = PC_FIND_ATOM(id, k);
      const double p[3] = {a->x, a->y, a->z};
      a->x = static_cast<float>(M[0][0] * p[0] + M[0][1] * p[1] + M[0][2] * p[2]);
      a->y = static_cast<float>(M[1][0] * p[0] + M[1][1] * p[1] + M[1][2] * p[2]);
      a->z = static_cast<float>(M[2][0] * p[0] + M[2][1] * p[1] + M[2][2] * p[2]);
    }
  }
};

struct Known {
  const char* file;
  std::int16_t centre;
  char label;
  const char* why;
};

const Known kKnown[] = {
    {"RCHBRCLF.FRG", 1, 'R', "Br > Cl > F clockwise with H away"},
    {"SCHBRCLF.FRG", 1, 'S', "its mirror image"},
    {"LALANINE.FRG", 1, 'S', "L-alanine's alpha carbon"},
    {"ETMEAMIN.FRG", 1, 'R', "a pyramidal N: the lone pair points away"},
    {"HEXANOL.FRG", 1, 'S', "(S)-hexan-3-ol"},
    {"MESODIOL.FRG", 1, 'R', "meso butane-2,3-diol, C2"},
    {"MESODIOL.FRG", 3, 'S', "meso butane-2,3-diol, C3"},
    {"RRDIOL.FRG", 3, 'R', "(2R,3R)-butane-2,3-diol, C3"},
};

char mirror(char l) {
  return l == 'R' ? 'S' : 'R';
}

TEST_F(Assignment, KnownConfigurationsTurnedAndMirrored) {
  // A turn of 50 degrees about (1, 2, 2) / 3: no axis of the assignment's frame.
  const double c = std::cos(50 * M_PI / 180), s = std::sin(50 * M_PI / 180);
  const double u[3] = {1.0 / 3, 2.0 / 3, 2.0 / 3};
  double turn[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) turn[i][j] = (i == j ? c : 0) + (1 - c) * u[i] * u[j];
  turn[0][1] -= s * u[2], turn[1][0] += s * u[2];
  turn[0][2] += s * u[1], turn[2][0] -= s * u[1];
  turn[1][2] -= s * u[0], turn[2][1] += s * u[0];
  const double through_xy[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, -1}};

  for (const Known& k : kKnown) {
    SCOPED_TRACE(std::string(k.file) + " atom " + std::to_string(k.centre) + ": " + k.why);
    const std::int16_t id = load(k.file);
    EXPECT_EQ(label(k.centre), k.label) << "as read";
    transform(id, turn);
    EXPECT_EQ(label(k.centre), k.label) << "turned";
    transform(id, through_xy);
    EXPECT_EQ(label(k.centre), mirror(k.label)) << "mirrored";
  }
}

TEST_F(Assignment, TheScanFindsEveryCentreWithItsLabel) {
  const struct {
    const char* file;
    std::map<int, char> centres;
  } cases[] = {
      {"MESODIOL.FRG", {{1, 'R'}, {3, 'S'}}},
      {"RRDIOL.FRG", {{1, 'R'}, {3, 'R'}}},
      {"ETMEAMIN.FRG", {{1, 'R'}}},
      {"PENTANOL.FRG", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::int16_t id = load(c.file);
    const std::int16_t seg = PC_MOL_BLD_DSP(id, 1);
    ASSERT_NE(seg, 0);
    ASSERT_EQ(HOST_SEG_SHOW(1, seg), 0);
    ASSERT_EQ(CHIRALRS(), 1);
    std::map<int, char> found;
    for (int i = 0; i < g_chiral.n_centres; ++i)
      found[*g_chiral.centre_ids.at(i)] = *g_chiral.centre_labels.at(i);
    EXPECT_EQ(found, c.centres);
    // Each centre's label on the display is its R or S.
    for (const auto& [atom, l] : c.centres) {
      FarPtr<LABEL_REC> rec = HOST_LABEL(HOST_SEG_RECORD(seg), atom - 1).as<LABEL_REC>();
      ASSERT_TRUE(rec) << atom;
      EXPECT_EQ(std::string(rec->text.get()), std::string(1, l)) << atom;
    }
    EXPECT_FALSE(UTL_ERROR_PENDING());
  }
}

}  // namespace
}  // namespace molwb::testing

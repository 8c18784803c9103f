// The routines of the sibling programs against the in-process host on the bundled
// tables: which side of a bond turns and by how much, the plan of a fuse (what is
// appended, what goes, what is refused), and the force field on store records.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lib/geometry.h"
#include "lib/molreader.h"
#include "lib/types.h"
#include "siblings/joiner/joiner.h"
#include "siblings/optimize/forcefield.h"
#include "siblings/optimize/optimize.h"
#include "siblings/rotor/rotor.h"
#include "support/files.h"
#include "support/geometry_fixture.h"
#include "support/host_fixture.h"

namespace {

using molwb::testing::HostFixture;
using molwb::testing::InDirectory;

class Routines : public HostFixture {
 protected:
  Routines() { data_dir = std::string(MOLWB_SOURCE_DIR) + "/data"; }
  void SetUp() override {
    HostFixture::SetUp();
    ctx.comm = g_comm;
    ctx.unfilled = PC_ATYPE_ID("~");
    ctx.selected = PC_ATYPE_ID("*");
    ctx.hydrogen = PC_ATYPE_ID("H");
  }
  std::int16_t read(const char* dir, const char* file) {
    InDirectory in(std::string(MOLWB_SOURCE_DIR) + "/data/" + dir);
    return PC_EFILE_READ_MOL(file);
  }
  double distance(std::int16_t mol, std::int16_t a, std::int16_t b) {
    const VEC3 p = siblings::position(mol, a), q = siblings::position(mol, b);
    return UTL_GEOM_DIST(&p, &q);
  }
  siblings::Context ctx;
};

TEST_F(Routines, TheSmallerSideTurnsAndTheTorsionGainsTheAngleEitherWay) {
  // Ethylbenzene from the group file: C3 1 - CAR 2, ring 2..7, valence 8 on C3 1.
  const std::int16_t mol = read("groups", "BENZYL.GRP");
  ASSERT_GT(mol, 0);
  rotor::Rotatable r;
  EXPECT_FALSE(rotor::rotatable(ctx, mol, 2, 3, &r));  // a ring bond
  for (auto [a, b, moves_second] : {std::tuple{1, 2, false}, std::tuple{2, 1, true}}) {
    ASSERT_TRUE(
        rotor::rotatable(ctx, mol, static_cast<std::int16_t>(a), static_cast<std::int16_t>(b), &r));
    EXPECT_EQ(r.second_moves, moves_second) << a;  // the CH2 side is the smaller
    const double before = rotor::torsion(mol, r);
    const double d12 = distance(mol, 1, 2), d18 = distance(mol, 1, 8);
    rotor::turn(mol, r, 37.0);
    EXPECT_NEAR(std::remainder(rotor::torsion(mol, r) - before, 360.0), 37.0, 1e-3) << a;
    EXPECT_NEAR(distance(mol, 1, 2), d12, 1e-5);
    EXPECT_NEAR(distance(mol, 1, 8), d18, 1e-5);
  }
}

TEST_F(Routines, FusePlanAppendsTheNewRingAndDropsTheValencesBetween) {
  const std::int16_t a = read("fragments", "BENZENE.FRG"), b = read("fragments", "BENZENE.FRG");
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  const joiner::Plain main = joiner::read_plain(a), frag = joiner::read_plain(b);
  EXPECT_TRUE(joiner::in_ring(main, 0, 1));
  EXPECT_FALSE(joiner::in_ring(main, 0, 6));
  const joiner::FusePlan plan = joiner::plan_fuse(ctx, main, 0, 1, frag, 3, 4);
  ASSERT_TRUE(plan.refusal.empty()) << plan.refusal;
  // Four carbons and their four valences come in; the valences of atoms 1 and 2 go,
  // and those of the fragment's atoms 4 and 5 never come.
  EXPECT_EQ(plan.appended.size(), 8u);
  EXPECT_EQ(plan.removed_main, (std::vector<int>{6, 7}));
  EXPECT_EQ(plan.new_bonds.size(), 5u + 4u);
  int carbons = 0;
  for (const auto& x : plan.appended) carbons += x.type == PC_ATYPE_ID("CAR") ? 1 : 0;
  EXPECT_EQ(carbons, 4);
  // Picking a valence is refused before anything is planned.
  EXPECT_FALSE(joiner::plan_fuse(ctx, main, 0, 6, frag, 3, 4).refusal.empty());
}

TEST_F(Routines, MinimisationLowersTheEnergyAndKeepsUnfilledValencesAtTheirDistance) {
  const std::int16_t mol = read("groups", "ETHYL.GRP");
  ASSERT_GT(mol, 0);
  // Stretch the C-C bond by 0.3 A.
  VEC3 c2 = siblings::position(mol, 2);
  c2.x += 0.3f;
  siblings::set_position(mol, 2, c2);
  const double valence_at = distance(mol, 1, 3);
  optimize::ForceField ff(mol);
  ASSERT_TRUE(ff.ok()) << ff.error();
  EXPECT_STREQ(ff.name(), "MMFF94");
  const double before = ff.energy_of_store();
  const optimize::Outcome o = optimize::minimise(mol, nullptr);
  ASSERT_TRUE(o.ok);
  EXPECT_LT(o.energy, before - 5.0);
  EXPECT_NEAR(distance(mol, 1, 2), 1.51, 0.03);  // MMFF94's C-C
  EXPECT_NEAR(distance(mol, 1, 3), valence_at, 1e-4);
  EXPECT_EQ(siblings::atom_type(mol, 3), PC_ATYPE_ID("~"));
}

// The gradient the minimiser is given is that of the energy, away from the minimum and
// from planarity too (where Open Babel's own out-of-plane gradient is wrong), in each
// force field: checked by central differences of the energy itself.
TEST_F(Routines, TheGradientIsThatOfTheEnergyAtABentGeometry) {
  // Ethylbenzene: six ring carbons with three neighbours each, out-of-plane terms.
  const std::int16_t mol = read("groups", "BENZYL.GRP");
  ASSERT_GT(mol, 0);
  for (int field : {0, 1, 2}) {  // MMFF94, MMFF94s, UFF
    SCOPED_TRACE(optimize::kFields[field]);
    optimize::ForceField ff(mol, field);
    ASSERT_TRUE(ff.ok()) << ff.error();
    ASSERT_STREQ(ff.name(), optimize::kFields[field]);
    std::vector<double> x = ff.coordinates();
    // Every atom moved by up to 0.25 A, the same way each run: the ring bent.
    for (std::size_t i = 0; i < x.size(); ++i) x[i] += 0.25 * std::sin(1.7 * double(i) + 0.3);
    ff.set_coordinates(x);
    std::vector<double> gradient, unused;
    ff.energy_and_gradient(&gradient);
    ASSERT_EQ(gradient.size(), x.size());
    double largest = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
      constexpr double h = 1e-4;
      std::vector<double> up = x, down = x;
      up[i] += h;
      down[i] -= h;
      ff.set_coordinates(up);
      const double e_up = ff.energy_and_gradient(&unused);
      ff.set_coordinates(down);
      const double e_down = ff.energy_and_gradient(&unused);
      const double want = (e_up - e_down) / (2 * h);
      largest = std::max(largest, std::fabs(want));
      EXPECT_NEAR(gradient[i], want, 1e-4 * (1.0 + std::fabs(want))) << "coordinate " << i;
    }
    EXPECT_GT(largest, 1.0);  // a geometry far from any minimum
  }
}

TEST_F(Routines, AnEnergyThatIsNotANumberIsRefusedAndTheAtomsStay) {
  const std::int16_t mol = read("groups", "ETHYL.GRP");
  ASSERT_GT(mol, 0);
  VEC3 c2 = siblings::position(mol, 2);
  c2.y = std::nanf("");
  siblings::set_position(mol, 2, c2);
  std::vector<VEC3> before;
  FarPtr<MOL_HDR> hdr = PC_MOL_FIND_HDR(mol);
  for (std::int16_t k = 1; k <= hdr->natoms; ++k) before.push_back(siblings::position(mol, k));
  const optimize::Outcome o = optimize::minimise(mol, nullptr);
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.refusal, "Sorry, MMFF94 gives no finite energy for this molecule");
  for (std::int16_t k = 1; k <= hdr->natoms; ++k) {
    const VEC3 p = siblings::position(mol, k), q = before[static_cast<std::size_t>(k - 1)];
    EXPECT_EQ(std::memcmp(&p, &q, sizeof p), 0) << k;  // bit for bit, the NaN too
  }
}

TEST_F(Routines, BoronHasNoMmff94ParametersAndTakesUffWhichMakesItTrigonal) {
  // Trimethylborane with its carbons pushed out of the boron's plane and its B-C bonds
  // long: atom 1 B, atoms 2-4 C3, three hydrogens on each carbon.
  std::string text;
  char line[96];
  std::snprintf(line, sizeof line, "%5d        %5d  bme3\n", 13, 12);
  text += line;
  int n = 0;
  const auto atom = [&](const char* type, double x, double y, double z) {
    std::snprintf(line, sizeof line, "%5d %-4s %9.5f%9.5f%9.5f\n", ++n, type, x, y, z);
    text += line;
  };
  atom("B", 0, 0, 0);
  for (int k = 0; k < 3; ++k) {
    const double a = 2.0 * M_PI * k / 3.0;
    atom("C3", 1.75 * std::cos(a), 1.75 * std::sin(a), 0.5);
  }
  for (int k = 0; k < 3; ++k)
    for (int h = 0; h < 3; ++h) {
      const double a = 2.0 * M_PI * k / 3.0, b = 2.0 * M_PI * h / 3.0;
      atom("H", 2.1 * std::cos(a) + 0.9 * std::cos(b) * std::sin(a),
           2.1 * std::sin(a) - 0.9 * std::cos(b) * std::cos(a), 0.5 + 0.9 * std::sin(b));
    }
  int nb = 0;
  for (int k = 0; k < 3; ++k) {
    std::snprintf(line, sizeof line, "%5d %5d %5d  SINGLE\n", ++nb, 1, 2 + k);
    text += line;
    for (int h = 0; h < 3; ++h) {
      std::snprintf(line, sizeof line, "%5d %5d %5d  SINGLE\n", ++nb, 2 + k, 5 + 3 * k + h);
      text += line;
    }
  }
  molwb::testing::ScratchDir dir("uff");
  molwb::testing::write_file(dir.path() / "BME3.FRG", text);
  std::int16_t mol = 0;
  {
    InDirectory in(dir.path());
    mol = PC_EFILE_READ_MOL("BME3.FRG");
  }
  ASSERT_GT(mol, 0);
  optimize::ForceField ff(mol);
  ASSERT_TRUE(ff.ok()) << ff.error();
  EXPECT_STREQ(ff.name(), "UFF");
  const double before = ff.energy_of_store();
  const optimize::Outcome o = optimize::minimise(mol, nullptr);
  ASSERT_TRUE(o.ok);
  EXPECT_STREQ(o.field, "UFF");
  EXPECT_LT(o.energy, before - 1.0);
  double angles = 0.0;
  for (int k = 0; k < 3; ++k) {
    const auto c = static_cast<std::int16_t>(2 + k);
    EXPECT_NEAR(distance(mol, 1, c), 1.58, 0.06) << k;
    const VEC3 b = siblings::position(mol, 1), p = siblings::position(mol, c),
               q = siblings::position(mol, static_cast<std::int16_t>(2 + (k + 1) % 3));
    angles += UTL_GEOM_THETA(&p, &b, &q);
  }
  EXPECT_NEAR(angles, 360.0, 1.0);  // the boron in its carbons' plane
}

}  // namespace

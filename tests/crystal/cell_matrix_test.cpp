// The crystal module's cell matrix on known cells: its columns are the cell vectors,
// so their lengths and the angles between them are the cell constants, a lies along x
// and b in the xy plane, and the determinant is the cell volume (gemmi's for the
// general cell). On the reference structures it gives gemmi's Cartesian coordinates.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <gemmi/unitcell.hpp>
#include <nlohmann/json.hpp>
#include <string>

#include "crystal/crystal.h"
#include "support/oracles.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Vec {
  double x, y, z;
};

Vec column(const MAT3& m, int j) {
  return {m.m[0][j], m.m[1][j], m.m[2][j]};
}
double dot(Vec u, Vec v) {
  return u.x * v.x + u.y * v.y + u.z * v.z;
}
double norm(Vec u) {
  return std::sqrt(dot(u, u));
}
double angle_deg(Vec u, Vec v) {
  return std::acos(dot(u, v) / (norm(u) * norm(v))) * 180.0 / kPi;
}
double det(const MAT3& m) {
  const Vec a = column(m, 0), b = column(m, 1), c = column(m, 2);
  const Vec bxc{b.y * c.z - b.z * c.y, b.z * c.x - b.x * c.z, b.x * c.y - b.y * c.x};
  return dot(a, bxc);
}

struct KnownCell {
  const char* what;
  float constants[6];
  double volume;  // 0: take gemmi's
};

TEST(CellMatrix, CellVectorsHaveTheCellsLengthsAnglesAndVolume) {
  const double hex = std::sqrt(3.0) / 2.0;
  const KnownCell cells[] = {
      {"cubic (halite)", {5.64f, 5.64f, 5.64f, 90, 90, 90}, 5.64 * 5.64 * 5.64},
      {"hexagonal (graphite)", {2.464f, 2.464f, 6.711f, 90, 90, 120}, hex * 2.464 * 2.464 * 6.711},
      {"tetragonal (urea)", {5.565f, 5.565f, 4.684f, 90, 90, 90}, 5.565 * 5.565 * 4.684},
      {"monoclinic, beta 97.4",
       {7.1f, 9.2f, 11.6f, 90, 97.4f, 90},
       7.1 * 9.2 * 11.6 * std::sin(97.4 * kPi / 180.0)},
      {"triclinic", {9.266f, 9.882f, 10.26f, 109.59f, 115.79f, 98.39f}, 0},
      {"triclinic, acute", {5.0f, 6.0f, 7.0f, 70, 80, 60}, 0},
  };
  for (const KnownCell& c : cells) {
    SCOPED_TRACE(c.what);
    const float* k = c.constants;
    MAT3 M;
    ASSERT_EQ(cell_matrix(k, &M), 1);
    const Vec a = column(M, 0), b = column(M, 1), cv = column(M, 2);
    EXPECT_NEAR(norm(a), k[0], 1e-4 * k[0]);
    EXPECT_NEAR(norm(b), k[1], 1e-4 * k[1]);
    EXPECT_NEAR(norm(cv), k[2], 1e-4 * k[2]);
    EXPECT_NEAR(angle_deg(b, cv), k[3], 1e-3);  // alpha
    EXPECT_NEAR(angle_deg(a, cv), k[4], 1e-3);  // beta
    EXPECT_NEAR(angle_deg(a, b), k[5], 1e-3);   // gamma
    EXPECT_EQ(a.y, 0.0);
    EXPECT_EQ(a.z, 0.0);
    EXPECT_EQ(b.z, 0.0);
    EXPECT_GT(cv.z, 0.0) << "a right-handed cell";
    const double volume =
        c.volume > 0 ? c.volume : gemmi::UnitCell(k[0], k[1], k[2], k[3], k[4], k[5]).volume;
    EXPECT_NEAR(det(M), volume, 1e-4 * volume);
  }
}

TEST(CellMatrix, ConstantsThatSpanNoCellAreRefused) {
  const struct {
    const char* what;
    float constants[6];
  } cases[] = {
      {"zero length", {0.0f, 5, 5, 90, 90, 90}},
      {"negative length", {5, -5, 5, 90, 90, 90}},
      {"angles summing to more than 360", {5, 5, 5, 150, 150, 150}},
      {"gamma 0: a and b along one line", {5, 5, 5, 90, 90, 0}},
      {"one angle wider than the other two together", {5, 5, 5, 30, 40, 100}},
      {"not a number", {NAN, 5, 5, 90, 90, 90}},
  };
  for (const auto& c : cases) {
    MAT3 M;
    EXPECT_EQ(cell_matrix(c.constants, &M), 0) << c.what;
  }
}

// Every atom of the reference structures (cubic, hexagonal, trigonal, tetragonal,
// orthorhombic, monoclinic, triclinic cells) lands where gemmi puts it.
TEST(CellMatrix, FractionalCoordinatesGoWhereGemmiPutsThem) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(MOLWB_SHARED_DATA_DIR) / "crystal";
  ASSERT_TRUE(molwb::testing::have_reference(dir));
  int structures = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() != ".json") continue;
    SCOPED_TRACE(entry.path().filename().string());
    const nlohmann::json ref = nlohmann::json::parse(std::ifstream(entry.path()));
    float k[6];
    for (int i = 0; i < 6; ++i) k[i] = ref["cell"][i].get<float>();
    MAT3 M;
    ASSERT_EQ(cell_matrix(k, &M), 1);
    for (const auto& atom : ref["atoms"]) {
      const double f[3] = {atom["frac"][0], atom["frac"][1], atom["frac"][2]};
      for (int i = 0; i < 3; ++i) {
        const double p = M.m[i][0] * f[0] + M.m[i][1] * f[1] + M.m[i][2] * f[2];
        EXPECT_NEAR(p, atom["cart"][i].get<double>(), 1e-3) << atom["type"] << " axis " << i;
      }
    }
    ++structures;
  }
  EXPECT_GE(structures, 8);
}

}  // namespace

// The cell list bond search against the scan of every pair, on the bundled tables:
// the same bonds, types and order on every bundled crystal, every reference crystal
// of the independent tools, blocks of them, and a dense crystal of 10,000 atoms of
// mixed types made here, whose many pairs near the edge of the tolerance and whose
// atoms without finite coordinates test the grid's boundaries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "crystal/cell_list.h"
#include "crystal/crystal.h"
#include "lib/fields.h"
#include "lib/geometry.h"
#include "lib/types.h"
#include "support/host_fixture.h"
#include "support/oracles.h"

namespace {

namespace fs = std::filesystem;

class CellList : public molwb::testing::HostFixture {
 protected:
  CellList() { data_dir = std::string(MOLWB_SOURCE_DIR) + "/data"; }

  std::int16_t type_id(const std::string& word) {
    char upper[8] = {};
    std::strncpy(upper, word.c_str(), sizeof upper - 1);
    UTL_STR_UPPER(upper, upper);
    const std::int16_t t = PC_ATYPE_ID(upper);
    return t ? t : PC_ATYPE_ID("DU");
  }

  // The atoms of a crystal file as the import places them, in blocks of
  // copies shifted by whole cells (1: the file as it is).
  std::vector<ATOM_REC> read_crystal(const fs::path& file, int copies = 1) {
    std::ifstream in(file);
    float c[6];
    for (float& v : c) in >> v;
    MAT3 M;
    EXPECT_EQ(cell_matrix(c, &M), 1) << file;
    std::vector<std::pair<std::string, VEC3>> records;
    for (std::string t; in >> t;) {
      float x, y, z;
      if (!(in >> x >> y >> z)) break;
      records.push_back({t, VEC3{x, y, z}});
    }
    std::vector<ATOM_REC> atoms;
    const VEC3 origin{0.0f, 0.0f, 0.0f};
    for (int i = 0; i < copies; ++i)
      for (int j = 0; j < copies; ++j)
        for (int k = 0; k < copies; ++k)
          for (const auto& [t, f] : records) {
            VEC3 p{f.x + i, f.y + j, f.z + k};
            UTL_GEOM_XFORM(&origin, &M, &p);
            atoms.push_back(ATOM_REC{p.x, p.y, p.z, type_id(t), 0, 0});
          }
    return atoms;
  }

  // Both searches over the atoms at each tolerance; the number of bonds found.
  std::size_t expect_same_bonds(const std::vector<ATOM_REC>& atoms, const std::string& what,
                                std::initializer_list<float> tolerances) {
    std::size_t found = 0;
    for (float tolerance : tolerances) {
      const int n = static_cast<int>(atoms.size());
      const auto reference = pair_scan_bonds(atoms.data(), n, tolerance);
      const auto bonds = cell_list_bonds(atoms.data(), n, tolerance);
      EXPECT_EQ(bonds.size(), reference.size()) << what << " at " << tolerance;
      const std::size_t common = std::min(bonds.size(), reference.size());
      const auto diff = std::mismatch(bonds.begin(), bonds.begin() + static_cast<long>(common),
                                      reference.begin());
      if (diff.first != bonds.begin() + static_cast<long>(common)) {
        ADD_FAILURE() << what << " at " << tolerance << ": bond "
                      << (diff.first - bonds.begin()) + 1 << " is " << diff.first->atom1 << "-"
                      << diff.first->atom2 << " (type " << diff.first->btype << "), the scan has "
                      << diff.second->atom1 << "-" << diff.second->atom2 << " (type "
                      << diff.second->btype << ")";
      }
      found += reference.size();
    }
    return found;
  }
};

std::vector<fs::path> crystal_files(const fs::path& dir) {
  std::vector<fs::path> out;
  if (!fs::is_directory(dir)) return out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".CRY") out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(CellList, BundledAndReferenceCrystalsGiveThePairScansBonds) {
  std::vector<fs::path> files = crystal_files(fs::path(MOLWB_SOURCE_DIR) / "data" / "crystals");
  ASSERT_FALSE(files.empty());
  const fs::path reference_dir = fs::path(MOLWB_SHARED_DATA_DIR) / "crystal";
  ASSERT_TRUE(molwb::testing::have_reference(reference_dir));
  const auto reference = crystal_files(reference_dir);
  ASSERT_FALSE(reference.empty()) << "no crystal files in " << reference_dir;
  files.insert(files.end(), reference.begin(), reference.end());
  std::size_t bonds = 0;
  for (const fs::path& f : files) {
    // Tolerances from none through the default to one that bonds second neighbours.
    bonds += expect_same_bonds(read_crystal(f), f.filename().string(), {0.0f, 0.3f, 0.5f, 1.5f});
    // A block of 3 x 3 x 3 cells: atoms on every side of each cell boundary.
    bonds += expect_same_bonds(read_crystal(f, 3), f.filename().string() + " x27", {0.3f, 0.5f});
  }
  EXPECT_GT(bonds, 1000u);  // the comparison compared something
}

TEST_F(CellList, ADenseMixedCrystalOf10000AtomsGivesThePairScansBonds) {
  // Atoms of eleven types at random in a box of about one atom per 8 cubic angstrom:
  // bond lengths from 0.74 (H-H) to well over 2 A, so every pair distance near some
  // standard length plus or minus the tolerance occurs many times. Some atoms share a
  // position, some lie on a grid plane of the box, and a few have coordinates that
  // are not finite.
  const char* names[] = {"H", "C", "C3", "CAR", "O", "N", "SI", "NA", "CL", "S", "DU"};
  std::vector<std::int16_t> types;
  for (const char* t : names) types.push_back(PC_ATYPE_ID(t));
  ASSERT_EQ(std::count(types.begin(), types.end(), 0), 0);
  std::mt19937 rng(20261223);
  std::uniform_real_distribution<float> coord(-5.0f, 38.0f);
  std::uniform_int_distribution<std::size_t> type(0, types.size() - 1);
  std::vector<ATOM_REC> atoms;
  const int n = 10000;
  for (int k = 0; k < n; ++k) {
    ATOM_REC a{coord(rng), coord(rng), coord(rng), types[type(rng)], 0, 0};
    if (k % 97 == 5) {  // on top of an earlier atom
      a.x = atoms[static_cast<std::size_t>(k / 2)].x;
      a.y = atoms[static_cast<std::size_t>(k / 2)].y;
      a.z = atoms[static_cast<std::size_t>(k / 2)].z;
    }
    if (k % 101 == 7) a.x = -5.0f;  // the lowest plane of the box
    if (k % 103 == 9) a.z = 38.0f;  // the highest
    atoms.push_back(a);
  }
  // Pairs of the type pair with the longest standard length a hair inside its reach
  // (at either tolerance): the pairs that a grid of too small cubes would miss.
  std::int16_t t1 = types[0], t2 = types[0];
  float longest = -1.0f;
  for (std::int16_t a : types)
    for (std::int16_t b : types) {
      float length = 0.0f;
      std::int16_t btype = 0;
      find_bond_params(a, b, &length, &btype);
      if (length > longest) longest = length, t1 = a, t2 = b;
    }
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f), inside(0.0f, 0.001f);
  for (int k = 0; k < 400; ++k) {
    const float tolerance = k % 2 ? 0.5f : 0.1f;
    // Half along an axis (the pairs that reach furthest across the grid), the rest
    // in any direction.
    float u[3] = {unit(rng), unit(rng), unit(rng)};
    if (k % 4 < 2) u[(k / 4) % 3] = k % 8 < 4 ? 1.0e4f : -1.0e4f;
    const float norm = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
    const float d = (longest + tolerance) * (1.0f - inside(rng));
    ATOM_REC& a = atoms[static_cast<std::size_t>(25 * k + 3)];
    ATOM_REC& b = atoms[static_cast<std::size_t>(25 * k + 4)];
    a.atype = t1;
    b.atype = t2;
    b.x = a.x + d * u[0] / norm;
    b.y = a.y + d * u[1] / norm;
    b.z = a.z + d * u[2] / norm;
  }
  atoms[17].y = std::numeric_limits<float>::quiet_NaN();
  atoms[4711].z = std::numeric_limits<float>::infinity();
  atoms[4712].x = -std::numeric_limits<float>::infinity();
  const std::size_t bonds = expect_same_bonds(atoms, "random", {0.1f, 0.5f});
  EXPECT_GT(bonds, 10000u);
}

TEST_F(CellList, FarApartAtomsAndExtremeTolerancesGiveThePairScansBonds) {
  // A sparse crystal whose box would need far more cells than atoms, a tolerance
  // that bonds every pair, and atoms whose types are not in the table.
  const std::int16_t c = PC_ATYPE_ID("C"), h = PC_ATYPE_ID("H");
  std::vector<ATOM_REC> sparse;
  for (int k = 0; k < 40; ++k) {
    const float s = static_cast<float>(k);
    sparse.push_back({s * 1000.0f, s * s, 1.0e6f - s * 5000.0f, k % 2 ? c : h, 0, 0});
    sparse.push_back({s * 1000.0f + 1.1f, s * s, 1.0e6f - s * 5000.0f, c, 0, 0});
  }
  expect_same_bonds(sparse, "sparse", {0.5f, 100.0f});
  std::vector<ATOM_REC> everything;
  for (int k = 0; k < 60; ++k)
    everything.push_back({static_cast<float>(k % 4), static_cast<float>(k / 4), 0.5f,
                          static_cast<std::int16_t>(k % 3 ? c : 9999), 0, 0});
  EXPECT_EQ(expect_same_bonds(everything, "all pairs", {1.0e4f}), 60u * 59u / 2u);
}

}  // namespace

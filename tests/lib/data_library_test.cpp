// The bundled fragment and group libraries read with the library's own reader
// against the bundled tables: bond lengths as the bond table has them, unfilled
// valences 1.0 A from their atoms, and valence angles as the geometry templates have
// them (ring atoms excepted: a ring cannot have ideal angles at every atom).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/geomtable.h"
#include "lib/host_requests.h"
#include "lib/molreader.h"
#include "lib/molstore.h"
#include "lib/types.h"
#include "support/host_fixture.h"

namespace {

namespace fs = std::filesystem;

// Reads each bundled molecule file with PC_EFILE_READ_MOL and measures what arrives in host
// memory. For a file, the bonds are walked first and their lengths set against find_bond_params;
// then the atoms are walked and the angles between their neighbours set against those of the
// atom's geometry template. The helpers supply type names for messages, the template angles and
// the ring check that excuses an atom. The molecule is deleted at the end of its round, so one
// host serves the whole list, which is sorted because directory order is unspecified.
std::vector<fs::path> library_files() {
  std::vector<fs::path> files;
  for (const char* dir : {"fragments", "groups"})
    for (const auto& e : fs::directory_iterator(fs::path(MOLWB_SOURCE_DIR) / "data" / dir))
      files.push_back(e.path());
  std::sort(files.begin(), files.end());
  return files;
}

double distance(const ATOM_REC& a, const ATOM_REC& b) {
  return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) +
                   (a.z - b.z) * (a.z - b.z));
}

// The clamp is needed because rounding can carry the cosine of two parallel vectors just past 1,
// where acos has no result. An atom at the same place as the centre makes a length zero, and the
// quotient is then not a number.
double angle_deg(const ATOM_REC& centre, const ATOM_REC& a, const ATOM_REC& b) {
  double u[3] = {a.x - centre.x, a.y - centre.y, a.z - centre.z};
  double v[3] = {b.x - centre.x, b.y - centre.y, b.z - centre.z};
  double dot = u[0] * v[0] + u[1] * v[1] + u[2] * v[2];
  double nu = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
  double nv = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  return std::acos(std::clamp(dot / (nu * nv), -1.0, 1.0)) * 180.0 / M_PI;
}

class DataLibrary : public molwb::testing::HostFixture {
 protected:
  // Set in the constructor because gtest runs that before SetUp, so the fixture's SetUp already
  // finds the directory.
  DataLibrary() { data_dir = std::string(MOLWB_SOURCE_DIR) + "/data"; }

  std::string type_name(std::int16_t atype) {
    // strnlen bounds the read to the array, so a name that fills it without a terminating NUL is
    // still taken whole. An unknown type gives "?", which keeps failure messages printable.
    FarPtr<ATYPE_REC> t = find_atype(atype);
    return t ? std::string(t->name, strnlen(t->name, sizeof t->name)) : "?";
  }
  // The angles between the valences of an atom's geometry template.
  std::vector<double> template_angles(std::int16_t mol, std::int16_t atom) {
    // One angle for each pair of valences: four valences give 6 angles, fewer than two give none.
    // An atom without a template also gives an empty list, which the caller treats as a failure.
    std::vector<double> out;
    FarPtr<GEOM_DESC> g = PC_GTAB_GET_HDR(mol, atom);
    if (!g) return out;
    const std::int16_t n = g->nval;
    for (int i = 0; i < n; ++i)
      for (int j = i + 1; j < n; ++j) {
        // The dot product goes to acos without division by the lengths, so this relies on vdir
        // being a unit vector.
        GEOM_VALENCE a = *g->valences.at(i), b = *g->valences.at(j);
        double dot =
            double{a.vdir.x} * b.vdir.x + double{a.vdir.y} * b.vdir.y + double{a.vdir.z} * b.vdir.z;
        out.push_back(std::acos(std::clamp(dot, -1.0, 1.0)) * 180.0 / M_PI);
      }
    return out;
  }
  // The bond a-b counts as part of a ring when the bit map from find_dependents has the bit of
  // atom a itself set. Atom ids start at 1 and bits at 0, hence a - 1; 65 atoms need 65 / 8 + 1 =
  // 9 bytes.
  bool in_ring(std::int16_t mol, std::int16_t a, std::int16_t b) {
    FarPtr<std::uint8_t> side = find_dependents(mol, a, b);
    if (!side) return false;
    const std::int16_t n = PC_MOL_FIND_HDR(mol)->natoms;
    bool ring = UTL_BIT_TEST(side.bytes(static_cast<std::uint32_t>(n / 8 + 1)),
                             static_cast<std::int16_t>(a - 1)) != 0;
    // The map is the caller's to free, and only after the bit has been read from it.
    HOST_FREE(side.as<void>());
    return ring;
  }
};

TEST_F(DataLibrary, EveryFileReadsWithBondLengthsAndAnglesOfTheTables) {
  const std::vector<fs::path> files = library_files();
  // Without a lower bound, an empty or half-filled data directory would let the loop below pass
  // with little or nothing checked.
  ASSERT_GE(files.size(), 45u);
  const std::int16_t valence_type = PC_ATYPE_ID("~");
  ASSERT_NE(valence_type, 0);
  const fs::path start = fs::current_path();
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.filename().string());
    // The reader gets the bare file name, so the working directory has to be the file's own. It is
    // put back before the ASSERT, which would otherwise leave the function with later tests
    // running in the wrong directory.
    fs::current_path(file.parent_path());
    std::int16_t id = PC_EFILE_READ_MOL(file.filename().c_str());
    fs::current_path(start);
    ASSERT_NE(id, 0);
    FarPtr<MOL_HDR> h = PC_MOL_FIND_HDR(id);
    ASSERT_GT(h->natoms, 0);
    int open_valences = 0;
    for (std::int16_t k = 1; k <= h->nbonds; ++k) {
      BOND_REC b = *PC_FIND_BOND(id, k);
      ATOM_REC a1 = *PC_FIND_ATOM(id, b.atom1), a2 = *PC_FIND_ATOM(id, b.atom2);
      const double d = distance(a1, a2);
      const std::string pair = type_name(a1.atype) + "-" + type_name(a2.atype);
      // A bond to an unfilled valence is held to 1.0 within 0.001 and then skipped, as the bond
      // table is not consulted for it.
      if (a2.atype == valence_type) {
        ++open_valences;
        EXPECT_NEAR(d, 1.0, 1e-3) << "bond " << k << " " << pair;
        continue;
      }
      EXPECT_NE(a1.atype, valence_type) << "an unfilled valence is the second atom of its bond";
      float standard = 0.0f;
      std::int16_t btype = 0;
      find_bond_params(a1.atype, a2.atype, &standard, &btype);
      // The table holds one bond type a pair: a bond of another type (the single bond
      // between the rings of biphenyl) has no standard length there.
      if (btype != b.btype) continue;
      // Aromatic rings alternate a little where rings are fused or five-membered.
      const double tolerance = b.btype == BT_AROMATIC ? 0.08 : 0.05;
      EXPECT_NEAR(d, standard, tolerance) << "bond " << k << " " << pair;
    }
    EXPECT_GE(open_valences, 1);
    for (std::int16_t atom = 1; atom <= h->natoms; ++atom) {
      std::int16_t nb[10], bt[10], n = 0;
      ASSERT_EQ(find_connected_atoms(id, atom, nb, &n, bt), 1);
      if (n < 2) continue;
      bool ring = false;
      // One ring bond is enough to excuse the atom altogether, including its angles to neighbours
      // outside the ring.
      for (int i = 0; i < n; ++i) ring |= in_ring(id, atom, nb[i]);
      if (ring) continue;
      const std::vector<double> ideal = template_angles(id, atom);
      ASSERT_FALSE(ideal.empty()) << "atom " << atom << " "
                                  << type_name(PC_FIND_ATOM(id, atom)->atype);
      ATOM_REC c = *PC_FIND_ATOM(id, atom);
      for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j) {
          const double measured = angle_deg(c, *PC_FIND_ATOM(id, nb[i]), *PC_FIND_ATOM(id, nb[j]));
          // The angle is compared with the nearest template angle, not with that of a particular
          // valence pair: 109.3 against a template angle of 109.47 is off by 0.17 and passes. The
          // start value 999 fails if nothing comes closer.
          double best = 999.0;
          for (double t : ideal) best = std::min(best, std::fabs(measured - t));
          EXPECT_LE(best, 0.5) << "angle " << nb[i] << "-" << atom << "-" << nb[j] << " at "
                               << type_name(c.atype) << " is " << measured;
        }
    }
    EXPECT_EQ(UTL_ERROR_PENDING(), 0);
    // Cleared even after a failed check, so that one file's error is not counted against the next.
    UTL_ERROR_CLEAR();
    PC_MOL_DELETE(id);
  }
}

}  // namespace

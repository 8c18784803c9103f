// The host's reading of GEOMDEF.TAB at start: the bundled table loads with sound
// templates, and a missing or malformed table stops the host with a message naming
// the file and line.
#include "host/core/files/geometry_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/geometry.h"
#include "lib/geomtable.h"
#include "support/geometry_fixture.h"
#include "support/host_fixture.h"
#include "support/script_run.h"

namespace {

using molwb::testing::HostFixture;
using molwb::testing::ScratchDir;

const double kTet = std::acos(-1.0 / 3.0) * 180.0 / M_PI;

std::vector<double> repeat(int n, double angle) {
  return std::vector<double>(static_cast<std::size_t>(n), angle);
}

std::vector<double> concat(std::vector<double> a, const std::vector<double>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Expected {
  const char* name;
  std::vector<std::int16_t> btypes;
  std::vector<double> angles;  // every pair of valences, ascending
  bool planar;
};

// S single, D double, T triple, M amide, A aromatic.
enum : std::int16_t { S = 1, D = 2, T = 3, M = 4, A = 5 };

const std::vector<Expected>& bundled() {
  static const std::vector<Expected> e = {
      {"TH", {S, S, S, S}, repeat(6, kTet), false},
      {"PYR", {S, S, S}, repeat(3, kTet), false},
      {"TRI", {D, S, S}, repeat(3, 120), true},
      {"ARO", {A, A, S}, repeat(3, 120), true},
      {"LIN", {T, S}, {180}, true},
      {"LN2", {D, D}, {180}, true},
      {"BNT", {S, S}, {kTet}, true},
      {"TS", {S}, {}, true},
      {"TD", {D}, {}, true},
      {"TT", {T}, {}, true},
      {"OCT", std::vector<std::int16_t>(6, S), concat(repeat(12, 90), repeat(3, 180)), false},
      {"TBP", std::vector<std::int16_t>(5, S), concat(concat(repeat(6, 90), repeat(3, 120)), {180}),
       false},
      {"SQP", std::vector<std::int16_t>(4, S), concat(repeat(4, 90), repeat(2, 180)), true},
      {"NON", {}, {}, true},
      {"TRS", {S, S, S}, repeat(3, 120), true},
      {"BN2", {D, S}, {120}, true},
      {"ARN", {A, A}, {120}, true},
      {"THD", {D, S, S, S}, repeat(6, kTet), false},
      {"PYD", {D, S, S}, repeat(3, kTet), false},
      {"TD2", {D, D, S, S}, repeat(6, kTet), false},
      {"AMN", {M, S, S}, repeat(3, 120), true},
      {"AMC", {D, M, S}, repeat(3, 120), true},
  };
  return e;
}

class BundledTable : public HostFixture {
 protected:
  BundledTable() { data_dir = MOLWB_SOURCE_DIR "/data"; }
};

TEST_F(BundledTable, LoadsAtStartWithSoundTemplates) {
  ASSERT_EQ(comm().n_geom_types, static_cast<std::int16_t>(bundled().size()));
  for (std::size_t k = 0; k < bundled().size(); ++k) {
    const Expected& want = bundled()[k];
    SCOPED_TRACE(want.name);
    FarPtr<GEOM_DESC> d = PC_GTAB_FIND_DESCRIPTOR(static_cast<std::int16_t>(k + 1));
    ASSERT_TRUE(d);
    EXPECT_EQ(std::string(d->gname), want.name);
    EXPECT_TRUE(d->gtext);
    ASSERT_EQ(d->nval, static_cast<std::int16_t>(want.btypes.size()));
    std::vector<VEC3> dirs;
    for (int r = 0; r < d->nval; ++r) {
      const GEOM_VALENCE* v = d->valences.at(r).get();
      EXPECT_EQ(v->vbtype, want.btypes[r]) << "valence " << r;
      EXPECT_NEAR(UTL_GEOM_VLEN(&v->vdir), 1.0, 1e-6) << "valence " << r;
      if (want.planar) {
        EXPECT_EQ(v->vdir.z, 0.0f) << "valence " << r;
      }
      dirs.push_back(v->vdir);
    }
    if (!dirs.empty()) {  // the first valence along +X, the second on the +Y side
      EXPECT_EQ(dirs[0].x, 1.0f);
      EXPECT_EQ(dirs[0].y, 0.0f);
      EXPECT_EQ(dirs[0].z, 0.0f);
    }
    if (dirs.size() > 1) {
      EXPECT_GE(dirs[1].y, 0.0f);
      EXPECT_EQ(dirs[1].z, 0.0f);
    }
    std::vector<double> angles;
    VEC3 o{0, 0, 0};
    for (std::size_t i = 0; i < dirs.size(); ++i)
      for (std::size_t j = i + 1; j < dirs.size(); ++j)
        angles.push_back(UTL_GEOM_THETA(&dirs[i], &o, &dirs[j]));
    std::sort(angles.begin(), angles.end());
    ASSERT_EQ(angles.size(), want.angles.size());
    for (std::size_t i = 0; i < angles.size(); ++i) EXPECT_NEAR(angles[i], want.angles[i], 1e-3);
  }
  EXPECT_EQ(UTL_ERROR_PENDING(), 0);
}

// The loader on a core that no module run is linked to, as at the host's start.
class GeometryLoader : public HostFixture {
 protected:
  ScratchDir dir;
  void SetUp() override {
    HostFixture::SetUp();
    link.reset();
  }
  std::string load_error() {
    try {
      molwb::load_geometry_table(*core, dir.path());
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "";
  }
};

TEST_F(GeometryLoader, MissingOrMalformedTablesNameTheFileAndLine) {
  const std::string file = (dir.path() / "GEOMDEF.TAB").string();
  const std::filesystem::path start = std::filesystem::current_path();
  struct Case {
    const char* what;
    const char* text;  // null: no file
    std::string message;
  } cases[] = {
      {"missing: no table, no error", nullptr, ""},
      {"bad coordinate",
       "/* one template\n    1\nTS   TERMINAL\n    1\n    1 1.0000000   oops    0.0000000\n",
       file + " line 5: x, y and z (reals, columns 6-15, 16-25, 26-35) were expected "
              "(PC_GTAB_READ step 11)"},
      {"truncated", "    2\nTS   TERMINAL\n    1\n    1 1.0000000 0.0000000 0.0000000\n",
       file + ": ends after line 4; a name line was expected (PC_GTAB_READ step 2)"},
      {"garbage count", "GARBAGE\n",
       file + " line 1: a descriptor count (a whole number, columns 1-5) was expected "
              "(PC_GTAB_READ step 1)"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.what);
    std::filesystem::remove(file);
    if (tc.text) dir.write("GEOMDEF.TAB", tc.text);
    EXPECT_EQ(load_error(), tc.message);
    EXPECT_EQ(std::filesystem::current_path(), start);
    EXPECT_TRUE(comm().geom_types.null());
    EXPECT_EQ(comm().n_geom_types, 0);
    EXPECT_EQ(UTL_ERROR_PENDING(), 0);  // the reader's errors are not left behind
  }
}

TEST_F(GeometryLoader, LoadsATableAndRestoresTheDirectory) {
  const std::filesystem::path start = std::filesystem::current_path();
  dir.write("GEOMDEF.TAB", "    1\nTS   TERMINAL\n    1\n    1 1.0000000 0.0000000 0.0000000\n");
  EXPECT_EQ(load_error(), "");
  EXPECT_EQ(std::filesystem::current_path(), start);
  ASSERT_EQ(comm().n_geom_types, 1);
  const GEOM_DESC* d = comm().geom_types.as<GEOM_DESC>().get();
  EXPECT_EQ(std::string(d->gname), "TS");
  EXPECT_EQ(std::string(d->gtext.get()), "TERMINAL");
}

TEST(GeometryLoaderSession, AMalformedTableStopsTheHost) {
  ScratchDir dir;
  dir.write("GEOMDEF.TAB", "    1\nTS   TERMINAL\n    x\n");
  molwb::testing::ScriptRun s =
      molwb::testing::run_script("dump comm\n", "--data " + dir.path().string());
  EXPECT_EQ(s.status, 2);
  EXPECT_NE(s.stderr_text.find((dir.path() / "GEOMDEF.TAB").string() + " line 3"),
            std::string::npos)
      << s.stderr_text;
  EXPECT_TRUE(s.records.empty());
}

}  // namespace

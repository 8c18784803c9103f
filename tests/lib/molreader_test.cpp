// The molecule file reader against the real host and the bundled atom types: what a
// good file builds, the column rules, and bad files, each of which must leave the
// error on the stack and the molecule store (and host memory) as it was.
#include "lib/molreader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/core/views/dumps.h"
#include "lib/host_requests.h"
#include "lib/molstore.h"
#include "lib/runtime.h"
#include "lib/types.h"
#include "support/files.h"
#include "support/host_fixture.h"

namespace fs = std::filesystem;

namespace {

using molwb::testing::current_error;
using molwb::testing::Error;

std::string counts(int natoms, int nbonds) {
  char b[40];
  std::snprintf(b, sizeof b, "%5d        %5d\n", natoms, nbonds);
  return b;
}
std::string atom(int i, const char* type, double x, double y, double z) {
  char b[80];
  std::snprintf(b, sizeof b, "%5d %-4s %9.4f%9.4f%9.4f\n", i, type, x, y, z);
  return b;
}
std::string bond(int i, int a1, int a2, const char* label) {
  char b[80];
  std::snprintf(b, sizeof b, "%5d %5d %5d  %s\n", i, a1, a2, label);
  return b;
}

class MolReaderTest : public molwb::testing::HostFixture {
 protected:
  MolReaderTest() { data_dir = MOLWB_SOURCE_DIR "/data"; }

  void SetUp() override {
    ASSERT_FALSE(dir.empty());
    HostFixture::SetUp();
  }

  void write(const std::string& name, const std::string& text) { scratch.write(name, text); }

  std::int16_t type_id(const char* name) {
    std::int16_t id = PC_ATYPE_ID(name);
    EXPECT_NE(id, 0) << name;
    return id;
  }

  std::string mol_name(std::int16_t id) {
    FarPtr<MOL_HDR> h = PC_MOL_FIND_HDR(id);
    return h && h->name ? std::string(h->name.get()) : "<none>";
  }

  // Everything a failed read must leave as it was.
  struct Snapshot {
    std::string mols;
    std::int16_t nmols;
    std::uint32_t mol_table;
    std::size_t live_blocks;
    std::uint64_t bytes_free;
    bool operator==(const Snapshot&) const = default;
  };
  Snapshot snapshot() {
    return {molwb::dump_mols(*core).dump(), comm().nmols, comm().mol_table.addr,
            core->memory().live_blocks(), core->memory().bytes_free()};
  }

  molwb::testing::ScratchDir scratch{"molreader"};
  fs::path dir = scratch.path();
  molwb::testing::InDirectory in_dir{dir};
};

TEST_F(MolReaderTest, ReadsAFragmentFile) {
  fs::copy_file(MOLWB_SOURCE_DIR "/tests/fixtures/molreader/ETHYL.FRG", dir / "ETHYL.FRG");
  std::int16_t id = PC_EFILE_READ_MOL("ETHYL.FRG");
  ASSERT_NE(id, 0);
  EXPECT_FALSE(UTL_ERROR_PENDING());
  EXPECT_EQ(comm().cur_mol, id);
  FarPtr<MOL_HDR> h = PC_MOL_FIND_HDR(id);
  ASSERT_TRUE(h);
  EXPECT_EQ(mol_name(id), "ETHYL");
  EXPECT_EQ(h->natoms, 8);
  EXPECT_EQ(h->nbonds, 7);
  const std::int16_t c3 = type_id("C3"), hy = type_id("H"), open = type_id("~");
  const std::int16_t want[8] = {c3, c3, hy, hy, hy, hy, hy, open};
  for (std::int16_t k = 1; k <= 8; ++k) {
    FarPtr<ATOM_REC> a = PC_FIND_ATOM(id, k);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->atype, want[k - 1]) << k;
    EXPECT_EQ(a->color, find_atype(want[k - 1])->color & 0xFF) << k;
  }
  // The carbon-carbon bond of the file is a standard single bond.
  FarPtr<ATOM_REC> a1 = PC_FIND_ATOM(id, 1), a2 = PC_FIND_ATOM(id, 2);
  EXPECT_NEAR(std::hypot(a2->x - a1->x, a2->y - a1->y, a2->z - a1->z), 1.53, 1e-4);
  FarPtr<BOND_REC> last = PC_FIND_BOND(id, 7);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->atom1, 2);
  EXPECT_EQ(last->atom2, 8);
  EXPECT_EQ(last->btype, BT_SINGLE);  // "Single"
}

TEST_F(MolReaderTest, ColumnRules) {
  // Lower-case types, a type cut at its blank, blank and unreadable coordinate fields,
  // a bond to an atom the file does not have, text beyond column 80.
  std::string tail(60, 'Z');
  write("RULES.GRP", counts(3, 2) + "    1 cl2     1.0000   2.0000   3.0000" +
                         std::string(42, ' ') + tail + "\n" +
                         "    2 C      -1.5000            0.2500\n" + "    3 car" + "\n" +
                         bond(1, 1, 2, "aromatic  DOUBLE") + bond(2, 2, 99, "SINGLE"));
  // cl2 is no type of ours: the lookup must have seen CL2, and fails with it.
  EXPECT_EQ(PC_EFILE_READ_MOL("RULES.GRP"), 0);
  Error e = current_error();
  EXPECT_EQ(e.code, ERR_BAD_ATYPE);
  EXPECT_EQ(e.trace,
            (std::vector<std::string>{"PC_ATYPE_ID: atom type (CL2)", "PC_EFILE_READ_MOL"}));
  utl_error_reset();

  write("RULES.GRP",
        counts(3, 2) + "    1 cl      1.0000   2.0000   3.0000" + std::string(42, ' ') + tail +
            "\n" + "    2 C      -1.5000            0.2500\n" + "    3 car        inf    1e+99\n" +
            bond(1, 1, 2, "aromatic  DOUBLE") + bond(2, 2, 99, "SINGLE"));
  std::int16_t id = PC_EFILE_READ_MOL("RULES.GRP");
  ASSERT_NE(id, 0);
  EXPECT_EQ(PC_FIND_ATOM(id, 1)->atype, type_id("CL"));
  EXPECT_EQ(PC_FIND_ATOM(id, 1)->z, 3.0f);
  EXPECT_EQ(PC_FIND_ATOM(id, 2)->atype, type_id("C"));
  EXPECT_EQ(PC_FIND_ATOM(id, 2)->x, -1.5f);
  EXPECT_EQ(PC_FIND_ATOM(id, 2)->y, 0.0f);
  EXPECT_EQ(PC_FIND_ATOM(id, 2)->z, 0.25f);
  EXPECT_EQ(PC_FIND_ATOM(id, 3)->atype, type_id("CAR"));
  // "inf" and a number beyond float range are no coordinates: they read as 0.
  EXPECT_EQ(PC_FIND_ATOM(id, 3)->x, 0.0f);
  EXPECT_EQ(PC_FIND_ATOM(id, 3)->y, 0.0f);
  EXPECT_EQ(PC_FIND_BOND(id, 1)->btype, BT_AROMATIC);
  EXPECT_EQ(PC_FIND_BOND(id, 2)->atom2, 99);
}

TEST_F(MolReaderTest, EmptyMoleculesAndNames) {
  struct Case {
    const char* file;
    const char* name;
  };
  for (const Case& c : std::vector<Case>{
           {"EMPTY.FRG", "EMPTY"}, {"NODOT", "NODOT"}, {"TWO.DOTS.FRG", "TWO"}, {".HIDDEN", ""}}) {
    write(c.file, counts(0, 0));
    std::int16_t id = PC_EFILE_READ_MOL(c.file);
    ASSERT_NE(id, 0) << c.file;
    EXPECT_EQ(mol_name(id), c.name);
    EXPECT_EQ(PC_MOL_FIND_HDR(id)->natoms, 0);
    EXPECT_EQ(PC_MOL_FIND_HDR(id)->nbonds, 0);
  }
  // Negative and unreadable counts mean no lines of that kind.
  write("NEG.FRG", "   -3          abc\n");
  std::int16_t id = PC_EFILE_READ_MOL("NEG.FRG");
  ASSERT_NE(id, 0);
  EXPECT_EQ(PC_MOL_FIND_HDR(id)->natoms, 0);
}

TEST_F(MolReaderTest, OverlongLinesAreCutNotSplit) {
  // Only the first 80 characters of a line count, however long it is: the rest does
  // not come back as the next line.
  write("LONG.FRG", counts(2, 1) + atom(1, "C3", 0, 0, 0).substr(0, 38) + std::string(5000, '7') +
                        "\n" + atom(2, "C3", 1.53, 0, 0) + bond(1, 1, 2, "SINGLE") +
                        std::string(3000, 'x') + "\n");
  std::int16_t id = PC_EFILE_READ_MOL("LONG.FRG");
  ASSERT_NE(id, 0);
  EXPECT_EQ(PC_MOL_FIND_HDR(id)->natoms, 2);
  EXPECT_EQ(PC_FIND_ATOM(id, 2)->x, 1.53f);
  EXPECT_EQ(PC_FIND_BOND(id, 1)->btype, BT_SINGLE);
}

TEST_F(MolReaderTest, BadFilesLeaveTheStoreAsItWas) {
  std::string garbage;
  for (int i = 0; i < 4000; ++i) garbage += static_cast<char>((i * 7919 + 13) % 256);
  const std::string two_atoms = atom(1, "C3", 0, 0, 0) + atom(2, "C3", 1.53, 0, 0);
  struct Case {
    const char* what;
    std::string text;
    std::int16_t code;
    std::vector<std::string> trace;  // empty: not checked
  };
  const std::vector<Case> cases = {
      {"empty file", "", ERR_FILE_EOF, {"PC_EFILE_READ_MOL (1)"}},
      {"an atom line short", counts(3, 0) + two_atoms, ERR_FILE_EOF, {"PC_EFILE_READ_MOL (2)"}},
      {"a bond line short",
       counts(2, 2) + two_atoms + bond(1, 1, 2, "SINGLE"),
       ERR_FILE_EOF,
       {"PC_EFILE_READ_MOL (3)"}},
      {"counts of 32767",
       counts(32767, 32767) + two_atoms,
       ERR_FILE_EOF,
       {"PC_EFILE_READ_MOL (2)"}},
      {"unknown atom type",
       counts(2, 0) + atom(1, "C3", 0, 0, 0) + atom(2, "XX", 1, 0, 0),
       ERR_BAD_ATYPE,
       {"PC_ATYPE_ID: atom type (XX)", "PC_EFILE_READ_MOL"}},
      {"unknown bond label",
       counts(2, 1) + two_atoms + bond(1, 1, 2, "ARO"),
       ERR_BAD_BTYPE,
       {"PC_BTYPE_ID : blabel= (ARO)", "PC_EFILE_READ_MOL"}},
      {"a counts line of thousands of characters",
       "    5" + std::string(6000, '9') + "\n",
       ERR_FILE_EOF,
       {"PC_EFILE_READ_MOL (2)"}},
      {"binary garbage as atom lines", counts(5, 0) + garbage, 0, {}},
      {"binary garbage as bond lines", counts(2, 5) + two_atoms + garbage, 0, {}},
  };
  // Once on an empty store, once with a full first table block (10 molecules), where
  // the new molecule needs a block of its own.
  for (int existing : {0, 10}) {
    for (int i = 0; i < existing; ++i) ASSERT_NE(PC_MOL_CREATE(), 0);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(existing) + " molecules");
      write("BAD.FRG", c.text);
      const Snapshot before = snapshot();
      utl_error_reset();
      EXPECT_EQ(PC_EFILE_READ_MOL("BAD.FRG"), 0);
      ASSERT_TRUE(UTL_ERROR_PENDING());
      Error e = current_error();
      if (c.code != 0) {
        EXPECT_EQ(e.code, c.code);
      }
      if (!c.trace.empty()) {
        EXPECT_EQ(e.trace, c.trace);
      }
      EXPECT_TRUE(snapshot() == before)
          << "before: " << before.mols << "\nafter: " << snapshot().mols;
    }
  }
}

TEST_F(MolReaderTest, CurrentMoleculeAfterAFailedRead) {
  std::int16_t old = PC_MOL_CREATE();
  write("EMPTY.FRG", "");
  comm().cur_mol = old;
  EXPECT_EQ(PC_EFILE_READ_MOL("EMPTY.FRG"), 0);  // fails before any molecule exists
  EXPECT_EQ(comm().cur_mol, old);
  write("SHORT.FRG", counts(1, 0));
  EXPECT_EQ(PC_EFILE_READ_MOL("SHORT.FRG"), 0);  // the removed molecule was current
  EXPECT_EQ(comm().cur_mol, 0);
}

TEST_F(MolReaderTest, MissingFileAndMissingTypes) {
  EXPECT_EQ(PC_EFILE_READ_MOL("NOSUCH.FRG"), 0);
  Error e = current_error();
  EXPECT_EQ(e.code, ERR_FILE_OPEN_ERROR);
  EXPECT_EQ(e.facility, FAC_EFILE);
  EXPECT_EQ(e.trace, std::vector<std::string>{"PC_EFILE_READ_MOL"});

  utl_error_reset();
  write("ONE.FRG", counts(0, 0));
  comm().n_atom_types = 0;
  const Snapshot before = snapshot();
  EXPECT_EQ(PC_EFILE_READ_MOL("ONE.FRG"), 0);
  e = current_error();
  EXPECT_EQ(e.code, ERR_NO_ATYPES);
  EXPECT_EQ(e.facility, FAC_GENERIC);
  EXPECT_EQ(e.severity, SEV_F);
  EXPECT_TRUE(snapshot() == before);
}

class MolReaderFullMemoryTest : public MolReaderTest {
 protected:
  MolReaderFullMemoryTest() { memory_bytes = 1u << 20; }
};

TEST_F(MolReaderFullMemoryTest, RunningOutOfHostMemoryLeavesTheStoreAsItWas) {
  std::string text = counts(200, 0);
  for (int i = 1; i <= 200; ++i) text += atom(i, "C3", i * 1.53, 0, 0);
  write("BIG.FRG", text);
  // Fill host memory, then give back about three atom blocks' worth in one piece.
  std::vector<std::uint32_t> filler;
  for (std::uint32_t a; (a = core->memory().alloc(256)) != 0;) filler.push_back(a);
  ASSERT_GT(filler.size(), 8u);
  for (int i = 0; i < 6; ++i) {
    core->memory().free(filler.back());
    filler.pop_back();
  }
  const Snapshot before = snapshot();
  EXPECT_EQ(PC_EFILE_READ_MOL("BIG.FRG"), 0);
  Error e = current_error();
  EXPECT_EQ(e.code, ERR_NO_MEMORY);
  // The molecule was made and some atoms were appended before memory ran out.
  EXPECT_EQ(e.trace, (std::vector<std::string>{"PC_APPEND_ATOM", "PC_EFILE_READ_MOL"}));
  EXPECT_TRUE(snapshot() == before);
}

}  // namespace

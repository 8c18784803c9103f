// The reader child of the host's executable reads what the host would read in its own
// process: the same records (names, types, coordinates to the bit, mass numbers,
// bonds, notes) and the same errors; a child running past the time limit is killed,
// and a cut-off answer is never taken for records.
#include "host/core/files/bounded_read.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "host/core/files/formats.h"
#include "host/core/host_error.h"
#include "lib/molstore.h"
#include "support/dense_molecule.h"
#include "support/files.h"
#include "support/host_fixture.h"
#include "support/oracles.h"
#include "support/type_table.h"

namespace molwb::testing {
namespace {

namespace fs = std::filesystem;

std::string molwb_exe() {
  return std::string(MOLWB_BIN_DIR) + "/molwb";
}

void expect_same(const std::vector<MolRecord>& a, const std::vector<MolRecord>& b,
                 const fs::path& file) {
  ASSERT_EQ(a.size(), b.size()) << file;
  for (std::size_t m = 0; m < a.size(); ++m) {
    SCOPED_TRACE(file.string() + " molecule " + std::to_string(m + 1));
    EXPECT_EQ(a[m].name, b[m].name);
    EXPECT_EQ(a[m].notes, b[m].notes);
    ASSERT_EQ(a[m].atoms.size(), b[m].atoms.size());
    for (std::size_t i = 0; i < a[m].atoms.size(); ++i) {
      const MolAtom &x = a[m].atoms[i], &y = b[m].atoms[i];
      EXPECT_EQ(x.type, y.type) << "atom " << i + 1;
      EXPECT_EQ(std::memcmp(&x.x, &y.x, sizeof x.x), 0) << "atom " << i + 1;
      EXPECT_EQ(std::memcmp(&x.y, &y.y, sizeof x.y), 0) << "atom " << i + 1;
      EXPECT_EQ(std::memcmp(&x.z, &y.z, sizeof x.z), 0) << "atom " << i + 1;
      EXPECT_EQ(x.mass, y.mass) << "atom " << i + 1;
    }
    ASSERT_EQ(a[m].bonds.size(), b[m].bonds.size());
    for (std::size_t k = 0; k < a[m].bonds.size(); ++k) {
      EXPECT_EQ(a[m].bonds[k].a1, b[m].bonds[k].a1) << "bond " << k + 1;
      EXPECT_EQ(a[m].bonds[k].a2, b[m].bonds[k].a2) << "bond " << k + 1;
      EXPECT_EQ(a[m].bonds[k].btype, b[m].bonds[k].btype) << "bond " << k + 1;
    }
  }
}

class ReaderChild : public HostFixture {
 protected:
  ReaderChild() { data_dir = std::string(MOLWB_SOURCE_DIR) + "/data"; }
  void SetUp() override {
    HostFixture::SetUp();
    types = atom_type_table(comm());
  }
  void TearDown() override {
    unsetenv("MOLWB_READ_SECONDS");
    HostFixture::TearDown();
  }
  // Reads the file in a child; the child must start.
  std::vector<MolRecord> child_read(const fs::path& file) {
    const std::optional<MoleculesRead> read =
        read_in_child(molwb_exe(), file, *format_of_file(file), types);
    EXPECT_TRUE(read) << file << ": the child did not start";
    return read ? read->mols : std::vector<MolRecord>();
  }
  std::vector<MolRecord> here_read(const fs::path& file) {
    return read_molecules_here(file, *format_of_file(file), types).mols;
  }
  // Why the read fails ("" when it does not).
  template <typename Read>
  static std::string refusal(Read read) {
    try {
      read();
    } catch (const HostError& e) {
      return e.what();
    }
    return "";
  }

  ScratchDir scratch{"reader-child"};
  AtomTypeTable types;
};

TEST_F(ReaderChild, ReadsTheRecordsTheHostReadsItself) {
  const fs::path src = MOLWB_SOURCE_DIR;
  std::vector<fs::path> files = {
      src / "tests/fixtures/isotopes/butanol13c.sdf",
      src / "tests/fixtures/isotopes/chdtf.mol",
      src / "tests/fixtures/isotopes/ethanol1d.pdb",
      src / "tests/fixtures/isotopes/pentanol2d2.mol2",
      src / "tests/fixtures/isotopes/rule2.sdf",
      // An element without a type of its own gives a note; a title-less record the
      // file's name.
      scratch.write("notes.xyz", "3\n\nXe 0 0 0\nC 2.5 0 0\nO 3.7 0.1 -0.0000001\n"),
      scratch.write("two.xyz", "1\nfirst\nN 0 0 0\n2\nsecond\nC 0 0 0\nC 1.54 0 0\n"),
  };
  // The shared reference molecules.
  const fs::path shared = fs::path(MOLWB_SHARED_DATA_DIR) / "cip/molecules.sdf";
  ASSERT_TRUE(testing::have_reference(shared));
  files.push_back(shared);
  for (const fs::path& f : files) {
    const std::vector<MolRecord> here = here_read(f), child = child_read(f);
    EXPECT_FALSE(child.empty());
    expect_same(here, child, f);
  }
}

TEST_F(ReaderChild, RefusesWhatTheHostRefusesWithTheSameError) {
  const fs::path files[] = {
      scratch.write("empty.sdf", ""),
      scratch.write("blank.mol2", "\n  \n"),
      scratch.write("garbage.mol2", "not a molecule at all\n"),
      scratch.write("badcount.xyz", "2\nshort\nC 0 0 0\n"),
      scratch.write("longline.pdb", std::string(20000, 'A') + "\n"),
      scratch / "missing.sdf",
  };
  for (const fs::path& f : files) {
    const std::string e1 = refusal([&] { here_read(f); });
    const std::string e2 = refusal([&] { child_read(f); });
    EXPECT_FALSE(e1.empty()) << f;
    EXPECT_EQ(e2, e1) << f;
  }
}

TEST_F(ReaderChild, IsKilledAtTheTimeLimitAndTheNextReadWorks) {
  const fs::path dense = scratch.write("dense.xyz", dense_xyz(32767, 12345));
  setenv("MOLWB_READ_SECONDS", "1", 1);
  EXPECT_EQ(refusal([&] { child_read(dense); }),
            dense.string() + ": reading took longer than 1 seconds");
  const fs::path ok = scratch.write("ok.xyz", "2\nethyne\nC 0 0 0\nC 1.2 0 0\n");
  const std::vector<MolRecord> mols = child_read(ok);
  ASSERT_EQ(mols.size(), 1u);
  EXPECT_EQ(mols[0].atoms.size(), 2u);
}

// The reader of the field crashes on a V3000 atom line of its index alone (LOAD refuses
// such a line before a reader starts; the child is the guard for what no check knows).
TEST_F(ReaderChild, AReaderThatCrashesIsNamedWithWhatTheUserMayDo) {
  const fs::path bad = scratch.write(
      "crash.sdf",
      "\n  molwb\n\n  0  0  0     0  0            999 V3000\nM  V30 BEGIN CTAB\n"
      "M  V30 COUNTS 2 1 0 0 0\nM  V30 BEGIN ATOM\nM  V30 1\nM  V30 2 O 1.2 0 0 0\n"
      "M  V30 END ATOM\nM  V30 BEGIN BOND\nM  V30 1 2 1 2\nM  V30 END BOND\nM  V30 END CTAB\n"
      "M  END\n$$$$\n");
  const std::string error = refusal([&] { child_read(bad); });
  // A sanitizer in the child ends it with a status rather than the signal.
  EXPECT_THAT(error, ::testing::StartsWith(bad.string() + ": the SDF reader "));
  EXPECT_THAT(error, ::testing::AnyOf(::testing::HasSubstr("crashed on it (signal 11, SIGSEGV"),
                                      ::testing::HasSubstr("gave no answer")));
  EXPECT_THAT(error, ::testing::HasSubstr("so nothing of it was loaded"));
  EXPECT_THAT(error, ::testing::HasSubstr("or in another format"));
}

TEST(ReaderForm, NoCutOffAnswerDecodes) {
  MoleculesRead read;
  read.mols.resize(2);
  read.mols[0].name = "first";
  read.mols[0].atoms = {{"C3", 1.5, -2.25, 1e-300, 13}, {"H", 0, 0, 0, 2}};
  read.mols[0].bonds = {{1, 2, 1}};
  read.mols[0].notes = {"a note"};
  read.mols[1].name = "";
  read.mols[1].atoms = {{"DU", 0, 0, 0, 0}};
  read.skipped = {"a file line 3: cannot read the SMILES C1CC("};
  const std::string no_answer = "a file: the reader gave no answer";
  auto decoded = [](const std::string& bytes) {
    try {
      decode_answer(bytes, "a file");
    } catch (const HostError& e) {
      return std::string(e.what());
    }
    return std::string("records");
  };
  const std::string records = encode_records(read), failure = encode_failure("a file: no molecule");
  EXPECT_EQ(decoded(records), "records");
  EXPECT_EQ(decoded(failure), "a file: no molecule");
  for (const std::string& bytes : {records, failure}) {
    for (std::size_t n = 0; n < bytes.size(); ++n)
      EXPECT_EQ(decoded(bytes.substr(0, n)), no_answer) << n << " bytes";
    EXPECT_EQ(decoded(bytes + '\0'), no_answer);
  }
  const MoleculesRead back = decode_answer(records, "a file");
  expect_same(read.mols, back.mols, "encoded");
  EXPECT_EQ(back.skipped, read.skipped);
  // A count larger than the bytes that follow could hold is refused before anything
  // is made of it.
  std::string huge = encode_records({});
  huge[1] = huge[2] = huge[3] = huge[4] = '\xff';
  EXPECT_EQ(decoded(huge), no_answer);
}

}  // namespace
}  // namespace molwb::testing

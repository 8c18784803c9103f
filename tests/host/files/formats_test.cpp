// Atom typing on import and the file converters, run on small molecule files written
// here, with the bundled atom type table: each case names the types and bond codes a
// chemist expects (benzene is aromatic, acetamide has an amide bond, nitro O are O-).
#include "host/core/files/formats.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/core/files/bounded_read.h"
#include "host/core/host_error.h"
#include "lib/molstore.h"
#include "lib/types.h"
#include "support/files.h"
#include "support/host_fixture.h"
#include "support/type_table.h"

namespace molwb::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

struct FxAtom {
  const char* element;
  int charge = 0;
};
struct FxBond {
  int a1, a2, order;
};

// A V2000 molfile of the atoms and bonds; coordinates spread along a helix, which
// typing does not look at.
std::string molfile(const std::string& title, const std::vector<FxAtom>& atoms,
                    const std::vector<FxBond>& bonds) {
  std::string t = title + "\n  test\n\n";
  char buf[128];
  std::snprintf(buf, sizeof buf, "%3zu%3zu  0  0  0  0  0  0  0  0999 V2000\n", atoms.size(),
                bonds.size());
  t += buf;
  for (std::size_t i = 0; i < atoms.size(); ++i) {
    const int q = atoms[i].charge;
    const int code = q == 0 ? 0 : 4 - q;  // the atom block's charge code: 3 is +1, 5 is -1
    std::snprintf(buf, sizeof buf, "%10.4f%10.4f%10.4f %-3s 0%3d  0  0  0  0  0  0  0  0  0  0\n",
                  1.4 * static_cast<double>(i), std::sin(static_cast<double>(i)),
                  std::cos(static_cast<double>(i)), atoms[i].element, code);
    t += buf;
  }
  for (const FxBond& b : bonds) {
    std::snprintf(buf, sizeof buf, "%3d%3d%3d  0\n", b.a1, b.a2, b.order);
    t += buf;
  }
  return t + "M  END\n$$$$\n";
}

class Formats : public HostFixture {
 protected:
  Formats() { data_dir = std::string(MOLWB_SOURCE_DIR) + "/data"; }
  void SetUp() override {
    HostFixture::SetUp();
    types = atom_type_table(comm());
  }
  fs::path write(const std::string& name, const std::string& text) {
    return scratch.write(name, text);
  }
  // Reading the file written of text fails: nothing is read, and the error names the
  // file and says what.
  void expect_refused(const std::string& name, const std::string& text, const std::string& says) {
    SCOPED_TRACE(name);
    const fs::path f = write(name, text);
    const std::string error = refusal(f);
    EXPECT_THAT(error, ::testing::HasSubstr(name));
    EXPECT_THAT(error, ::testing::HasSubstr(says));
  }
  // Why reading the file fails ("" when it does not).
  std::string refusal(const fs::path& f) {
    try {
      read_molecules(f.string(), *format_of_file(f), types);
    } catch (const HostError& e) {
      return e.what();
    }
    ADD_FAILURE() << f << " was read";
    return "";
  }
  // The one molecule of the file.
  MolRecord read_one(const fs::path& file) {
    const std::vector<MolRecord> mols = read_molecules(file, *format_of_file(file), types).mols;
    if (mols.size() != 1) {
      ADD_FAILURE() << file << " holds " << mols.size() << " molecules";
      return {};
    }
    return mols[0];
  }

  ScratchDir scratch{"formats"};
  fs::path dir = scratch.path();
  AtomTypeTable types;
  const MoleculeFormat sdf = *format_named("sdf");
  const MoleculeFormat pdb = *format_named("pdb");
};

std::vector<std::string> type_names(const MolRecord& m) {
  std::vector<std::string> out;
  for (const MolAtom& a : m.atoms) out.push_back(a.type);
  return out;
}
std::vector<int> bond_codes(const MolRecord& m) {
  std::vector<int> out;
  for (const MolBond& b : m.bonds) out.push_back(b.btype);
  return out;
}

TEST_F(Formats, TypesFollowHybridisationAndEnvironment) {
  struct Case {
    const char* name;
    std::vector<FxAtom> atoms;
    std::vector<FxBond> bonds;
    std::vector<std::string> types;
    std::vector<int> btypes;
  };
  const int S = BT_SINGLE, D = BT_DOUBLE, T = BT_TRIPLE, AM = BT_AMIDE, AR = BT_AROMATIC;
  const std::vector<FxBond> ring6 = {{1, 2, 2}, {2, 3, 1}, {3, 4, 2},
                                     {4, 5, 1}, {5, 6, 2}, {6, 1, 1}};
  const std::vector<FxBond> ring5 = {{1, 2, 2}, {2, 3, 1}, {3, 4, 2}, {4, 5, 1}, {5, 1, 1}};
  // X1-C2(=Y3)-Z4: a carbonyl and its kin, with the atom across from the double bond.
  const std::vector<FxBond> carbonyl = {{1, 2, 1}, {2, 3, 2}, {2, 4, 1}};
  auto with = [](std::vector<FxBond> b, std::initializer_list<FxBond> more) {
    b.insert(b.end(), more);
    return b;
  };
  // Heavy atoms only: the hydrogens are implicit, as files of the field often leave them.
  const Case cases[] = {
      {"benzene",
       {{"C"}, {"C"}, {"C"}, {"C"}, {"C"}, {"C"}},
       ring6,
       {"CAR", "CAR", "CAR", "CAR", "CAR", "CAR"},
       {AR, AR, AR, AR, AR, AR}},
      {"acetamide", {{"C"}, {"C"}, {"O"}, {"N"}}, carbonyl, {"C3", "CAM", "O2", "NAM"}, {S, D, AM}},
      {"acetone", {{"C"}, {"C"}, {"O"}, {"C"}}, carbonyl, {"C3", "C2", "O2", "C3"}, {S, D, S}},
      {"acetonitrile", {{"C"}, {"C"}, {"N"}}, {{1, 2, 1}, {2, 3, 3}}, {"C3", "C1", "N1"}, {S, T}},
      {"nitrobenzene",
       {{"C"}, {"C"}, {"C"}, {"C"}, {"C"}, {"C"}, {"N", +1}, {"O"}, {"O", -1}},
       with(ring6, {{6, 7, 1}, {7, 8, 2}, {7, 9, 1}}),
       {"CAR", "CAR", "CAR", "CAR", "CAR", "CAR", "NTR", "OM", "OM"},
       {AR, AR, AR, AR, AR, AR, S, D, S}},
      {"pyridine",
       {{"C"}, {"C"}, {"C"}, {"N"}, {"C"}, {"C"}},
       ring6,
       {"CAR", "CAR", "CAR", "NAR", "CAR", "CAR"},
       {AR, AR, AR, AR, AR, AR}},
      {"pyrrole",
       {{"C"}, {"C"}, {"C"}, {"C"}, {"N"}},
       ring5,
       {"CAR", "CAR", "CAR", "CAR", "NPL"},
       {AR, AR, AR, AR, AR}},
      {"furan",
       {{"C"}, {"C"}, {"C"}, {"C"}, {"O"}},
       ring5,
       {"CAR", "CAR", "CAR", "CAR", "OAR"},
       {AR, AR, AR, AR, AR}},
      {"thiophene",
       {{"C"}, {"C"}, {"C"}, {"C"}, {"S"}},
       ring5,
       {"CAR", "CAR", "CAR", "CAR", "SAR"},
       {AR, AR, AR, AR, AR}},
      {"dmso",
       {{"C"}, {"S"}, {"C"}, {"O"}},
       {{1, 2, 1}, {2, 3, 1}, {2, 4, 2}},
       {"C3", "SO", "C3", "O2"},
       {S, S, D}},
      {"dimethyl sulfone",
       {{"C"}, {"S"}, {"C"}, {"O"}, {"O"}},
       {{1, 2, 1}, {2, 3, 1}, {2, 4, 2}, {2, 5, 2}},
       {"C3", "SO2", "C3", "O2", "O2"},
       {S, S, D, D}},
      {"acetate", {{"C"}, {"C"}, {"O"}, {"O", -1}}, carbonyl, {"C3", "C2", "OM", "OM"}, {S, D, S}},
      {"acetic acid", {{"C"}, {"C"}, {"O"}, {"O"}}, carbonyl, {"C3", "C2", "O2", "O3"}, {S, D, S}},
      {"methylammonium", {{"C"}, {"N", +1}}, {{1, 2, 1}}, {"C3", "N4"}, {S}},
      {"methylamine", {{"C"}, {"N"}}, {{1, 2, 1}}, {"C3", "N3"}, {S}},
      {"acetaldimine", {{"C"}, {"C"}, {"N"}}, {{1, 2, 1}, {2, 3, 2}}, {"C3", "C2", "N2"}, {S, D}},
      {"methyl phosphate",
       {{"C"}, {"O"}, {"P"}, {"O"}, {"O", -1}, {"O", -1}},
       {{1, 2, 1}, {2, 3, 1}, {3, 4, 2}, {3, 5, 1}, {3, 6, 1}},
       {"C3", "O3", "P4", "O2", "OM", "OM"},
       {S, S, D, S, S}},
      {"trimethylphosphine",
       {{"C"}, {"P"}, {"C"}, {"C"}},
       {{1, 2, 1}, {2, 3, 1}, {2, 4, 1}},
       {"C3", "P3", "C3", "C3"},
       {S, S, S}},
      {"thioacetone", {{"C"}, {"C"}, {"S"}, {"C"}}, carbonyl, {"C3", "C2", "S2", "C3"}, {S, D, S}},
      {"ethanethiol", {{"C"}, {"C"}, {"S"}}, {{1, 2, 1}, {2, 3, 1}}, {"C3", "C3", "S3"}, {S, S}},
      {"chlorobenzene",
       {{"C"}, {"C"}, {"C"}, {"C"}, {"C"}, {"C"}, {"Cl"}},
       with(ring6, {{6, 7, 1}}),
       {"CAR", "CAR", "CAR", "CAR", "CAR", "CAR", "CL"},
       {AR, AR, AR, AR, AR, AR, S}},
      {"propyne", {{"C"}, {"C"}, {"C"}}, {{1, 2, 1}, {2, 3, 3}}, {"C3", "C1", "C1"}, {S, T}},
      {"sodium", {{"Na", +1}}, {}, {"NA"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MolRecord m = read_one(write("case.sdf", molfile(c.name, c.atoms, c.bonds)));
    EXPECT_EQ(m.name, c.name);
    EXPECT_THAT(type_names(m), ElementsAreArray(c.types));
    EXPECT_THAT(bond_codes(m), ElementsAreArray(c.btypes));
    EXPECT_TRUE(m.notes.empty());
  }
}

TEST_F(Formats, ExplicitHydrogensCountLikeImplicitOnes) {
  // Pyrrole with its N-H written out is still NPL; the H is H.
  MolRecord m = read_one(write(
      "pyrrole.sdf", molfile("pyrrole", {{"C"}, {"C"}, {"C"}, {"C"}, {"N"}, {"H"}},
                             {{1, 2, 2}, {2, 3, 1}, {3, 4, 2}, {4, 5, 1}, {5, 1, 1}, {5, 6, 1}})));
  EXPECT_THAT(type_names(m), ElementsAreArray({"CAR", "CAR", "CAR", "CAR", "NPL", "H"}));
}

TEST_F(Formats, AnElementWithoutATypeBecomesDummyWithANote) {
  MolRecord m = read_one(write("fr.sdf", molfile("francium", {{"Fr"}, {"Cl"}}, {})));
  EXPECT_THAT(type_names(m), ElementsAreArray({"DU", "CL"}));
  ASSERT_EQ(m.notes.size(), 1u);
  EXPECT_THAT(m.notes[0], ::testing::HasSubstr("element FR"));
  EXPECT_THAT(m.notes[0], ::testing::HasSubstr("atom 1"));
}

TEST_F(Formats, XyzBondsArePerceivedFromDistances) {
  // Acetonitrile from its experimental geometry: C-C 1.458, C#N 1.157 A.
  MolRecord m =
      read_one(write("acn.xyz",
                     "6\nacetonitrile\n"
                     "C 0.0 0.0 0.0\nC 1.458 0.0 0.0\nN 2.615 0.0 0.0\n"
                     "H -0.363 1.027 0.0\nH -0.363 -0.513 0.889\nH -0.363 -0.513 -0.889\n"));
  EXPECT_EQ(m.name, "acetonitrile");
  EXPECT_THAT(type_names(m), ElementsAreArray({"C3", "C1", "N1", "H", "H", "H"}));
  std::vector<int> triples;
  for (const MolBond& b : m.bonds)
    if (b.btype == BT_TRIPLE) triples.push_back(b.a1 * 10 + b.a2);
  EXPECT_THAT(triples, ElementsAreArray({23}));
}

TEST_F(Formats, EveryRecordOfAnSdfIsAMoleculeNamedByItsTitleOrTheFile) {
  std::string text =
      molfile("first", {{"C"}}, {}) + molfile("", {{"O"}}, {}) + molfile("  third  ", {{"N"}}, {});
  const std::vector<MolRecord> mols =
      read_molecules(write("three.mols.sdf", text), sdf, types).mols;
  ASSERT_EQ(mols.size(), 3u);
  EXPECT_EQ(mols[0].name, "first");
  EXPECT_EQ(mols[1].name, "three");  // the file name up to its first "."
  EXPECT_EQ(mols[2].name, "third");
}

TEST_F(Formats, UnreadableFilesLoadNothingAndSayWhere) {
  std::string good = molfile("good", {{"C"}, {"O"}}, {{1, 2, 2}});
  std::string truncated =
      "bad\n  test\n\n  3  2  0  0  0  0  0  0  0  0999 V2000\n"
      "    0.0000    0.0000    0.0000 C   0  0\n";
  struct Case {
    const char* file;
    std::string text;
    const char* says;
  } cases[] = {
      {"mid.sdf", good + truncated + good, "molecule 2 cannot be read"},
      {"garbage.sdf", "this is\nnot a molecule file\n", "cannot be read"},
      {"empty.sdf", "", "no molecule"},
      {"bad.xyz", "two\nwords\n", "cannot be read"},
  };
  for (const Case& c : cases) expect_refused(c.file, c.text, c.says);
  EXPECT_THAT(refusal(dir / "missing.sdf"), ::testing::HasSubstr("cannot open"));
}

TEST_F(Formats, AMultiModelPdbEndsAtTheEndRecordAfterItsLastModel) {
  // Two frames of water as trajectory writers put them: MODEL ... ENDMDL, then END.
  std::string models;
  for (int m = 1; m <= 2; ++m) {
    const double shift = 0.01 * m;
    char buf[96];
    models += "MODEL        " + std::to_string(m) + "\n";
    const struct {
      const char* name;
      double x, y;
      const char* element;
    } atoms[] = {{"O", 0.0, 0.0, "O"}, {"H1", 0.757, 0.586, "H"}, {"H2", -0.757, 0.586, "H"}};
    int serial = 0;
    for (const auto& a : atoms) {
      std::snprintf(buf, sizeof buf,
                    "HETATM%5d %-4s HOH A   1    %8.3f%8.3f%8.3f  1.00  0.00          %2s\n",
                    ++serial, a.name, a.x + shift, a.y, 0.0, a.element);
      models += buf;
    }
    models += "ENDMDL\n";
  }
  for (const char* end : {"END\n", "END   \n\n", ""}) {
    SCOPED_TRACE(std::string("ends with ") + end);
    const MoleculesRead read = read_molecules(write("frames.pdb", models + end), pdb, types);
    ASSERT_EQ(read.mols.size(), 2u);
    for (const MolRecord& m : read.mols)
      EXPECT_THAT(type_names(m), ElementsAreArray({"O3", "H", "H"}));
    EXPECT_NEAR(read.mols[1].atoms[0].x - read.mols[0].atoms[0].x, 0.01, 1e-9);
  }
  // An END with more after it is no end: what follows is a record, here one of no atoms.
  expect_refused("endmid.pdb", models + "END\nnot a record\n", "line 11: molecule 3 has no atoms");
}

// The molfile with the x of its first atom (columns 1-10) replaced.
std::string with_first_x(std::string text, const std::string& x) {
  const std::size_t line = text.find("V2000\n") + 6;
  std::string field = std::string(10 - std::min<std::size_t>(10, x.size()), ' ') + x;
  return text.replace(line, 10, field);
}

TEST_F(Formats, HostileFilesAreRefusedWithinLimits) {
  const std::string pair = molfile("pair", {{"C"}, {"O"}}, {{1, 2, 1}});
  struct Case {
    const char* file;
    std::string text;
    const char* says;
  } cases[] = {
      // Open Babel's PDB reader never gets past a line longer than its 32 KiB buffer.
      {"long.pdb",
       "ATOM      1  C   MOL A   1       0.000   0.000   0.000  1.00  0.00           C\n" +
           std::string(33000, 'X') + "\nEND\n",
       "line 2 is longer than"},
      {"long.sdf", pair + std::string(40000, ' ') + "\n", "line 10 is longer than"},
      // Its ATOM/HETATM reader takes a field apart that is not there and throws.
      {"throws.pdb", "   C  \nHETATM   0       CCCCCCCCCCC0  1.00  0  next CCCCCCCCC\n",
       "molecule 1 cannot be read"},
      // The store keeps floats: nan, inf and 1e39 are no place.
      {"nan.sdf", with_first_x(pair, "nan"), "not a finite number"},
      {"huge.sdf", with_first_x(pair, "1e39"), "not a finite number"},
      {"inf.xyz", "2\ntwo\nC inf 0 0\nO 1.2 0 0\n", "not a finite number"},
  };
  for (const Case& c : cases) expect_refused(c.file, c.text, c.says);
}

// A V3000 molecule of carbon monoxide whose first atom line is `first`.
std::string v3000(const std::string& first, const std::string& counts = "2 1 0 0 0") {
  return "\n  molwb\n\n  0  0  0     0  0            999 V3000\nM  V30 BEGIN CTAB\n"
         "M  V30 COUNTS " +
         counts + "\nM  V30 BEGIN ATOM\nM  V30 " + first +
         "\nM  V30 2 O 1.128 0 0 0\nM  V30 END ATOM\nM  V30 BEGIN BOND\nM  V30 1 2 1 2\n"
         "M  V30 END BOND\nM  V30 END CTAB\nM  END\n$$$$\n";
}

TEST_F(Formats, RecordsTheReadersWouldStopOnOrThatCountTooManyAtomsAreRefusedFirst) {
  // Before any reader: a V3000 atom line of fewer than six fields stops Open Babel's
  // reader (signal 11), and a declared count past the most a molecule holds is known
  // from the counts (a read of 300,000 atoms ran into the read time limit). A V2000
  // counts line has room for 999 atoms.
  std::string many_pdb;
  for (int k = 1; k <= 32768; ++k) {
    char line[100];
    std::snprintf(line, sizeof line,
                  "HETATM%5d  C   MOL A   1    %8.3f   0.000   0.000  1.00  0.00           C\n",
                  k % 100000, 1.5 * (k % 1000));
    many_pdb += line;
  }
  std::string xyz = "300000\nmany\n";
  for (int k = 0; k < 1000; ++k) xyz += "C 0 0 " + std::to_string(k) + "\n";
  struct Case {
    const char* file;
    std::string text;
    const char* says;
  } cases[] = {
      {"v3000-index-only.sdf", v3000("1"),
       "line 8: a V3000 atom line has 1 fields where an index, a type, x, y, z and a map number "
       "are needed, so nothing was loaded"},
      {"v3000-no-place.sdf", v3000("1 C"), "line 8: a V3000 atom line has 2 fields"},
      {"v3000-counts.sdf", v3000("1 C 0 0 0 0", "300000 1 0 0 0"),
       "molecule 1 has 300000 atoms; a molecule holds at most 32767, so nothing was loaded"},
      {"many.xyz", xyz, "molecule 1 has 300000 atoms"},
      {"many.mol2", "@<TRIPOS>MOLECULE\nmany\n 300000 0 0 0 0\nSMALL\nNO_CHARGES\n",
       "molecule 1 has 300000 atoms"},
      {"many.pdb", many_pdb, "molecule 1 has more than 32767 atoms (line 32768)"},
  };
  for (const Case& c : cases) expect_refused(c.file, c.text, c.says);
  // A continued atom line is one line; a whole molecule reads.
  const MolRecord co = read_one(write("continued.sdf", v3000("1 C 0 -\nM  V30 0 0 0")));
  EXPECT_EQ(co.atoms.size(), 2u);
}

TEST_F(Formats, OwnBondDataWithIdsBeyondTheAtomsIsIgnored) {
  // Our own SD items as a hostile file may carry them: the ids are no atoms, and the
  // types are assigned afresh (before, -2147483648 - 1 overflowed).
  std::string text = molfile("pair", {{"C"}, {"O"}}, {{1, 2, 2}});
  text.resize(text.rfind("$$$$"));
  text += "> <molwb.atom_types>\nC2 O2\n\n> <molwb.bonds>\n-2147483648 2 2\n\n$$$$\n";
  const std::vector<MolRecord> mols = read_molecules(write("own.sdf", text), sdf, types).mols;
  ASSERT_EQ(mols.size(), 1u);
  ASSERT_EQ(mols[0].bonds.size(), 1u);
  EXPECT_EQ(mols[0].bonds[0].a1, 1);
  EXPECT_EQ(mols[0].bonds[0].a2, 2);
}

TEST_F(Formats, FrgTextHasTheReadersColumns) {
  MolRecord m;
  m.name = "probe";
  m.atoms = {{"C3", 1.23456, -98.76543, 0.0}, {"CL", 1234.5678, -1234.5678, 0.5}};
  m.bonds = {{1, 2, BT_SINGLE}};
  std::istringstream in(frg_text(m));
  std::string counts, a1, a2, b1;
  std::getline(in, counts);
  std::getline(in, a1);
  std::getline(in, a2);
  std::getline(in, b1);
  EXPECT_EQ(counts.substr(0, 5), "    2");
  EXPECT_EQ(counts.substr(13, 5), "    1");
  EXPECT_EQ(a1.substr(6, 4), "C3  ");
  EXPECT_EQ(a1.substr(11, 9), "  1.23456");
  EXPECT_EQ(a1.substr(20, 9), "-98.76543");
  EXPECT_EQ(a2.substr(11, 9), "1234.5678");  // fewer decimals where five do not fit
  EXPECT_EQ(a2.substr(20, 9), "-1234.568");
  EXPECT_EQ(b1.substr(6, 5), "    1");
  EXPECT_EQ(b1.substr(12, 5), "    2");
  EXPECT_EQ(b1.substr(19), "SINGLE");
  m.atoms[0].x = 1e12;
  EXPECT_THAT([&] { frg_text(m); }, ThrowsMessage<HostError>(HasSubstr("atom 1")));
}

TEST_F(Formats, WritersRefuseCoordinatesThatAreNotFinite) {
  // Such a file would read back as no place, or not at all ("nan" in its columns).
  for (const MoleculeFormat& f : molecule_formats()) {
    if (!f.saves) continue;
    for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
      SCOPED_TRACE(std::string(f.name) + " " + std::to_string(bad));
      MolRecord m;
      m.name = "lost";
      m.atoms = {{"C3", 0, 0, 0}, {"C3", 1.5, bad, 0}};
      m.bonds = {{1, 2, BT_SINGLE}};
      const fs::path file = dir / "lost.out";
      EXPECT_THAT([&] { write_molecule(file, f, m, types); },
                  ThrowsMessage<HostError>(HasSubstr("atom 2")));
      EXPECT_FALSE(fs::exists(file));
    }
  }
}

TEST_F(Formats, WritersRefuseBondsToAtomsThatAreNotThere) {
  MolRecord m;
  m.name = "broken";
  m.atoms = {{"C3", 0, 0, 0}, {"C3", 1.5, 0, 0}};
  m.bonds = {{1, 3, BT_SINGLE}};
  EXPECT_THAT([&] { write_molecule(dir / "broken.sdf", sdf, m, types); },
              ThrowsMessage<HostError>(HasSubstr("bond 1")));
  EXPECT_FALSE(fs::exists(dir / "broken.sdf"));
  EXPECT_THAT(
      [&] {
        write_molecule(dir / "none" / "x.sdf", sdf, MolRecord{"x", {}, {}, {}}, types);
      },
      ThrowsMessage<HostError>(HasSubstr("cannot create")));
}

}  // namespace
}  // namespace molwb::testing

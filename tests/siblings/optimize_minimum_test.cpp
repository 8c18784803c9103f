// The optimize module ends at a true minimum: twenty drug-like molecules (RDKit
// embeddings, tests/fixtures/optimize) reach the energy of RDKit's MMFF94 minimum from
// the same start, and the gradient there, taken by central differences of Open Babel's
// MMFF94 energy at the coordinates the session ended with, is flat. The force field
// the user chooses is the one used for the rest of the session, and a molecule no
// field can give a finite energy is refused with the atoms as they were.
#include <gtest/gtest.h>
#include <omp.h>
#include <openbabel/atom.h>
#include <openbabel/forcefield.h>
#include <openbabel/mol.h>
#include <openbabel/obconversion.h>
#include <openbabel/oberror.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/molecule_records.h"
#include "support/oracles.h"
#include "support/script_run.h"

namespace molwb::testing {
namespace {

namespace fs = std::filesystem;

// Open Babel's force-field loops are parallel: for a few dozen atoms the threads cost
// far more than they save, and more still on a loaded machine. Set before any of them.
const bool one_thread = [] {
  omp_set_num_threads(1);
  return true;
}();

// RDKit's MMFF94 on files (tests/siblings/mmff_reference.py): a number a file.
std::vector<double> rdkit_mmff(const std::string& what, const std::vector<std::string>& files) {
  std::string cmd =
      "/usr/bin/python3 " + source_dir() + "/tests/siblings/mmff_reference.py " + what;
  for (const std::string& f : files) cmd += " " + f;
  std::vector<double> out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char line[128];
  while (std::fgets(line, sizeof line, p)) out.push_back(std::atof(line));
  pclose(p);
  return out;
}

std::string read_text(const fs::path& f) {
  std::ifstream in(f, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The RMS gradient (kcal/mol/A) of Open Babel's MMFF94 energy by central differences,
// with the bonds of the saved file and the coordinates of the session's dump (the SDF
// keeps four decimals, whose rounding alone would leave a gradient of 0.03).
double difference_gradient(const fs::path& sdf, const Mol& dumped) {
  OpenBabel::obErrorLog.StopLogging();
  OpenBabel::OBConversion conv;
  OpenBabel::OBMol mol;
  if (!conv.SetInFormat("sdf") || !conv.ReadFile(&mol, sdf.string())) return -1.0;
  if (static_cast<int>(mol.NumAtoms()) != dumped.natoms()) return -2.0;
  for (const Atom& a : dumped.atoms) mol.GetAtom(a.id)->SetVector(a.x, a.y, a.z);
  OpenBabel::OBForceField* ff = OpenBabel::OBForceField::FindForceField("MMFF94");
  if (!ff || !ff->Setup(mol)) return -3.0;
  double* x = mol.GetCoordinates();
  const int n = 3 * static_cast<int>(mol.NumAtoms());
  constexpr double h = 1e-4;
  double sum = 0.0;
  for (int i = 0; i < n; ++i) {
    const double at = x[i];
    x[i] = at + h;
    ff->SetCoordinates(mol);
    const double up = ff->Energy(false);
    x[i] = at - h;
    ff->SetCoordinates(mol);
    const double down = ff->Energy(false);
    x[i] = at;
    const double g = (up - down) / (2 * h);
    sum += g * g;
  }
  return std::sqrt(sum / n);
}

struct Result {
  std::string name;
  fs::path start, end;
  ScriptRun session;
};

TEST(OptimizeMinimum, TwentyMoleculesReachRdkitsMinimumWithAFlatGradient) {
  ASSERT_TRUE(rdkit_available());
  std::vector<fs::path> starts;
  for (const auto& e : fs::directory_iterator(source_dir() + "/tests/fixtures/optimize"))
    if (e.path().extension() == ".sdf") starts.push_back(e.path());
  std::sort(starts.begin(), starts.end());
  ASSERT_EQ(starts.size(), 20u);
  ScratchDir dir("optimize-minimum");
  // The sessions run side by side, five at a time.
  std::vector<Result> results(starts.size());
  for (std::size_t first = 0; first < starts.size(); first += 5) {
    std::vector<std::future<void>> running;
    for (std::size_t k = first; k < std::min(first + 5, starts.size()); ++k)
      running.push_back(std::async(std::launch::async, [&, k] {
        Result& r = results[k];
        r.name = starts[k].stem().string();
        r.start = starts[k];
        r.end = dir / (r.name + ".sdf");
        r.session = run_script("load " + r.start.string() +
                               " main\nstart optimize\ndump mol #1\ndump screen\nsave #1 " +
                               r.end.string() + "\n");
      }));
    for (auto& f : running) f.get();
  }
  std::vector<std::string> ends, begins;
  for (const Result& r : results) {
    SCOPED_TRACE(r.name);
    ASSERT_EQ(r.session.status, 0) << r.session.stderr_text;
    const std::string line = r.session.of("screen").at(0)["lines"][1];
    EXPECT_EQ(line.rfind("MMFF94: ", 0), 0u) << line;
    const double rms = difference_gradient(r.end, mols(r.session).at(0));
    EXPECT_GE(rms, 0.0) << "Open Babel could not read " << r.end;
    EXPECT_LT(rms, 1e-3);
    ends.push_back(r.end.string());
    begins.push_back(r.start.string());
  }
  // RDKit's MMFF94 energy of where optimize ended, against that of RDKit's own
  // minimiser from the same start.
  const std::vector<double> ours = rdkit_mmff("energy", ends);
  const std::vector<double> theirs = rdkit_mmff("minimum", begins);
  ASSERT_EQ(ours.size(), results.size());
  ASSERT_EQ(theirs.size(), results.size());
  for (std::size_t k = 0; k < results.size(); ++k)
    EXPECT_NEAR(ours[k], theirs[k], 0.02) << results[k].name;
}

// Acetamide, the smallest molecule with a trigonal centre of each kind (C, N).
std::string acetamide() {
  return "load " + source_dir() + "/tests/fixtures/optimize/acetamide.sdf main\n";
}

TEST(OptimizeMinimum, TheChosenForceFieldIsUsedForTheRestOfTheSession) {
  ScratchDir dir("forcefield");
  ScriptRun s = run_script(acetamide() +
                           "start forcefield\ndump menu\nmenu 3\nstart optimize\ndump screen\n"
                           "start optimize\ndump screen\nstart forcefield\ndump menu\nmenu -1\n"
                           "start optimize\ndump screen\nstart forcefield\nmenu 2\n"
                           "start optimize\ndump screen\n");
  ASSERT_EQ(s.status, 0) << s.stderr_text;
  // The menus the force-field program showed, the one in use marked.
  std::vector<std::vector<std::string>> shown;
  for (const json& m : s.of("menu")) {
    std::vector<std::string> texts;
    for (const json& i : m["items"]) texts.push_back(i["text"]);
    if (!texts.empty() && texts[0].rfind("MMFF94", 0) == 0) shown.push_back(texts);
  }
  ASSERT_GE(shown.size(), 2u);
  const std::vector<std::string>&first = shown.front(), &second = shown.back();
  EXPECT_EQ(first, (std::vector<std::string>{"MMFF94 *", "MMFF94s", "UFF", "GAFF", "Ghemical"}));
  EXPECT_EQ(second, (std::vector<std::string>{"MMFF94", "MMFF94s", "UFF *", "GAFF", "Ghemical"}));
  // UFF twice, kept when the menu was quit, then MMFF94s.
  const auto screens = s.of("screen");
  ASSERT_EQ(screens.size(), 4u);
  const char* fields[] = {"UFF: ", "UFF: ", "UFF: ", "MMFF94s: "};
  for (int k = 0; k < 4; ++k) {
    const std::string line = screens[static_cast<std::size_t>(k)]["lines"][1];
    EXPECT_EQ(line.rfind(fields[k], 0), 0u) << line;
  }
  EXPECT_TRUE(has_text(s, "FORCE FIELD: UFF"));
  for (const json& x : s.of("exit")) EXPECT_EQ(x["status"], 0) << x.dump();
}

TEST(OptimizeMinimum, AMoleculeWithoutAFiniteEnergyIsRefusedAndLeftAsItWas) {
  struct Case {
    const char* name;
    const char* sdf;  // atoms only: the bonds follow
    const char* message;
  };
  // Methane with a helium 0.01 A from its carbon (1e21 kcal/mol in UFF, the only field
  // with helium). Dimethylxenon's UFF energy, NaN in a release build, is whatever
  // memory Open Babel's torsion set-up leaves unset (valgrind): no case to test on; the
  // routines test gives the force field a coordinate that is not a number instead.
  const Case cases[] = {
      {"He on C",
       "  6  4  0  0  0  0  0  0  0  0999 V2000\n"
       "    0.0000    0.0000    0.0000 C   0  0  0  0  0  0  0  0  0  0  0  0\n"
       "    0.6291    0.6291    0.6291 H   0  0  0  0  0  0  0  0  0  0  0  0\n"
       "   -0.6291   -0.6291    0.6291 H   0  0  0  0  0  0  0  0  0  0  0  0\n"
       "   -0.6291    0.6291   -0.6291 H   0  0  0  0  0  0  0  0  0  0  0  0\n"
       "    0.6291   -0.6291   -0.6291 H   0  0  0  0  0  0  0  0  0  0  0  0\n"
       "    0.0100    0.0000    0.0000 He  0  0  0  0  0  0  0  0  0  0  0  0\n"
       "  1  2  1  0\n  1  3  1  0\n  1  4  1  0\n  1  5  1  0\n",
       "Sorry, atoms 1 and 6 are 0.01 A apart, too close for UFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir("unfit");
    const fs::path in = dir / "in.sdf", before = dir / "before.sdf", after = dir / "after.sdf";
    write_file(in, std::string(c.name) + "\n  test\n\n" + c.sdf + "M  END\n$$$$\n");
    ScriptRun s = run_script("load " + in.string() + " main\nsave #1 " + before.string() +
                             "\nstart optimize\ndump screen\nsave #1 " + after.string() + "\n");
    ASSERT_EQ(s.status, 0) << s.stderr_text;
    EXPECT_TRUE(has_text(s, c.message));
    for (const std::string& t : s.texts()) EXPECT_EQ(t.find("STEPS"), std::string::npos) << t;
    const std::string saved = read_text(before);
    EXPECT_FALSE(saved.empty());
    EXPECT_EQ(sdf_without_stamps(read_text(after)), sdf_without_stamps(saved));
    EXPECT_EQ(exit_of(s, "optimize")["status"], 0);
  }
}

}  // namespace
}  // namespace molwb::testing

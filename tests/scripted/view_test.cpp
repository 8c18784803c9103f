// The windows' views as scripts turn and zoom them: a turn writes the view transform of
// every segment shown in the window (so that ALTER, which measures in what is seen,
// reads the distance between molecules of the two windows anew), a reset puts the
// rotation back, and each window keeps a zoom of its own within its bounds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <string>

#include "support/molecule_records.h"
#include "support/script_run.h"

namespace molwb::testing {
namespace {

using ::testing::HasSubstr;
using M = std::array<double, 9>;  // row-major

constexpr double kPi = 3.14159265358979323846;

M mul(const M& a, const M& b) {
  M c{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) c[3 * i + j] += a[3 * i + k] * b[3 * k + j];
  return c;
}
M tr(const M& a) {
  return {a[0], a[3], a[6], a[1], a[4], a[7], a[2], a[5], a[8]};
}
const M kI = {1, 0, 0, 0, 1, 0, 0, 0, 1};
M rx(double deg) {
  const double c = std::cos(deg * kPi / 180), s = std::sin(deg * kPi / 180);
  return {1, 0, 0, 0, c, -s, 0, s, c};
}
M ry(double deg) {
  const double c = std::cos(deg * kPi / 180), s = std::sin(deg * kPi / 180);
  return {c, 0, s, 0, 1, 0, -s, 0, c};
}
M rz(double deg) {
  const double c = std::cos(deg * kPi / 180), s = std::sin(deg * kPi / 180);
  return {c, -s, 0, s, c, 0, 0, 0, 1};
}

json view_of(const ScriptRun& s, const std::string& window) {
  for (const json& r : s.of("view"))
    if (r["window"] == window) return r;
  return json();
}

// Where an atom is seen in its segment's view: R^T p + t, t in display units (1/400 A).
std::array<double, 3> seen(const json& view, const Atom& a) {
  const json& seg = view["segments"].at(0);
  const double p[3] = {a.x, a.y, a.z};
  std::array<double, 3> out{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) out[i] += seg["rotation"][3 * j + i].get<double>() * p[j];
    out[i] += seg["translation"][i].get<double>() / 400.0;
  }
  return out;
}

std::string shown_distance(const ScriptRun& s) {
  for (const std::string& t : s.texts())
    if (t.rfind("DISTANCE = ", 0) == 0) return t;
  return "";
}

// Benzene in each window (molecules #1 and #3); ALTER's BOND LENGTH on atom 1 of the
// one in the main window and atom 4 of the one in the small, with the script's view
// lines before the picks and between them. ALTER shows the distance, then refuses two
// molecules.
ScriptRun measure(const std::string& before, const std::string& between) {
  const std::string frag = source_dir() + "/data/fragments";
  return run_script("set fragpath " + frag + "\nload " + frag + "/BENZENE.FRG main\nload " + frag +
                    "/BENZENE.FRG small\n" + before +
                    "start molkit\nmenu 1\nmenu 1\npick main #1 1\n" + between +
                    "pick small #3 4\nmenu -1\nmenu -1\n"
                    "dump mol #1\ndump mol #3\ndump view main\ndump view small\n");
}

TEST(Views, ATurnWritesTheViewThatAlterMeasuresAcrossTheWindows) {
  struct Case {
    const char* before;
    const char* between;  // while ALTER waits for the second pick
    M main, small;        // the turn each window has had in all
  };
  const Case cases[] = {
      {"", "", kI, kI},
      {"turn main z 90\n", "", rz(90), kI},
      {"turn main x 180\n", "", rx(180), kI},
      {"turn main y 30\nturn main x 45\n", "", mul(rx(45), ry(30)), kI},  // turns compose
      {"turn main z 90\nturn main reset\n", "", kI, kI},
      {"", "turn small z -60\n", kI, rz(-60)},
      {"turn main y 120\n", "turn small x 20\nturn small z 35\n", ry(120), mul(rz(35), rx(20))},
  };
  double untouched = -1;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.before) + "|" + c.between);
    ScriptRun s = measure(c.before, c.between);
    ASSERT_EQ(s.status, 0) << s.stderr_text;
    const json main = view_of(s, "main"), small = view_of(s, "small");
    ASSERT_EQ(main["segments"].size(), 1u);
    ASSERT_EQ(small["segments"].size(), 1u);
    // What is seen at R^T p is seen at Q R^T p after the turn Q: R becomes Q^T.
    for (int k = 0; k < 9; ++k) {
      EXPECT_NEAR(main["segments"][0]["rotation"][k].get<double>(), tr(c.main)[k], 1e-8) << k;
      EXPECT_NEAR(small["segments"][0]["rotation"][k].get<double>(), tr(c.small)[k], 1e-8) << k;
    }
    const std::vector<Mol> m = mols(s);
    ASSERT_EQ(m.size(), 2u);
    const auto a = seen(main, m[0].atom(1)), b = seen(small, m[1].atom(4));
    const double d = std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
    char expect[48];
    std::snprintf(expect, sizeof expect, "DISTANCE = %.3f ANGSTROMS", d);
    EXPECT_EQ(shown_distance(s), expect);
    if (untouched < 0) {
      untouched = d;
    } else if (c.main != kI || c.small != kI) {
      EXPECT_GT(std::fabs(d - untouched), 0.05);  // the turn was seen
    }
  }
}

TEST(Views, EachWindowKeepsItsOwnZoomWithinItsBoundsAndTheViewStays) {
  struct Case {
    const char* lines;
    double main, small;
  };
  const Case cases[] = {
      {"", 1, 1},
      {"zoom main 2\n", 2, 1},
      {"zoom main 2\nzoom main 0.25\n", 0.5, 1},
      {"zoom small 1.5\nzoom small 1.5\n", 1, 2.25},
      {"zoom small 1000\n", 1, 64},
      {"zoom main 0.0001\n", 1.0 / 64, 1},
      {"zoom main 1000\nzoom main 0.5\n", 32, 1},  // the bound, not the product, goes on
  };
  const std::string frag = source_dir() + "/data/fragments";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    ScriptRun s = run_script("load " + frag + "/BENZENE.FRG main\n" + c.lines +
                             "dump view main\ndump view small\n");
    ASSERT_EQ(s.status, 0) << s.stderr_text;
    EXPECT_DOUBLE_EQ(view_of(s, "main")["zoom"].get<double>(), c.main);
    EXPECT_DOUBLE_EQ(view_of(s, "small")["zoom"].get<double>(), c.small);
    const json main = view_of(s, "main");
    const json& rot = main["segments"].at(0)["rotation"];
    for (int k = 0; k < 9; ++k) EXPECT_EQ(rot[k].get<double>(), kI[k]) << k;
  }
}

TEST(Views, FaultyViewLinesAreScriptErrorsSayingWhatIsExpected) {
  struct Case {
    const char* line;
    const char* message;
  };
  const Case cases[] = {
      {"turn main q 90", "expected: turn main|small x|y|z DEGREES"},
      {"turn big x 90", "expected: turn main|small x|y|z DEGREES"},
      {"turn main x", "expected: turn main|small x|y|z DEGREES"},
      {"turn main x ninety", "expected: turn main|small x|y|z DEGREES"},
      {"turn main x 90 90", "expected: turn main|small x|y|z DEGREES"},
      {"turn", "expected: turn main|small x|y|z DEGREES"},
      {"zoom main 0", "expected: zoom main|small FACTOR"},
      {"zoom main -2", "expected: zoom main|small FACTOR"},
      {"zoom small", "expected: zoom main|small FACTOR"},
      {"zoom main inf", "expected: zoom main|small FACTOR"},
      {"dump view", "expected: dump view main|small"},
      {"dump view big", "expected: dump view main|small"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ScriptRun s = run_script(std::string(c.line) + "\n");
    EXPECT_EQ(s.status, 2);
    const auto errors = s.of("error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_THAT(errors[0]["message"].get<std::string>(), HasSubstr(c.message));
  }
}

}  // namespace
}  // namespace molwb::testing

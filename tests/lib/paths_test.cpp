// Paths and file lookup on a temporary directory tree mapped as drives C: and D:.
#include "lib/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lib/host_requests.h"
#include "lib/runtime.h"
#include "tests/support/files.h"
#include "tests/support/host_fixture.h"

namespace fs = std::filesystem;

namespace {

// Each test gets a fresh host tree under scratch_, with c_ standing for drive C: and d_ for D:.
// The host file system must tell case apart, because Case and CASE, and a.frg and A.FRG, have to
// exist side by side.
class PathsTest : public molwb::testing::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    // The working directory belongs to the whole process, so it is kept here and put back in
    // TearDown, before scratch_ is destroyed.
    saved_cwd_ = fs::current_path();
    ASSERT_FALSE(root_.empty());
    c_ = root_ / "c";
    d_ = root_ / "d";
    for (const char* dir : {"MOL/CRY", "MOL/EMPTY", "Data/Sub", "Case", "CASE", "DUP"})
      fs::create_directories(c_ / dir);
    fs::create_directories(d_ / "FRAG");
    // A.CRY, LONGNAME.CRY, B.FRG, quartz.cry and README fit a DOS name of up to eight letters plus
    // an extension of up to three. The others each break one rule: toolongname has eleven letters,
    // and .CRYX has four after the dot.
    for (const char* f : {"A.CRY", "LONGNAME.CRY", "B.FRG", "quartz.cry", "toolongname.cry",
                          "two.dots.cry", "has space.cry", "X.CRYX", "README"})
      touch(c_ / "MOL/CRY" / f);
    fs::create_directories(c_ / "MOL/CRY/SUB.CRY");  // a directory is no file
    touch(c_ / "DUP/a.frg");
    touch(c_ / "DUP/A.FRG");
    touch(d_ / "FRAG/BENZENE.FRG");
    // This must come before dos_reset, which derives the current drive and directory from the
    // working directory. Starting in c_ is what makes each test begin at C:\.
    fs::current_path(c_);
    dos_reset(("C=" + c_.string() + ";D=" + d_.string()).c_str());
    transcript->clear_kept();
  }
  void TearDown() override {
    // The directory is restored first so that dos_reset, called without a mapping, rebuilds the
    // drives from the original working directory and not from the scratch tree.
    fs::current_path(saved_cwd_);
    dos_reset();
    HostFixture::TearDown();
  }

  // Creates the file or empties an existing one, then writes the text. The temporary stream closes
  // at the end of the statement, so the content is on disk when the call returns. The parent
  // directory must already exist.
  static void touch(const fs::path& p, const std::string& text = "") { std::ofstream(p) << text; }

  static std::string path() {
    char buf[kDosPathMax];
    // EXPECT is used because ASSERT returns without a value and would not compile in a function
    // that returns a string.
    EXPECT_EQ(UTL_GET_PATH(buf), 0);
    return buf;
  }

  // Texts of request 8 and pauses since the last call, as "(x,y) text" and "pause".
  std::vector<std::string> take_shown() {
    std::vector<std::string> out;
    for (const auto& r : transcript->kept()) {
      // Records without an "ev" field read as an empty string and are passed over, as is any event
      // other than text and pause.
      std::string ev = r.value("ev", "");
      if (ev == "text")
        out.push_back("(" + std::to_string(r["x"].get<int>()) + "," +
                      std::to_string(r["y"].get<int>()) + ") " + r["text"].get<std::string>());
      else if (ev == "pause")
        out.push_back("pause");
    }
    // Emptying the transcript makes each call return only what was shown since the one before.
    transcript->clear_kept();
    return out;
  }

  // The list is an array of fixed slots: entry i starts at byte i * kNameEntryBytes and ends at
  // its own NUL. A count of zero or less gives an empty vector.
  static std::vector<std::string> names(const char* list, int n) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.emplace_back(list + kNameEntryBytes * i);
    return out;
  }

  // Members are initialised in the order they are declared, so scratch_ has to stand before root_,
  // whose initialiser calls scratch_.path().
  molwb::testing::ScratchDir scratch_{"paths"};
  fs::path saved_cwd_, root_ = scratch_.path(), c_, d_;
};

const std::vector<std::string> kSettingNotice = {"(5,16) *** ERROR SETTING PATH ***", "pause"};

TEST_F(PathsTest, PathStringNamesDriveAndDirectoryInTheHostsSpelling) {
  EXPECT_EQ(path(), "C:\\");
  // A row holds the path given, the text UTL_GET_PATH must then return, and the host directory the
  // process must be in.
  struct Case {
    const char* set;
    const char* reads;
    fs::path cwd;
  } cases[] = {
      {"C:\\MOL\\CRY", "C:\\MOL\\CRY", c_ / "MOL/CRY"},
      {"c:/mol/cry", "C:\\MOL\\CRY", c_ / "MOL/CRY"},  // either separator, any case
      {"C:\\MOL/EMPTY\\", "C:\\MOL\\EMPTY", c_ / "MOL/EMPTY"},
      {"\\DATA\\SUB", "C:\\Data\\Sub", c_ / "Data/Sub"},
      {"..", "C:\\Data", c_ / "Data"},
      {"C:\\Case", "C:\\Case", c_ / "Case"},  // an exact match wins over CASE
      {"C:\\CASE", "C:\\CASE", c_ / "CASE"},
      {"d:\\frag", "D:\\FRAG", d_ / "FRAG"},
      {"C:\\", "C:\\", c_},
  };
  // The rows depend on their order, as each starts where the last one ended: ".." gives C:\Data
  // only because the row before it moved to C:\Data\Sub.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.set);
    EXPECT_EQ(UTL_SET_PATH(k.set), 0);
    EXPECT_EQ(path(), k.reads);
    EXPECT_EQ(fs::current_path(), k.cwd);  // files open by relative name where listed
  }
  EXPECT_TRUE(take_shown().empty());
}

TEST_F(PathsTest, EachDriveKeepsItsOwnDirectory) {
  // D: is set first and C: second, so C: is the current drive when the bare "CRY" is resolved,
  // giving C:\MOL\CRY.
  ASSERT_EQ(UTL_SET_PATH("D:\\FRAG"), 0);
  ASSERT_EQ(UTL_SET_PATH("C:\\MOL"), 0);
  // Without a drive letter only the current drive's directory changes.
  ASSERT_EQ(UTL_SET_PATH("CRY"), 0);
  EXPECT_EQ(path(), "C:\\MOL\\CRY");
  char dir[kDosPathMax];
  // This call counts drives from A as 1, so 4 is D:. The directory comes back without a drive
  // letter or leading backslash, and D: still holds FRAG although C: has moved twice since.
  ASSERT_EQ(dos_get_dir(4, dir, sizeof dir), 0);
  EXPECT_STREQ(dir, "FRAG");
  // Selecting a drive returns to that drive's directory.
  ASSERT_EQ(UTL_SET_PATH("D:."), 0);
  EXPECT_EQ(path(), "D:\\FRAG");
  EXPECT_EQ(fs::current_path(), d_ / "FRAG");
}

TEST_F(PathsTest, RefusedDriveLettersChangeNothingAndShowNothing) {
  ASSERT_EQ(UTL_SET_PATH("C:\\MOL"), 0);
  for (const char* p : {"I:\\DATA", "z:\\", "1:\\MOL"}) {
    SCOPED_TRACE(p);
    EXPECT_EQ(UTL_SET_PATH(p), -1);
    EXPECT_EQ(UTL_CHECK_PATH(p), -1);
  }
  EXPECT_EQ(path(), "C:\\MOL");
  EXPECT_TRUE(take_shown().empty());
}

TEST_F(PathsTest, FailedChangeShowsTheNoticeAndLeavesTheDirectory) {
  ASSERT_EQ(UTL_SET_PATH("C:\\MOL"), 0);
  take_shown();
  // Missing, a file, above the root, empty: each is refused as DOS refuses it.
  for (const char* p : {"C:\\NOPE", "CRY\\A.CRY", "C:\\..", "", "\\MOL\\CRY\\NOPE\\X"}) {
    SCOPED_TRACE(p);
    EXPECT_EQ(UTL_SET_PATH(p), DOS_ERR_PATH_NOT_FOUND);
    EXPECT_EQ(take_shown(), kSettingNotice);
    EXPECT_EQ(path(), "C:\\MOL");
    EXPECT_EQ(fs::current_path(), c_ / "MOL");
  }
  // A drive A to H without a directory behind it.
  EXPECT_EQ(UTL_SET_PATH("E:\\X"), DOS_ERR_INVALID_DRIVE);
  EXPECT_EQ(take_shown(), kSettingNotice);
  EXPECT_EQ(path(), "C:\\MOL");
  // The drive selected before the change stays selected, as in DOS.
  EXPECT_EQ(UTL_SET_PATH("D:\\NOPE"), DOS_ERR_PATH_NOT_FOUND);
  EXPECT_EQ(path(), "D:\\");
}

TEST_F(PathsTest, CheckPathRestoresThePreviousDirectory) {
  ASSERT_EQ(UTL_SET_PATH("C:\\MOL"), 0);
  take_shown();
  EXPECT_EQ(UTL_CHECK_PATH("D:\\FRAG"), 0);
  EXPECT_EQ(path(), "C:\\MOL");
  EXPECT_TRUE(take_shown().empty());

  // A failed check also returns to the old drive, where a failed UTL_SET_PATH would have stayed on
  // D:. Only the setting notice appears, as the way back succeeds.
  EXPECT_NE(UTL_CHECK_PATH("D:\\NOPE"), 0);
  EXPECT_EQ(take_shown(), kSettingNotice);
  EXPECT_EQ(path(), "C:\\MOL");
  EXPECT_EQ(fs::current_path(), c_ / "MOL");
}

TEST_F(PathsTest, CheckPathTellsWhenThePreviousDirectoryIsGone) {
  fs::create_directories(c_ / "GONE");
  ASSERT_EQ(UTL_SET_PATH("C:\\GONE"), 0);
  // The directory is removed while it is the current one, which POSIX systems allow, so the check
  // has nowhere to return to.
  fs::remove(c_ / "GONE");
  take_shown();
  // The result speaks only for the path asked about, so it is 0 even though the return fails; that
  // failure shows in the notices alone. C:\MOL itself was reached, so the setting notice comes
  // from the attempt to go back.
  EXPECT_EQ(UTL_CHECK_PATH("C:\\MOL"), 0);
  std::vector<std::string> expected = kSettingNotice;
  expected.push_back("(5,16) *** ERROR RESTORING PATH ***");
  expected.push_back("pause");
  EXPECT_EQ(take_shown(), expected);
}

TEST_F(PathsTest, PathsLongerThanDosAllowedAreHeldWhole) {
  std::string dos = "C:";
  fs::path host = c_;
  // Each level adds a backslash and 17 characters, so eight levels and "C:" make 2 + 8 * 18 = 146
  // characters.
  for (int i = 0; i < 8; ++i) {
    std::string part = "DIRECTORY_LEVEL_" + std::to_string(i);
    dos += "\\" + part;
    host /= part;
  }
  fs::create_directories(host);
  ASSERT_GT(dos.size(), 64u);
  ASSERT_EQ(UTL_SET_PATH(dos.c_str()), 0);
  EXPECT_EQ(path(), dos);
  // The check has to hold all 146 characters of the old path while it visits C:\MOL, or it could
  // not return.
  EXPECT_EQ(UTL_CHECK_PATH("C:\\MOL"), 0);
  EXPECT_EQ(path(), dos);
  // A buffer too small for the path yields an error code, not a shortened path.
  char small[64];
  EXPECT_EQ(UTL_GET_PATH(small, sizeof small), DOS_ERR_BUFFER_OVERFLOW);
}

TEST_F(PathsTest, ListsRegularFilesThatFitDosNamesInNameOrder) {
  ASSERT_EQ(UTL_SET_PATH("C:\\MOL\\CRY"), 0);
  char list[20 * kNameEntryBytes];
  std::int16_t n = FIND_FILE_EXT(".CRY", list, 20);
  // Lower-case names are upper-cased; too long, two dots, blanks, directories are out.
  EXPECT_EQ(names(list, n), (std::vector<std::string>{"A.CRY", "LONGNAME.CRY", "QUARTZ.CRY"}));
  EXPECT_EQ(FIND_FILE_EXT(".cry", list, 20), 3);
  EXPECT_EQ(FIND_FILE_EXT(".FRG", list, 20), 1);
  EXPECT_STREQ(list, "B.FRG");
  // A name without an extension is listed with its dot.
  n = UTL_DIR_SEARCH("????????.???", list, 20);
  EXPECT_EQ(names(list, n),
            (std::vector<std::string>{"A.CRY", "B.FRG", "LONGNAME.CRY", "QUARTZ.CRY", "README."}));
  // '?' also stands for the padding blank; a fixed name part must match exactly.
  EXPECT_EQ(UTL_DIR_SEARCH("?.CRY", list, 20), 1);
  // The pattern is compared with the upper-cased name, so this finds quartz.cry.
  EXPECT_EQ(UTL_DIR_SEARCH("QUARTZ.CRY", list, 20), 1);
  EXPECT_EQ(UTL_DIR_SEARCH("QUARTZ.FRG", list, 20), 0);
  // Finding no match, as in the call above, is a count of 0 and not an error.
  EXPECT_EQ(UTL_ERROR_PENDING(), 0);
}

TEST_F(PathsTest, NamesThatDifferOnlyByCaseAreListedOnce) {
  ASSERT_EQ(UTL_SET_PATH("C:\\DUP"), 0);
  char list[4 * kNameEntryBytes];
  // Both a.frg and A.FRG become A.FRG once upper-cased, and the second is dropped.
  EXPECT_EQ(FIND_FILE_EXT(".FRG", list, 4), 1);
  EXPECT_STREQ(list, "A.FRG");
}

TEST_F(PathsTest, TheMaximumCountBoundsTheList) {
  ASSERT_EQ(UTL_SET_PATH("C:\\MOL\\CRY"), 0);
  char list[3 * kNameEntryBytes + 1];
  // A marker in the first byte of the second slot would be overwritten if the limit of one entry
  // were passed.
  list[kNameEntryBytes] = 'x';
  EXPECT_EQ(FIND_FILE_EXT(".CRY", list, 1), 1);
  EXPECT_STREQ(list, "A.CRY");
  EXPECT_EQ(list[kNameEntryBytes], 'x');  // nothing stored beyond the first entry
  // The marker moves to the first byte to show that a limit of zero or below stores nothing, not
  // even a terminator.
  list[0] = 'x';
  EXPECT_EQ(FIND_FILE_EXT(".CRY", list, 0), 0);
  EXPECT_EQ(FIND_FILE_EXT(".CRY", list, -5), 0);
  EXPECT_EQ(list[0], 'x');
}

TEST_F(PathsTest, ListedNamesOpenWhateverTheirCaseOnDisk) {
  touch(c_ / "MOL/CRY/quartz.cry", "4.913 4.913 5.405 90 90 120\n");
  ASSERT_EQ(UTL_SET_PATH("C:\\MOL\\CRY"), 0);
  char list[10 * kNameEntryBytes];
  ASSERT_EQ(FIND_FILE_EXT(".CRY", list, 10), 3);
  // Name order puts QUARTZ.CRY third, hence slot 2. The file on disk is quartz.cry, so the open
  // must ignore case; reading 4.913 proves that the right file was found.
  std::FILE* f = dos_fopen(list + 2 * kNameEntryBytes, "r");  // QUARTZ.CRY
  ASSERT_NE(f, nullptr);
  float a = 0;
  EXPECT_EQ(std::fscanf(f, "%f", &a), 1);
  EXPECT_FLOAT_EQ(a, 4.913f);
  std::fclose(f);
  // The dot that listing adds to README must not stop it from opening. The second name starts at
  // the root of the current drive and differs in case at every level.
  for (const char* name : {"README.", "\\mol\\cry\\readme"}) {
    SCOPED_TRACE(name);
    std::FILE* g = dos_fopen(name, "r");
    EXPECT_NE(g, nullptr);
    if (g) std::fclose(g);
  }
  EXPECT_EQ(dos_fopen("NOPE.CRY", "r"), nullptr);
}

TEST_F(PathsTest, BadExtensionsListNothing) {
  char list[kNameEntryBytes];
  // An empty extension gives 0 quietly, whereas the overlong one below also signals an error.
  EXPECT_EQ(FIND_FILE_EXT("", list, 1), 0);
  EXPECT_EQ(UTL_ERROR_PENDING(), 0);

  EXPECT_EQ(FIND_FILE_EXT(".ABCDEFGHIJKL", list, 1), 0);
  EXPECT_EQ(UTL_ERROR_CODE(), ERR_FILE_NOT_FOUND);
  std::int16_t lib, fac, sev, code;
  UTL_ERROR_GET(&lib, &fac, &sev, &code);
  EXPECT_EQ(fac, FAC_EFILE);
  EXPECT_EQ(sev, SEV_F);
  EXPECT_STREQ(utl_error_trace_name(0), "FIND_FILE_EXT");
  // The pending error is cleared so that the next call starts with none, which is the condition
  // the last case needs.
  UTL_ERROR_CLEAR();

  // A newline in the extension: the trace is added to an error nobody signalled.
  EXPECT_EQ(FIND_FILE_EXT(".CR\n", list, 1), 0);
  EXPECT_EQ(UTL_ERROR_CODE(), ERR_MISHANDLED_ERROR);
  EXPECT_STREQ(utl_error_trace_name(1), "FIND_FILE_EXT");
}

TEST_F(PathsTest, FileMenuListsTheDataDirectoryAndReturnsToTheStart) {
  std::snprintf(data_path, sizeof data_path, "C:\\MOL\\CRY");
  std::snprintf(start_path, sizeof start_path, "D:\\FRAG");
  ASSERT_EQ(UTL_SET_PATH(start_path), 0);
  std::int16_t count = -1;
  std::int16_t menu = bld_file_menu(".CRY", &count, 90);
  ASSERT_NE(menu, 0);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(path(), "D:\\FRAG");
  const molwb::HostMenu* shown = core->menus().shown();
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->handle, menu);
  std::vector<std::string> texts;
  for (const auto& item : shown->items) {
    texts.push_back(item.text);
    EXPECT_EQ(item.color, 11);
    EXPECT_EQ(item.help, "MOLS.HLP");
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"A", "LONGNAME", "QUARTZ"}));
  // Item k stands for entry k - 1 of the module's name list.
  EXPECT_STREQ(file_menu_names + 2 * kNameEntryBytes, "QUARTZ.CRY");
  EXPECT_EQ(HOST_MENU_RELEASE(menu, 0), 0);
}

TEST_F(PathsTest, FileMenuOfNothingIsAnEmptyMenu) {
  std::snprintf(start_path, sizeof start_path, "C:\\");
  for (const char* data : {"C:\\MOL\\EMPTY", "C:\\NOPE"}) {
    SCOPED_TRACE(data);
    std::snprintf(data_path, sizeof data_path, "%s", data);
    std::int16_t count = -1;
    std::int16_t menu = bld_file_menu(".CRY", &count, 90);
    ASSERT_NE(menu, 0);
    EXPECT_EQ(count, 0);  // a bad data path does not list the start directory instead
    ASSERT_NE(core->menus().shown(), nullptr);
    EXPECT_TRUE(core->menus().shown()->items.empty());
    EXPECT_EQ(path(), "C:\\");
  }
}

TEST_F(PathsTest, FileMenuFailuresAreTraced) {
  std::snprintf(data_path, sizeof data_path, "C:\\MOL\\CRY");
  std::snprintf(start_path, sizeof start_path, "C:\\");
  std::int16_t count = 0;
  EXPECT_EQ(bld_file_menu(".ABCDEFGHIJKLM", &count, 90), 0);
  EXPECT_EQ(UTL_ERROR_CODE(), ERR_FILE_NOT_FOUND);
  EXPECT_STREQ(utl_error_trace_name(1), "bld_file_menu");
  EXPECT_EQ(core->menus().shown(), nullptr);
  UTL_ERROR_CLEAR();

  // No host memory left for a menu.
  while (HOST_ALLOC(4000)) {
  }
  while (HOST_ALLOC(16)) {
  }
  EXPECT_EQ(bld_file_menu(".CRY", &count, 90), 0);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(UTL_ERROR_CODE(), ERR_NOT_IMPLEM);
  EXPECT_STREQ(utl_error_trace_name(0), "bld_file_menu> error = 14  line = 1");
}

TEST(DriveMapping, DefaultsToTheRootAsDriveC) {
  // With the variable gone, dos_reset falls back to its default, so /a/b on the host reads C:\a\b.
  unsetenv("MOLWB_DRIVES");
  dos_reset();
  std::string cwd = fs::current_path().string();
  std::string expected = "C:" + cwd;
  for (char& ch : expected)
    if (ch == '/') ch = '\\';
  char buf[kDosPathMax];
  ASSERT_EQ(UTL_GET_PATH(buf), 0);
  EXPECT_EQ(buf, expected);
  EXPECT_EQ(dos_change_dir("D:\\"), DOS_ERR_INVALID_DRIVE);
}

TEST(DriveMapping, ReadsTheHostsEnvironmentAndPicksTheDeepestDrive) {
  const molwb::testing::ScratchDir scratch("drives");
  const fs::path& root = scratch.path();
  ASSERT_FALSE(root.empty());
  molwb::testing::InDirectory back(fs::current_path());
  fs::create_directories(root / "inner/deep");
  fs::current_path(root / "inner/deep");
  // The mapping mixes good and bad entries: a lower-case letter that is accepted, Q, which lies
  // past H and is ignored, and E with a missing directory.
  std::string mapping = "C=" + root.string() + ";h=" + (root / "inner").string() +
                        ";Q=/;E=" + (root / "missing").string();
  setenv("MOLWB_DRIVES", mapping.c_str(), 1);
  dos_reset();
  char buf[kDosPathMax];
  EXPECT_EQ(UTL_GET_PATH(buf), 0);
  // The working directory lies in both drives, as C:\inner\deep and as H:\deep; H: wins because
  // its root is deeper.
  EXPECT_STREQ(buf, "H:\\deep");
  EXPECT_EQ(dos_change_dir("E:\\"), DOS_ERR_INVALID_DRIVE);  // its directory is missing
  EXPECT_EQ(dos_change_dir("C:\\inner"), 0);
  // Here drives count from A as 0, so 2 is C:, unlike dos_get_dir, where D: is 4. Selecting C:
  // takes the process to the directory just set for it.
  dos_select_drive(2);
  EXPECT_EQ(fs::current_path(), root / "inner");

  // A working directory outside every drive: the lowest drive, at its root.
  fs::current_path("/");
  dos_reset();
  EXPECT_EQ(UTL_GET_PATH(buf), 0);
  EXPECT_STREQ(buf, "C:\\");

  // The variable and the drive table outlive the test, so both are reset for whatever runs next in
  // this process.
  unsetenv("MOLWB_DRIVES");
  dos_reset();
}

}  // namespace

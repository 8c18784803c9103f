// The request checks of `molwb serve`: token, Host header and file paths that must
// not lead out of the folder they are served from.
#include "host/web/request_checks.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "support/files.h"

namespace fs = std::filesystem;
using molwb::web::loopback_host;
using molwb::web::random_token;
using molwb::web::resolve_under;
using molwb::web::token_matches;

TEST(RequestChecks, TokensAre128RandomBitsInHex) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    const std::string t = random_token();
    ASSERT_EQ(t.size(), 32u);
    EXPECT_EQ(t.find_first_not_of("0123456789abcdef"), std::string::npos);
    seen.insert(t);
  }
  EXPECT_EQ(seen.size(), 20u);
}

TEST(RequestChecks, OnlyTheWholeTokenMatches) {
  const std::string t = "0123456789abcdef0123456789abcdef";
  EXPECT_TRUE(token_matches(t, t));
  EXPECT_FALSE(token_matches("", t));
  EXPECT_FALSE(token_matches(t.substr(0, 31), t));
  EXPECT_FALSE(token_matches(t + "0", t));
  EXPECT_FALSE(token_matches("1123456789abcdef0123456789abcdef", t));
  EXPECT_FALSE(token_matches("0123456789ABCDEF0123456789ABCDEF", t));
  EXPECT_FALSE(token_matches("", ""));  // a host without a token lets nobody in
}

TEST(RequestChecks, HostMustNameTheLoopbackAddressAndOurPort) {
  const struct {
    const char* host;
    bool ok;
  } cases[] = {
      {"127.0.0.1:8080", true},
      {"localhost:8080", true},
      {"LocalHost:8080", true},
      {"127.0.0.1", false},
      {"localhost", false},
      {"127.0.0.1:80", false},
      {"127.0.0.1:18080", false},
      {"127.0.0.1:8080x", false},
      {"evil.example:8080", false},
      {"localhost.evil:8080", false},
      {"127.0.0.2:8080", false},
      {"[::1]:8080", false},
      {"", false},
      {":8080", false},
  };
  for (const auto& c : cases) EXPECT_EQ(loopback_host(c.host, 8080), c.ok) << c.host;
}

class ResolveUnder : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(top.empty());
    scratch.write("data/CANCEL.HLP", "help\n");
    scratch.write("data/fragments/BENZENE.FRG", "benzene\n");
    scratch.write("SECRET.TXT", "secret\n");
    fs::create_symlink(top / "SECRET.TXT", root / "LEAK.HLP");
    fs::create_symlink(root / "CANCEL.HLP", root / "ALIAS.HLP");
  }
  molwb::testing::ScratchDir scratch{"resolve"};
  fs::path top = scratch.path(), root = top / "data";
};

TEST_F(ResolveUnder, FilesInsideResolveAndCaseFoldsOnlyWhenAsked) {
  EXPECT_EQ(resolve_under(root, "CANCEL.HLP", false), fs::canonical(root / "CANCEL.HLP"));
  EXPECT_EQ(resolve_under(root, "fragments/BENZENE.FRG", false),
            fs::canonical(root / "fragments/BENZENE.FRG"));
  EXPECT_EQ(resolve_under(root, "cancel.hlp", true), fs::canonical(root / "CANCEL.HLP"));
  EXPECT_EQ(resolve_under(root, "fragments/benzene.frg", true),
            fs::canonical(root / "fragments/BENZENE.FRG"));
  EXPECT_FALSE(resolve_under(root, "cancel.hlp", false));
  // A link that stays inside the folder is as good as its target.
  EXPECT_EQ(resolve_under(root, "ALIAS.HLP", false), fs::canonical(root / "CANCEL.HLP"));
}

TEST_F(ResolveUnder, NothingOutsideTheFolderNorAnythingButAFile) {
  const char* refused[] = {"../SECRET.TXT",
                           "fragments/../../SECRET.TXT",
                           "LEAK.HLP",
                           "leak.hlp",
                           "/etc/passwd",
                           "//etc/passwd",
                           "..",
                           ".",
                           "fragments",
                           "fragments/",
                           "NOSUCH.HLP",
                           "..\\SECRET.TXT",
                           ""};
  for (const char* rel : refused) {
    EXPECT_FALSE(resolve_under(root, rel, false)) << rel;
    EXPECT_FALSE(resolve_under(root, rel, true)) << rel;
  }
  EXPECT_FALSE(resolve_under(root, std::string_view("CANCEL.HLP\0x", 12), false));
  // A sibling folder whose name starts like ours is outside it too.
  fs::create_directories(top / "data2");
  std::ofstream(top / "data2" / "X.HLP") << "x\n";
  EXPECT_FALSE(resolve_under(root, "../data2/X.HLP", false));
}

TEST(RequestChecks, OnlyThePagesOwnOriginMayPost) {
  using molwb::web::page_origin;
  const struct {
    const char* origin;
    bool ok;
  } cases[] = {
      {"http://127.0.0.1:8080", true},
      {"http://localhost:8080", true},
      {"HTTP://LocalHost:8080", true},
      {"https://127.0.0.1:8080", false},
      {"http://127.0.0.1:8081", false},
      {"http://127.0.0.1", false},
      {"http://evil.example:8080", false},
      {"http://127.0.0.1:8080/", false},
      {"null", false},
      {"", false},
      {"http://", false},
      {"127.0.0.1:8080", false},
  };
  for (const auto& c : cases) EXPECT_EQ(page_origin(c.origin, 8080), c.ok) << c.origin;
}

TEST(RequestChecks, NestingIsCountedOutsideStrings) {
  using molwb::web::json_nesting_within;
  EXPECT_TRUE(json_nesting_within(R"({"do":"stop"})", 1));
  EXPECT_FALSE(json_nesting_within(R"({"do":[1]})", 1));
  EXPECT_TRUE(json_nesting_within(R"({"do":[1]})", 2));
  // Brackets inside strings, escaped quotes included, are text.
  EXPECT_TRUE(json_nesting_within(R"({"text":"[[[[\"[[[{{{"})", 1));
  EXPECT_TRUE(json_nesting_within(R"({"text":"\\"})", 1));
  EXPECT_FALSE(json_nesting_within(R"({"text":"\\",[[]})", 2));
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_FALSE(json_nesting_within(deep, 16));
  EXPECT_TRUE(json_nesting_within(deep, 100000));
}

TEST(RequestChecks, UploadNamesAreBaseNamesOfPlainCharacters) {
  using molwb::web::safe_upload_name;
  const struct {
    const char* given;
    const char* kept;
  } cases[] = {
      {"benzene.sdf", "benzene.sdf"},
      {"../../etc/passwd", "passwd"},
      {"C:\\Users\\me\\quartz.cif", "quartz.cif"},
      {"my molecule (2).mol2", "my_molecule__2_.mol2"},
      {".bashrc", "bashrc"},
      {"..", ""},
      {".", ""},
      {"", ""},
      {"dir/", ""},
      {"\xc3\xa9thanol.xyz", "__thanol.xyz"},
      {"a\nb.pdb", "a_b.pdb"},
      {"___", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(safe_upload_name(c.given), c.kept) << c.given;
  EXPECT_EQ(safe_upload_name(std::string(300, 'x') + ".sdf"), std::string(96, 'x') + ".sdf");
}

TEST(RequestChecks, MessagesForThePageLeaveOutTheServersFolders) {
  using molwb::web::without_server_folders;
  const std::vector<std::string> folders = {"/home/u/.local/state/molwb",
                                            "/home/u/.local/state/molwb/uploads/", "/srv/data"};
  const struct {
    const char* message;
    const char* shown;
  } cases[] = {
      {"/home/u/.local/state/molwb/uploads/bad.sdf: molecule 2 cannot be read",
       "bad.sdf: molecule 2 cannot be read"},
      {"cannot write /home/u/.local/state/molwb/session.mwm: no space",
       "cannot write session.mwm: no space"},
      {"no menu file /srv/data/menus/X.MNU", "no menu file menus/X.MNU"},
      {"cannot make the upload folder /srv/data",
       "cannot make the upload folder the server's folder"},
      // Another folder that only starts alike is the user's own.
      {"/srv/database/a.pdb: line 3", "/srv/database/a.pdb: line 3"},
      {"a.pdb: line 3 is longer than 65536 bytes", "a.pdb: line 3 is longer than 65536 bytes"},
  };
  for (const auto& c : cases) EXPECT_EQ(without_server_folders(c.message, folders), c.shown);
}

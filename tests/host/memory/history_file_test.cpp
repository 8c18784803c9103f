// The undo history kept beside a session file, through the real host core: a reopened
// session undoes and redoes the same steps by the same names; a history that does not
// check out (a changed byte, a file cut short or gone, a damaged control word, another
// session's file) is dropped with a notice and the molecules kept; a file of format
// version 1 opens with no history; a long history is rewritten as it goes and keeps
// its 100 steps.
#include "host/core/memory/history_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "host/core/host_core.h"
#include "host/core/memory/file_checks.h"
#include "host/core/memory/session_file.h"
#include "host/core/modules/in_process.h"
#include "host/core/views/dumps.h"
#include "lib/molstore.h"
#include "lib/runtime.h"
#include "support/script_run.h"

namespace molwb::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kArena = 4u << 20;

class History : public ::testing::Test {
 protected:
  void TearDown() override { g_comm = {}; }
  fs::path file() const { return dir / "work.ses"; }
  fs::path history(int k) const { return HistoryFile::path_of(file().string(), k); }

  std::unique_ptr<HostCore> open_core(const fs::path& session) {
    out.str("");
    HostOptions opts;
    opts.memory_bytes = kArena;
    opts.data_dir = source_dir() + "/data";
    opts.session_file = session.string();
    return std::make_unique<HostCore>(opts, transcript);
  }
  std::unique_ptr<HostCore> open_core() { return open_core(file()); }

  // A step: the copy taken, then a chain of n carbons made through the library, as a
  // module makes it.
  void make_chain(HostCore& core, int n) {
    ASSERT_TRUE(core.snapshot("chain " + std::to_string(n)));
    InProcessHost link(core);
    ASSERT_EQ(PC_GET_COMM_PTR(nullptr), 1);
    const std::int16_t id = PC_MOL_CREATE();
    for (int i = 0; i < n; ++i) {
      VEC3 at{1.54f * static_cast<float>(i), 0.0f, 0.0f};
      PC_APPEND_ATOM(id, 6, &at);
      if (i > 0)
        PC_APPEND_BOND(id, 1, static_cast<std::int16_t>(i), static_cast<std::int16_t>(i + 1));
    }
    UTL_ERROR_CLEAR();
  }
  // The molecules' atom counts, in the table's order.
  static std::vector<int> atoms_of(HostCore& core) {
    std::vector<int> out;
    const json mols = dump_mols(core);
    for (const json& m : mols["mols"]) out.push_back(m["natoms"].get<int>());
    return out;
  }
  std::vector<std::string> notices() const {
    std::vector<std::string> n;
    std::istringstream in(out.str());
    for (std::string line; std::getline(in, line);) {
      const json r = json::parse(line, nullptr, false);
      if (!r.is_discarded() && r.value("ev", "") == "error") n.push_back(r["message"]);
    }
    return n;
  }

  // Six steps (chains of 1 to 6 atoms), two of them undone: four molecules, the undo
  // stack's top "chain 4", the redo stack's "chain 5".
  void six_steps_two_undone() {
    auto core = open_core();
    for (int n = 1; n <= 6; ++n) make_chain(*core, n);
    ASSERT_TRUE(core->undo());
    ASSERT_TRUE(core->undo());
    ASSERT_EQ(atoms_of(*core), (std::vector<int>{1, 2, 3, 4}));
  }
  // Undoes to the start and redoes to the end, checking the molecules at each step.
  void walk_the_history(HostCore& core) {
    for (int top = 4; top >= 1; --top) {
      EXPECT_EQ(core.undo_name(), "chain " + std::to_string(top));
      ASSERT_TRUE(core.undo());
      EXPECT_EQ(static_cast<int>(atoms_of(core).size()), top - 1);
    }
    EXPECT_FALSE(core.undo());
    for (int n = 1; n <= 6; ++n) {
      EXPECT_EQ(core.redo_name(), "chain " + std::to_string(n));
      ASSERT_TRUE(core.redo());
      EXPECT_EQ(atoms_of(core).back(), n);
    }
    EXPECT_FALSE(core.redo());
  }

  ScratchDir dir{"history"};
  std::ostringstream out;
  Transcript transcript{&out};
};

TEST_F(History, AReopenedSessionUndoesAndRedoesTheSameStepsByName) {
  six_steps_two_undone();
  for (int reopen = 0; reopen < 2; ++reopen) {
    SCOPED_TRACE(reopen);
    auto core = open_core();
    EXPECT_TRUE(notices().empty()) << notices()[0];
    EXPECT_EQ(atoms_of(*core), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(core->undo_name(), "chain 4");
    EXPECT_EQ(core->redo_name(), "chain 5");
    if (reopen == 1) walk_the_history(*core);
  }
}

// Steps taken before a reopen, undone after it: the tables the host read before are
// the ones put back, and the next reopens free those, not blocks that hold molecules.
TEST_F(History, StepsUndonePastAReopenLeaveASessionThatReopensWhole) {
  six_steps_two_undone();
  {
    auto core = open_core();
    make_chain(*core, 7);
    for (int k = 0; k < 3; ++k) ASSERT_TRUE(core->undo());
    EXPECT_EQ(atoms_of(*core), (std::vector<int>{1, 2}));
  }
  for (int reopen = 0; reopen < 3; ++reopen) {
    SCOPED_TRACE(reopen);
    auto core = open_core();
    EXPECT_TRUE(notices().empty()) << notices()[0];
    EXPECT_EQ(atoms_of(*core), (std::vector<int>{1, 2}));
    EXPECT_GT(core->comm()->n_atom_types, 4);
    EXPECT_EQ(core->redo_name(), "chain 3");
    if (reopen == 2) {
      ASSERT_TRUE(core->redo());
      EXPECT_EQ(atoms_of(*core), (std::vector<int>{1, 2, 3}));
      make_chain(*core, 8);
      EXPECT_EQ(atoms_of(*core), (std::vector<int>{1, 2, 3, 8}));
    }
  }
}

// A host that went down in the middle of an undo, after its record was counted and
// before it was done with: the session opens as it was before the undo (the record
// holds that), whatever part of host memory and of the host's state had been put back,
// and undoes and redoes as before.
TEST_F(History, AHostDownInTheMiddleOfAnUndoOpensAsBeforeIt) {
  six_steps_two_undone();
  const std::string arena_file = SessionFile::arena_path_for(file().string());
  const std::string before = read_file(file()), before_arena = read_file(arena_file);
  {
    auto core = open_core();
    ASSERT_TRUE(core->undo());
  }
  const std::string after = read_file(file()), after_history = read_file(history(0));
  const std::string after_arena = read_file(arena_file);
  const std::uint64_t words = SessionFile::layout_for(kArena).control + 128;
  struct Case {
    const char* what;
    std::uint32_t arena_put_back;  // bytes of the arena past its first page
    bool state_saved;              // the journal and the host's state as after it
  };
  for (const Case c :
       {Case{"nothing put back", 0, false}, Case{"half the arena put back", kArena / 2, false},
        Case{"the arena and the state put back", kArena - 4096, true}}) {
    SCOPED_TRACE(c.what);
    std::string b = c.state_saved ? after : before, a = before_arena;
    std::memcpy(&a[4096], &after_arena[4096], c.arena_put_back);
    std::memcpy(&b[words], &after[words], 32);  // the history as the undo's record left it
    write_file(file(), b);
    write_file(arena_file, a);
    write_file(history(0), after_history);
    {
      molwb::SessionFile f(file().string(), kArena);
      const auto mark = f.history_mark();
      ASSERT_TRUE(mark && mark->file == 0);
      f.set_history_pending(mark->count);
    }
    for (int reopen = 0; reopen < 2; ++reopen) {
      auto core = open_core();
      EXPECT_TRUE(notices().empty()) << notices()[0];
      EXPECT_EQ(atoms_of(*core), (std::vector<int>{1, 2, 3, 4}));
      EXPECT_EQ(core->undo_name(), "chain 4");
      EXPECT_EQ(core->redo_name(), "chain 5");
      if (reopen == 1) walk_the_history(*core);
    }
  }
}

// What a test does to the files of a good session.
struct Damage {
  const char* what;
  void (*apply)(const fs::path& session, const fs::path& live_history);
  const char* expect;  // in the notice
};

void flip(const fs::path& p, std::uint64_t at) {
  std::string b = read_file(p);
  ASSERT_LT(at, b.size()) << p;
  b[at] = static_cast<char>(b[at] ^ 0x10);
  write_file(p, b);
}

const Damage kDamages[] = {
    {"a byte of a record's pages",
     [](const fs::path&, const fs::path& h) { flip(h, fs::file_size(h) / 2); }, "damaged record"},
    {"a byte of the first record's head",
     [](const fs::path&, const fs::path& h) { flip(h, HistoryFile::kFileHead + 9); },
     "damaged record"},
    {"a byte of the file's head", [](const fs::path&, const fs::path& h) { flip(h, 20); },
     "damaged head"},
    {"the file cut short",
     [](const fs::path&, const fs::path& h) { fs::resize_file(h, fs::file_size(h) * 2 / 3); },
     "cut short"},
    {"the file gone", [](const fs::path&, const fs::path& h) { fs::remove(h); }, "cannot be read"},
    {"the control page's record count",
     [](const fs::path& s, const fs::path&) {
       flip(s, SessionFile::layout_for(kArena).control + 128 + 16 + 2);
     },
     "control words"},
};

TEST_F(History, AHistoryThatDoesNotCheckOutIsDroppedAndTheMoleculesKept) {
  six_steps_two_undone();
  const std::string good = read_file(file());
  const std::string good_history = read_file(history(0));
  ASSERT_GT(good_history.size(), HistoryFile::kFileHead);
  for (const Damage& d : kDamages) {
    SCOPED_TRACE(d.what);
    write_file(file(), good);
    write_file(history(0), good_history);
    fs::remove(history(1));
    d.apply(file(), history(0));
    {
      auto core = open_core();
      EXPECT_EQ(atoms_of(*core), (std::vector<int>{1, 2, 3, 4}));
      EXPECT_FALSE(core->can_undo());
      EXPECT_FALSE(core->can_redo());
      const std::vector<std::string> n = notices();
      ASSERT_EQ(n.size(), 1u);
      EXPECT_NE(n[0].find("undo history"), std::string::npos) << n[0];
      EXPECT_NE(n[0].find(d.expect), std::string::npos) << n[0];
      EXPECT_NE(n[0].find("dropped"), std::string::npos) << n[0];
      // The new history is kept from here on.
      make_chain(*core, 7);
    }
    auto core = open_core();
    EXPECT_TRUE(notices().empty());
    EXPECT_EQ(core->undo_name(), "chain 7");
    ASSERT_TRUE(core->undo());
    EXPECT_EQ(atoms_of(*core), (std::vector<int>{1, 2, 3, 4}));
  }
}

TEST_F(History, AnotherSessionsHistoryIsNotTaken) {
  six_steps_two_undone();
  const fs::path other = dir / "other.ses";
  {
    auto core = open_core(other);
    for (int n = 1; n <= 6; ++n) make_chain(*core, n);
  }
  fs::copy_file(HistoryFile::path_of(other.string(), 0), history(0),
                fs::copy_options::overwrite_existing);
  auto core = open_core();
  EXPECT_EQ(atoms_of(*core), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_FALSE(core->can_redo());
  EXPECT_FALSE(core->can_undo());
  ASSERT_EQ(notices().size(), 1u);
  EXPECT_NE(notices()[0].find("not the one this session names"), std::string::npos);
}

// A file as a host of format version 1 left it: version 1 in the header and its copy,
// nothing past the copy in the control page.
TEST_F(History, AFileOfVersionOneOpensWithNoHistory) {
  six_steps_two_undone();
  const std::uint64_t control = SessionFile::layout_for(kArena).control;
  std::string b = read_file(file());
  for (std::uint64_t at : {std::uint64_t(0), control + 64}) {
    std::uint32_t version = 1;
    std::memcpy(&b[at + 8], &version, 4);
    const std::uint64_t check = file_checks::hash_bytes(&b[at], 32, 0x6d6f6c7762686472);
    std::memcpy(&b[at + 32], &check, 8);
  }
  std::memset(&b[control + 128], 0, 32);
  // A file of version 1 holds the arena's bytes itself, and no arena file beside it.
  const std::string arena_file = SessionFile::arena_path_for(file().string());
  const std::string arena = read_file(arena_file);
  ASSERT_EQ(arena.size(), kArena);
  std::memcpy(&b[4096], &arena[4096], kArena - 4096);
  fs::remove(arena_file);
  write_file(file(), b);
  {
    auto core = open_core();
    EXPECT_EQ(atoms_of(*core), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_FALSE(core->can_undo());
    EXPECT_TRUE(notices().empty()) << notices()[0];
    make_chain(*core, 7);
  }
  // Marked version 2, and its new history kept.
  std::uint32_t version = 0;
  std::memcpy(&version, read_file(file()).data() + 8, 4);
  EXPECT_EQ(version, 2u);
  auto core = open_core();
  EXPECT_EQ(core->undo_name(), "chain 7");
}

// 300 steps, with undos and redos among them: the history keeps the last 100 and its
// file is rewritten as records stop counting, so it stays near what the 100 need.
TEST_F(History, ALongHistoryIsRewrittenAndKeepsItsHundredSteps) {
  std::uint64_t largest = 0;
  {
    auto core = open_core();
    for (int n = 1; n <= 300; ++n) {
      make_chain(*core, 1 + n % 40);
      if (n % 7 == 0) {
        ASSERT_TRUE(core->undo());
        ASSERT_TRUE(core->undo());
        ASSERT_TRUE(core->redo());
        ASSERT_TRUE(core->redo());
      }
      for (int k = 0; k < 2; ++k)
        if (fs::exists(history(k)))
          largest = std::max<std::uint64_t>(largest, fs::file_size(history(k)));
    }
  }
  std::uint64_t generation = 0, live = 0;
  {
    molwb::SessionFile f(file().string(), kArena);
    const auto mark = f.history_mark();
    ASSERT_TRUE(mark);
    generation = mark->generation;
    live = fs::file_size(history(mark->file));
  }
  EXPECT_GT(generation, 1u) << "never rewritten";
  EXPECT_LE(largest, 3 * live) << largest << " bytes at most, " << live << " at the end";
  auto core = open_core();
  EXPECT_TRUE(notices().empty());
  EXPECT_EQ(atoms_of(*core).size(), 300u);
  for (int k = 0; k < 100; ++k) {
    EXPECT_EQ(core->undo_name(), "chain " + std::to_string(1 + (300 - k) % 40)) << k;
    ASSERT_TRUE(core->undo()) << k;
  }
  EXPECT_FALSE(core->undo());
  EXPECT_EQ(atoms_of(*core).size(), 200u);
}

}  // namespace
}  // namespace molwb::testing

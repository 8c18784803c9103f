// Host memory in a session file and its arena file: the block set and the arena survive
// a host that is killed, a file that is not sound (or an arena file missing or short) is
// refused and left as it was, a file of the previous version opens with its arena moved
// out, and undo puts host memory and the host's state back as they were before the last
// command.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/core/files/load.h"
#include "host/core/host_core.h"
#include "host/core/memory/host_memory.h"
#include "host/core/memory/mol_table.h"
#include "host/core/modules/in_process.h"
#include "host/core/requests/dispatcher.h"
#include "host/core/views/dumps.h"
#include "lib/display_records.h"
#include "lib/host_requests.h"
#include "lib/molstore.h"
#include "lib/runtime.h"
#include "support/request_block.h"
#include "support/script_run.h"

namespace molwb::testing {
namespace {

namespace fs = std::filesystem;

class SessionFile : public ::testing::Test {
 protected:
  void SetUp() override { dir = temp_dir("sessionfile"); }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
  fs::path file() const { return dir / "work.ses"; }
};

// Allocations and frees of a fixed random sequence; the block set as the host saw it.
std::map<std::uint32_t, std::uint32_t> churn(HostMemory& mem, int ops, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint32_t> held;
  for (int i = 0; i < ops; ++i) {
    if (held.empty() || rng() % 3 != 0) {
      std::uint32_t a = mem.alloc(16 + rng() % 200);
      if (a) {
        std::memset(mem.base() + a, static_cast<int>(a & 0xFF), 16);
        held.push_back(a);
      }
    } else {
      std::size_t k = rng() % held.size();
      EXPECT_TRUE(mem.free(held[k]));
      held.erase(held.begin() + static_cast<long>(k));
    }
  }
  return mem.blocks();
}

// A module's descriptor of the arena file cut short under the host (done here with a
// descriptor of its own): the host's next touch past the cut reads zeros instead of
// ending it, a write there lands, and the file has its length again.
TEST_F(SessionFile, AnArenaFileCutShortUnderTheHostGetsItsLengthBack) {
  constexpr std::uint32_t kArena = 1 << 20;
  HostMemory mem(kArena, file().string());
  const std::uint32_t high = mem.alloc(kArena / 2);
  ASSERT_NE(high, 0u);
  std::memset(mem.base() + high, 0x5A, kArena / 2);
  const std::string arena = mem.arena_path();
  {
    const int fd = ::open(arena.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, kArena / 4), 0);
    ::close(fd);
  }
  volatile std::uint8_t* far = mem.base() + kArena - 16;
  EXPECT_EQ(*far, 0);
  *far = 7;
  EXPECT_EQ(*far, 7);
  EXPECT_EQ(fs::file_size(arena), kArena);
  // Cut again and no touch: the host puts the length back by itself.
  {
    const int fd = ::open(arena.c_str(), O_RDWR);
    ASSERT_EQ(ftruncate(fd, kArena / 4), 0);
    ::close(fd);
  }
  mem.keep_length();
  EXPECT_EQ(fs::file_size(arena), kArena);
}

TEST_F(SessionFile, BlockSetAndContentsSurviveACleanCloseAndManyCompactions) {
  constexpr std::uint32_t kArena = 1 << 16;  // a journal of 4096 entries per area
  std::map<std::uint32_t, std::uint32_t> before;
  {
    HostMemory mem(kArena, file().string());
    EXPECT_TRUE(mem.persistent());
    EXPECT_FALSE(mem.reopened());
    before = churn(mem, 30000, 7);
    ASSERT_FALSE(before.empty());
  }
  HostMemory again(kArena, file().string());
  EXPECT_TRUE(again.reopened());
  EXPECT_EQ(again.blocks(), before);
  for (auto [a, n] : before) EXPECT_EQ(again.base()[a], a & 0xFF) << a;
  // The free runs are rebuilt too: a new block never overlaps a live one.
  std::uint32_t fresh = again.alloc(64);
  ASSERT_NE(fresh, 0u);
  for (auto [a, n] : before) EXPECT_TRUE(fresh + 64 <= a || fresh >= a + n);
}

TEST_F(SessionFile, AHostKilledAtAnyMomentLeavesASoundFile) {
  constexpr std::uint32_t kArena = 1 << 16;
  // The child churns until killed at a random moment, compactions included; whatever
  // it had done, the file must open, with every block it had been given still live.
  for (unsigned round = 0; round < 6; ++round) {
    fs::remove(file());
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    pid_t child = fork();
    if (child == 0) {
      close(pipefd[0]);
      HostMemory mem(kArena, file().string());
      std::mt19937 rng(round);
      std::vector<std::uint32_t> held;
      for (long i = 0;; ++i) {
        if (held.size() < 200 && (held.empty() || rng() % 2)) {
          if (std::uint32_t a = mem.alloc(16 + rng() % 64)) held.push_back(a);
        } else {
          std::size_t k = rng() % held.size();
          mem.free(held[k]);
          held.erase(held.begin() + static_cast<long>(k));
        }
        // The first 50 blocks it holds for good, and tells the parent so.
        if (i == 100000) {
          std::uint32_t keep[8];
          for (auto& k : keep) k = mem.alloc(100);
          if (write(pipefd[1], keep, sizeof keep) != sizeof keep) _exit(3);
        }
      }
    }
    close(pipefd[1]);
    std::uint32_t keep[8] = {};
    ASSERT_EQ(read(pipefd[0], keep, sizeof keep), static_cast<ssize_t>(sizeof keep));
    usleep(1000 * (round % 3));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(pipefd[0]);
    HostMemory mem(kArena, file().string());
    for (std::uint32_t k : keep) EXPECT_EQ(mem.block_size(k), 112u) << "round " << round;
  }
}

// What a test does to a good file, and the words that the refusal must carry.
struct Damage {
  const char* what;
  void (*apply)(std::string& bytes, const HostMemory::Layout& l);
  const char* expect;
};

const Damage kDamages[] = {
    {"truncated", [](std::string& b, const HostMemory::Layout&) { b.resize(b.size() / 2); },
     "truncated"},
    // The header and its copy in the control page: with one of them sound, the file opens.
    {"bad magic",
     [](std::string& b, const HostMemory::Layout& l) {
       b[0] = 'X';
       b[l.control + 64] = 'X';
     },
     "not a molwb session file"},
    {"header byte",
     [](std::string& b, const HostMemory::Layout& l) {
       b[13] ^= 0x01;
       b[l.control + 64 + 13] ^= 0x01;
     },
     "header"},
    {"journal entry byte",
     [](std::string& b, const HostMemory::Layout& l) { b[l.journal[0] + 8 * 2 + 3] ^= 0x10; },
     "journal"},
    {"journal check byte",
     [](std::string& b, const HostMemory::Layout& l) { b[l.journal[0] + 8 * 1 + 7] ^= 0x80; },
     "journal"},
    {"zeroed last entry",
     [](std::string& b, const HostMemory::Layout& l) {
       auto entry = [&](std::size_t k) {
         std::uint64_t e;
         std::memcpy(&e, &b[l.journal[0] + 8 * k], 8);
         return e;
       };
       std::size_t last = 0;
       while (entry(last + 1) != 0) ++last;
       std::memset(&b[l.journal[0] + 8 * last], 0, 8);
     },
     "journal"},
    {"byte past the journal's end",
     [](std::string& b, const HostMemory::Layout& l) { b[l.journal[0] + 8 * 1000] = 1; },
     "journal"},
    {"journal count",
     [](std::string& b, const HostMemory::Layout& l) { b[l.control + 8 + 2] ^= 0x01; },
     "control word"},
    {"host state byte",
     [](std::string& b, const HostMemory::Layout& l) {
       b[l.state[1] + 24 + 5] ^= 0x20;  // the slot saved last
     },
     "host state"},
};

TEST_F(SessionFile, AFileThatIsNotSoundIsRefusedAndLeftAsItWas) {
  constexpr std::uint32_t kArena = 1 << 16;
  const HostMemory::Layout l = HostMemory::layout_for(kArena);
  {
    HostMemory mem(kArena, file().string());
    churn(mem, 300, 3);
    mem.session()->save_state("{\"a host\": \"state record of some length\"}");
  }
  const std::string good = read_file(file());
  ASSERT_EQ(good.size(), l.file_size);
  for (const Damage& d : kDamages) {
    SCOPED_TRACE(d.what);
    std::string bad = good;
    d.apply(bad, l);
    fs::path copy = dir / "damaged.ses";
    write_file(copy, bad);
    try {
      HostMemory mem(kArena, copy.string());
      ADD_FAILURE() << "opened";
    } catch (const std::runtime_error& e) {
      std::string msg = e.what();
      EXPECT_NE(msg.find(copy.string()), std::string::npos) << msg;
      EXPECT_NE(msg.find(d.expect), std::string::npos) << msg;
    }
    EXPECT_TRUE(read_file(copy) == bad);
  }
  // The good file still opens.
  HostMemory mem(kArena, file().string());
  EXPECT_TRUE(mem.reopened());
}

// A file whose first page (the header) is damaged opens from the header's copy, with
// its blocks, and gets its header back.
TEST_F(SessionFile, AFileWhoseFirstPageWasWrittenOverOpensFromTheHeadersCopy) {
  constexpr std::uint32_t kArena = 1 << 16;
  std::uint32_t kept = 0;
  {
    HostMemory mem(kArena, file().string());
    kept = mem.alloc(100);
    mem.session()->save_state("{}");
  }
  const std::string good = read_file(file());
  for (const char* what : {"zeroed", "scribbled"}) {
    SCOPED_TRACE(what);
    std::string bad = good;
    for (std::size_t i = 0; i < 4096; ++i)
      bad[i] = what[0] == 'z' ? '\0' : static_cast<char>(i * 37 + 11);
    write_file(file(), bad);
    {
      HostMemory mem(kArena, file().string());
      EXPECT_TRUE(mem.reopened());
      EXPECT_EQ(mem.block_size(kept), 112u);
    }
    EXPECT_EQ(read_file(file()).substr(0, 40), good.substr(0, 40));
  }
}

// What a test does to the arena file of a good session, and the words its refusal carries.
struct ArenaDamage {
  const char* what;
  void (*apply)(const fs::path& arena);
  const char* expect;
};

const ArenaDamage kArenaDamages[] = {
    {"missing", [](const fs::path& a) { fs::remove(a); }, "is missing"},
    {"empty", [](const fs::path& a) { fs::resize_file(a, 0); }, "is truncated (0 bytes"},
    {"a page short", [](const fs::path& a) { fs::resize_file(a, fs::file_size(a) - 4096); },
     "is truncated"},
    {"a folder in its place",
     [](const fs::path& a) {
       fs::remove(a);
       fs::create_directory(a);
     },
     "not a regular file"},
};

TEST_F(SessionFile, AMissingOrShortArenaFileIsRefusedByNameAndBothFilesAreLeftAsTheyWere) {
  constexpr std::uint32_t kArena = 1 << 16;
  {
    HostMemory mem(kArena, file().string());
    EXPECT_EQ(mem.arena_path(), file().string() + ".arena");
    churn(mem, 300, 5);
    mem.session()->save_state("{}");
  }
  const std::string session = read_file(file());
  const std::string arena = read_file(file().string() + ".arena");
  ASSERT_EQ(arena.size(), kArena);
  for (const ArenaDamage& d : kArenaDamages) {
    SCOPED_TRACE(d.what);
    const fs::path copy = dir / "damaged.ses", copy_arena = dir / "damaged.ses.arena";
    fs::remove_all(copy_arena);
    write_file(copy, session);
    write_file(copy_arena, arena);
    d.apply(copy_arena);
    const bool was_file = fs::is_regular_file(copy_arena);
    const std::string damaged = was_file ? read_file(copy_arena) : "";
    try {
      HostMemory mem(kArena, copy.string());
      ADD_FAILURE() << "opened";
    } catch (const std::runtime_error& e) {
      const std::string msg = e.what();
      EXPECT_NE(msg.find(copy_arena.string()), std::string::npos) << msg;
      EXPECT_NE(msg.find(d.expect), std::string::npos) << msg;
      EXPECT_NE(msg.find("both were left as they are"), std::string::npos) << msg;
    }
    EXPECT_TRUE(read_file(copy) == session);
    EXPECT_EQ(fs::is_regular_file(copy_arena), was_file);
    if (was_file) {
      EXPECT_TRUE(read_file(copy_arena) == damaged);
    }
  }
}

// A module may write past the end of the arena file it was given: the session opens
// with its blocks and their bytes, and the arena file is cut back to the arena.
TEST_F(SessionFile, AnArenaFileWrittenPastItsEndOpensWholeAndIsCutBack) {
  constexpr std::uint32_t kArena = 1 << 16;
  std::map<std::uint32_t, std::uint32_t> before;
  {
    HostMemory mem(kArena, file().string());
    before = churn(mem, 2000, 11);
  }
  const fs::path arena = file().string() + ".arena";
  {
    std::ofstream out(arena, std::ios::binary | std::ios::app);
    out << std::string(3 << 20, '\x5A');
  }
  {
    HostMemory mem(kArena, file().string());
    EXPECT_EQ(mem.blocks(), before);
    for (auto [a, n] : before) EXPECT_EQ(mem.base()[a], a & 0xFF) << a;
  }
  EXPECT_EQ(fs::file_size(arena), kArena);
}

TEST_F(SessionFile, ASecondHostOnTheSameFileIsRefused) {
  HostMemory first(1 << 16, file().string());
  try {
    HostMemory second(1 << 16, file().string());
    ADD_FAILURE() << "opened twice";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("in use by another host"), std::string::npos);
  }
}

// ---------------------------------------------------------------- undo in the core

class CoreUndo : public SessionFile {
 protected:
  std::unique_ptr<HostCore> open_core() {
    HostOptions opts;
    opts.memory_bytes = 4u << 20;
    opts.data_dir = source_dir() + "/data";
    opts.session_file = file().string();
    return std::make_unique<HostCore>(opts, transcript);
  }
  // A two-atom molecule made through the library, as a module makes it.
  std::int16_t make_pair(HostCore& core) {
    InProcessHost link(core);
    EXPECT_EQ(PC_GET_COMM_PTR(nullptr), 1);
    std::int16_t id = PC_MOL_CREATE();
    VEC3 a{0.0f, 0.0f, 0.0f}, b{1.54f, 0.0f, 0.0f};
    PC_APPEND_ATOM(id, 6, &a);
    PC_APPEND_ATOM(id, 6, &b);
    PC_APPEND_BOND(id, 1, 1, 2);
    UTL_ERROR_CLEAR();
    return id;
  }
  void delete_mol(HostCore& core, std::int16_t id) {
    InProcessHost link(core);
    ASSERT_EQ(PC_GET_COMM_PTR(nullptr), 1);
    EXPECT_EQ(PC_MOL_DELETE(id), 1);
  }
  void TearDown() override {
    g_comm = {};
    SessionFile::TearDown();
  }
  Transcript transcript;
};

// ---------------------------------------------------------------- the previous version

// A session file of version 1, the arena inside it, as the previous host left it: a
// 256 KiB arena holding BENZENE and CYCLOHEX, loaded from the bundled fragments.
class PreviousVersion : public CoreUndo {
 protected:
  static constexpr std::uint32_t kArena = 256u << 10;
  fs::path arena() const { return file().string() + ".arena"; }
  void unpack(const fs::path& to) const {
    const std::string fixture = source_dir() + "/tests/fixtures/session/benzene_cyclohex_v1.ses.gz";
    ASSERT_EQ(std::system(("gzip -dc '" + fixture + "' > '" + to.string() + "'").c_str()), 0)
        << "gzip is needed to unpack " << fixture;
  }
  // The molecules a host finds in the file: both, each with the atoms, the shape and
  // the bonds of its fragment file read anew (into host memory without a file, where it
  // is placed elsewhere).
  void expect_both_molecules() {
    std::unique_ptr<HostCore> core;
    ASSERT_NO_THROW(core = open_core());
    json mols = molwb::dump_mols(*core)["mols"];
    ASSERT_EQ(mols.size(), 2u);
    std::map<std::string, json> kept_mols;
    for (const char* name : {"BENZENE", "CYCLOHEX"})
      kept_mols[name] = molwb::dump_mol(
          *core, molwb::find_mol(core->memory(), core->comm(), name).value_or(0u), true);
    core.reset();  // one host core at a time: the library reaches the last one made
    Transcript quiet;
    HostOptions opts;
    opts.memory_bytes = 4u << 20;
    opts.data_dir = source_dir() + "/data";
    HostCore fresh(opts, quiet);
    for (const char* name : {"BENZENE", "CYCLOHEX"}) {
      SCOPED_TRACE(name);
      const json& kept = kept_mols[name];
      molwb::host_load(fresh, source_dir() + "/data/fragments/" + name + ".FRG", 1);
      const json read = molwb::dump_mol(
          fresh, molwb::find_mol(fresh.memory(), fresh.comm(), name).value_or(0u), true);
      ASSERT_FALSE(read["atoms"].empty());
      ASSERT_EQ(kept["atoms"].size(), read["atoms"].size());
      for (std::size_t i = 0; i < read["atoms"].size(); ++i) {
        const json &k = kept["atoms"][i], &r = read["atoms"][i];
        EXPECT_EQ(k["type"], r["type"]) << "atom " << i + 1;
        for (const char* axis : {"x", "y", "z"})
          EXPECT_NEAR(k[axis].get<double>() - kept["atoms"][0][axis].get<double>(),
                      r[axis].get<double>() - read["atoms"][0][axis].get<double>(), 1e-4)
              << "atom " << i + 1 << " " << axis;
      }
      EXPECT_EQ(kept["bonds"], read["bonds"]);
    }
  }
};

TEST_F(PreviousVersion, AFileOfThePreviousVersionOpensWithItsArenaMovedOut) {
  unpack(file());
  const std::string v1 = read_file(file());
  ASSERT_EQ(v1.size(), HostMemory::layout_for(kArena).file_size);
  expect_both_molecules();
  ASSERT_TRUE(fs::is_regular_file(arena()));
  EXPECT_EQ(fs::file_size(arena()), kArena);
  EXPECT_FALSE(fs::exists(arena().string() + ".part"));
  // The arena's bytes are the arena file's alone now, and the file opens as it is.
  const std::string after = read_file(file());
  ASSERT_EQ(after.size(), v1.size());
  EXPECT_EQ(after.find_first_not_of('\0', 4096), HostMemory::layout_for(kArena).control);
  expect_both_molecules();
}

// The states a host killed while it moved the arena out can leave: each opens with both
// molecules, and nothing half made is left beside it.
TEST_F(PreviousVersion, AHostKilledWhileItMovesTheArenaOutLeavesAFileThatOpens) {
  const fs::path whole = dir / "v1.ses";
  unpack(whole);
  const std::string v1 = read_file(whole);
  // The file as the move leaves it, its header switched (and nothing else changed).
  std::string moved, moved_arena;
  {
    fs::copy_file(whole, file());
    { HostMemory mem(kArena, file().string()); }
    moved = read_file(file());
    moved_arena = read_file(arena());
  }
  const std::uint64_t control = HostMemory::layout_for(kArena).control;
  struct State {
    const char* what;
    std::string session;
    const char* beside;  // a file left beside it: ".part" or ".arena"
    std::string beside_bytes;
  };
  std::string switched = moved;  // the first page's header switched, its copy not yet
  switched.replace(4096, control - 4096, v1, 4096, control - 4096);
  switched.replace(control + 64, 40, v1, control + 64, 40);
  const State states[] = {
      {"the new arena file part written", v1, ".part", std::string(5000, '\x5A')},
      {"the new arena file in place, short", v1, ".arena", moved_arena.substr(0, 8192)},
      {"the new arena file in place, the header not yet switched", v1, ".arena", moved_arena},
      {"the first page's header switched, not its copy", switched, ".arena", moved_arena},
  };
  for (const State& st : states) {
    SCOPED_TRACE(st.what);
    fs::remove(arena());
    fs::remove(arena().string() + ".part");
    write_file(file(), st.session);
    write_file(file().string() + st.beside, st.beside_bytes);
    expect_both_molecules();
    EXPECT_FALSE(fs::exists(arena().string() + ".part"));
    EXPECT_EQ(fs::file_size(arena()), kArena);
  }
  // And killed at random moments of a real move.
  std::mt19937 rng(3);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("kill " + std::to_string(round));
    fs::remove(arena());
    fs::remove(arena().string() + ".part");
    write_file(file(), v1);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      HostMemory mem(kArena, file().string());
      _exit(0);
    }
    usleep(rng() % 3000);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    expect_both_molecules();
  }
}

TEST_F(CoreUndo, UndoPutsBackTheMoleculeAndTheBlockSetOnceAndTheFileKeepsIt) {
  auto core = open_core();
  std::int16_t id = make_pair(*core);
  json mol = molwb::dump_mol(
      *core, molwb::find_mol(core->memory(), core->comm(), "#" + std::to_string(id)).value_or(0u),
      true);
  const auto blocks = core->memory().blocks();
  EXPECT_FALSE(core->can_undo());
  EXPECT_FALSE(core->undo());

  ASSERT_TRUE(core->snapshot());
  delete_mol(*core, id);
  EXPECT_FALSE(molwb::find_mol(core->memory(), core->comm(), "#" + std::to_string(id)));
  EXPECT_TRUE(core->undo());
  EXPECT_EQ(
      molwb::dump_mol(
          *core,
          molwb::find_mol(core->memory(), core->comm(), "#" + std::to_string(id)).value_or(0u),
          true),
      mol);
  EXPECT_EQ(core->memory().blocks(), blocks);
  EXPECT_FALSE(core->undo());  // once

  // A module run in progress: no copy is taken and none put back.
  {
    InProcessHost link(*core);
    EXPECT_FALSE(core->snapshot());
    EXPECT_FALSE(core->undo());
  }

  // What undo restored is what a restarted host finds.
  core.reset();
  auto again = open_core();
  EXPECT_EQ(
      molwb::dump_mol(
          *again,
          molwb::find_mol(again->memory(), again->comm(), "#" + std::to_string(id)).value_or(0u),
          true),
      mol);
  EXPECT_EQ(molwb::dump_mols(*again)["mols"].size(), 1u);
}

TEST_F(CoreUndo, ARestartedHostReadsItsTablesAgainWithoutLosingBlocks) {
  std::size_t blocks = 0;
  {
    auto core = open_core();
    make_pair(*core);
    blocks = core->memory().live_blocks();
  }
  for (int restart = 0; restart < 3; ++restart) {
    auto core = open_core();
    // The old tables were freed and read anew: the block count stays put.
    EXPECT_EQ(core->memory().live_blocks(), blocks);
    EXPECT_GT(core->comm()->n_atom_types, 4);
    EXPECT_GT(core->comm()->n_geom_types, 0);
  }
}

// A host killed in the middle of releasing a menu or removing a segment, after some
// of its frees and before it saved its tables: the file opens, the half-freed menu or
// segment is let go, the molecules made before are whole and a LOAD works.
TEST_F(CoreUndo, AHostKilledBetweenAReleasesFreesAndItsSaveLeavesAFileThatOpens) {
  struct Case {
    const char* what;
    bool header_too;  // the menu's header was freed as well
    bool segment;     // a segment's point blocks are freed instead
  };
  for (const Case c : {Case{"texts and item blocks freed", false, false},
                       Case{"the header freed too", true, false},
                       Case{"a segment's point blocks freed", false, true}}) {
    SCOPED_TRACE(c.what);
    fs::remove(file());
    std::int16_t id = 0;
    {
      auto core = open_core();
      id = make_pair(*core);
    }
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto core = open_core();
      RequestBlock request(*core);
      std::uint32_t var = core->memory().alloc_zero(16, 1);
      auto serve = [&](std::int16_t code, std::uint32_t s0, std::uint32_t s1 = 0,
                       std::uint32_t s2 = 0, std::uint32_t s3 = 0, std::uint32_t s4 = 0) {
        request.serve(code, {s0, s1, s2, s3, s4});
        return request.answer();
      };
      std::int16_t* v = FarPtr<std::int16_t>(var).get();
      std::vector<std::uint32_t> doomed;
      if (c.segment) {
        serve(RQ_NEW_SEG, var);
        const std::uint32_t rec = serve(RQ_SEG_DRAW, 0, var);
        for (int k = 0; k < 40; ++k) serve(RQ_ADD_POINT, var + 4, rec, var + 8, var + 8, var + 8);
        for (FarPtr<DSP_BLOCK> b = FarPtr<SEG_RECORD>(rec)->points; b; b = b->next)
          doomed.push_back(b.addr);
      } else {
        serve(RQ_MENU_CREATE, var);
        v[1] = v[0];
        v[2] = 3;
        std::memcpy(&v[4], "ITEM", 5);
        for (int k = 0; k < 12; ++k) serve(RQ_MENU_ADD, var + 6, var + 2, var + 4, var + 8);
        const std::uint32_t header = serve(RQ_MENU_HEADER, 0, var + 2);
        for (FarPtr<MENU_BLOCK> b = FarPtr<MENU_HDR>(header)->items; b; b = b->next) {
          for (const MENU_ITEM item : b->item)
            if (item.text) doomed.push_back(item.text.addr);
          doomed.push_back(b.addr);
        }
        if (c.header_too) doomed.push_back(header);
      }
      for (std::uint32_t a : doomed) core->memory().free(a);
      kill(getpid(), SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));

    std::unique_ptr<HostCore> core;
    ASSERT_NO_THROW(core = open_core());
    EXPECT_TRUE(core->displays().segments().empty() || !c.segment);
    json mols = molwb::dump_mols(*core)["mols"];
    ASSERT_EQ(mols.size(), 1u);
    EXPECT_EQ(
        molwb::dump_mol(
            *core,
            molwb::find_mol(core->memory(), core->comm(), "#" + std::to_string(id)).value_or(0u),
            true)["atoms"]
            .size(),
        2u);
    const std::size_t blocks = core->memory().live_blocks();
    std::int16_t loaded = make_pair(*core);
    EXPECT_NE(loaded, 0);
    EXPECT_EQ(molwb::dump_mols(*core)["mols"].size(), 2u);
    core.reset();
    // And again: nothing of the cut is left to mend.
    auto again = open_core();
    EXPECT_GT(again->memory().live_blocks(), blocks);
    EXPECT_EQ(molwb::dump_mols(*again)["mols"].size(), 2u);
  }
}

}  // namespace
}  // namespace molwb::testing

// A test module that does to its host what no honest module does, one fault per menu
// item, so that the tests can show the host standing up to each: a message line whose
// UTF-8 it splits, every menu handle taken, the host's end mark on its channel written
// by itself, answers aimed into the first page, the first page written over before the
// host is killed, the host's own tables freed, an exit just after a wait was posted,
// host memory filled and left behind, bytes written past the arena through the
// descriptor of host memory it was given, and that descriptor cut short, and a
// molecule's count set past its records (or its chain pointed away) behind the
// library's back, with and without a kill after it. Each item says on message line 2
// what it did.
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "lib/channel.h"
#include "lib/host_requests.h"
#include "lib/molstore.h"
#include "lib/runtime.h"
#include "lib/transport.h"
#include "tests/modules/module_menu.h"

namespace {

using testmods::say;

enum Item {
  SPLIT_UTF8 = 1,
  ALL_MENUS,
  FORGE_END,
  ANSWER_INTO_FIRST_PAGE,
  WRITE_FIRST_PAGE_AND_KILL_HOST,
  FREE_HOST_TABLES,
  EXIT_AFTER_POSTING_A_WAIT,
  FILL_AND_LEAK,
  WRITE_PAST_THE_ARENA,
  WRITE_PAST_THE_ARENA_AND_KILL_HOST,
  CUT_MEMORY_SHORT,
  CUT_COUNT,
  CUT_COUNT_AND_DIE,
  CUT_CHAIN,
  CUT_CHAIN_AND_DIE,
  MAKE_MANY,
  TOUCH_MANY_CUT_FIRST,
};

// The molecules made by MAKE_MANY: more than a run's list of changed molecules holds.
constexpr int kMany = 300;
// A count no chain of a small molecule holds records for.
constexpr std::int16_t kCutCount = 30000;

// One carbon more for the table's first molecule, through the library, then its atom
// count set past its records, as a module cut short between a count and its records
// (or a faulty one) leaves it.
void cut_count() {
  FarPtr<MOL_HDR> first = PC_FIND_FIRST_HDR();
  if (!first) return;
  VEC3 p{0, 0, 0};
  PC_APPEND_ATOM(first->id, PC_ATYPE_ID("C3"), &p);
  first->natoms = kCutCount;
  say("CUT %d", static_cast<int>(first->id));
}

void make_many() {
  int made = 0;
  VEC3 p{0, 0, 0};
  for (int k = 0; k < kMany; ++k)
    if (std::int16_t id = PC_MOL_CREATE()) {
      PC_APPEND_ATOM(id, PC_ATYPE_ID("C3"), &p);
      ++made;
    }
  UTL_ERROR_CLEAR();
  say("MADE %d", made);
}

// One carbon more for every molecule but the first, through the library (more than
// the list holds), and the first one's count set past its records behind its back.
void touch_many_cut_first() {
  FarPtr<MOL_HDR> first = PC_FIND_FIRST_HDR();
  if (!first) return;
  int touched = 0;
  VEC3 p{0, 0, 0};
  for (FarPtr<MOL_TABLE> t = g_comm->mol_table; t; t = t->next)
    for (const FarPtr<MOL_HDR>& e : t->entry)
      if (!e.null() && e.addr != first.addr && PC_APPEND_ATOM(e->id, PC_ATYPE_ID("C3"), &p) > 0)
        ++touched;
  first->natoms = kCutCount;
  say("TOUCHED %d", touched);
}

// One carbon more for the table's first molecule, through the library, then its atom
// chain linked on from its first block into the first page.
void cut_chain() {
  FarPtr<MOL_HDR> first = PC_FIND_FIRST_HDR();
  if (!first) return;
  VEC3 p{0, 0, 0};
  PC_APPEND_ATOM(first->id, PC_ATYPE_ID("C3"), &p);
  first->atoms->next = FarPtr<ATOM_BLOCK>(8);
  say("CUT %d", static_cast<int>(first->id));
}

// "éééé" on line 1, then an ASCII letter from column 1, which splits the first "é".
void split_utf8() {
  HOST_TEXT(MSG_X, MSG_Y[1], "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9");
  HOST_TEXT(MSG_X + 7, MSG_Y[1], "A");
  say("SPLIT");
}

void all_menus() {
  int made = 0;
  for (int k = 0; k < 33000; ++k)
    if (HOST_MENU_CREATE(1, 11) != 0) ++made;
  say("MENUS %d", made);
}

// The channel's gone word, which only the host may set, and then a request.
void forge_end() {
  const char* env = std::getenv(molwb::channel::kEnvName);
  unsigned long fd = 0, size = 0, ch = 0;
  if (!env || std::sscanf(env, "%lu,%lu,%lu", &fd, &size, &ch) != 3) return;
  molwb::HostChannel* channel = FarPtr<molwb::HostChannel>(static_cast<std::uint32_t>(ch)).get();
  if (!channel) return;
  // A host that never answers again must not keep this test module for ever.
  alarm(20);
  channel->gone = 1;
  say("STILL ANSWERED");
}

// Requests whose answer word lies at addresses 2..6, inside the file's header.
void answer_into_first_page() {
  const molwb::ModuleLink& link = molwb::module_link();
  FarPtr<HOST_BLOCK> blk(link.request_area);
  for (std::uint32_t at = 2; at <= 6; ++at) {
    blk->code = RQ_REDRAW;
    blk->slot[0] = at;
    link.transport->call(link.request_area);
  }
  say("ANSWERS AIMED");
  kill(getppid(), SIGKILL);
  testmods::next_menu_item();
}

// The first page as this process maps it, zeroed, then the host killed before it
// can put its header back.
void write_first_page_and_kill_host() {
  std::uint8_t* base = molwb::arena_view().base;
  // The library maps the first page read-only: a hostile module maps it back.
  mprotect(base, 4096, PROT_READ | PROT_WRITE);
  std::memset(base, 0, 4096);
  say("FIRST PAGE ZEROED");
  kill(getppid(), SIGKILL);
  testmods::next_menu_item();
}

// The atom type table, the first block of the molecule table and the first
// molecule's header: blocks of the host's that a module may not free.
void free_host_tables() {
  FarPtr<COMM_AREA> comm = g_comm;
  int freed = 0;
  FarPtr<MOL_TABLE> table = comm->mol_table;
  FarAddr header = table ? table->entry[0].as<void>() : FarAddr();
  freed += HOST_FREE(comm->atom_types.as<void>());
  freed += HOST_FREE(table.as<void>());
  if (header) freed += HOST_FREE(header);
  say("FREED %d", freed);
}

// Every block of 1000 bytes host memory has left, counted and left behind, save one
// that a new molecule's name refers to.
void fill_and_leak() {
  std::vector<FarAddr> blocks;
  while (FarAddr b = HOST_ALLOC(1000)) blocks.push_back(b);
  // Room for the molecule.
  for (int k = 0; k < 20 && blocks.size() > 1; ++k) {
    HOST_FREE(blocks.back());
    blocks.pop_back();
  }
  const FarAddr first = blocks.empty() ? FarAddr() : blocks.front();
  const int n = static_cast<int>(blocks.size());
  if (std::int16_t id = first ? PC_MOL_CREATE() : 0) {
    std::memcpy(first.bytes(5), "KEPT", 5);
    PC_MOL_FIND_HDR(id)->name = first.as<char>();
    VEC3 p{0, 0, 0};
    PC_APPEND_ATOM(id, PC_ATYPE_ID("C3"), &p);
  }
  UTL_ERROR_CLEAR();
  say("LEAKED %d", n);
}

// Through the descriptor of host memory: bytes written from the arena's end on, where a
// file that held the whole session kept its control words, state slots and journals,
// and further on; then the file mapped whole, longer than the arena, and all of it
// past the arena written over. With kill_host the host goes before it can mend anything.
// It says how many of its descriptors name a session file (the tests' end in ".ses").
void write_past_the_arena(bool kill_host) {
  const char* env = std::getenv(molwb::channel::kEnvName);
  int fd = -1;
  unsigned long size = 0;
  if (!env || std::sscanf(env, "%d,%lu", &fd, &size) != 2) return;
  int session_files = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    const std::string target = std::filesystem::read_symlink(e.path(), ec).string();
    if (!ec && target.size() > 4 && target.compare(target.size() - 4, 4, ".ses") == 0)
      ++session_files;
  }
  const std::uint64_t end = (size + 4095) & ~std::uint64_t(4095);
  const std::vector<char> junk(1 << 16, 0x5A);
  int written = 0;
  for (std::uint64_t at : {end, end + 4096, end + (1u << 20), end + (3u << 20), end + (40u << 20)})
    written += pwrite(fd, junk.data(), junk.size(), static_cast<off_t>(at)) ==
               static_cast<ssize_t>(junk.size());
  struct stat st {};
  fstat(fd, &st);
  const auto length = static_cast<std::size_t>(st.st_size);
  void* whole = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (whole != MAP_FAILED && length > size) {
    std::memset(static_cast<char*>(whole) + size, 0xA5, length - size);
    msync(whole, length, MS_SYNC);
  }
  say("WROTE PAST THE ARENA %d, SESSION FILES OPEN %d", written, session_files);
  if (kill_host) {
    kill(getppid(), SIGKILL);
    testmods::next_menu_item();
  }
}

// The descriptor of host memory cut to half its size: said whether the cut was taken.
void cut_memory_short() {
  const char* env = std::getenv(molwb::channel::kEnvName);
  int fd = -1;
  unsigned long size = 0;
  if (!env || std::sscanf(env, "%d,%lu", &fd, &size) != 2) return;
  const bool cut = ftruncate(fd, static_cast<off_t>(size / 2)) == 0;
  say("%s", cut ? "MEMORY CUT" : "MEMORY NOT CUT");
}

// A wait for the next event posted on another thread, and the module gone just after.
[[noreturn]] void exit_after_posting_a_wait() {
  std::thread([] { testmods::next_menu_item(); }).detach();
  usleep(50000);
  _exit(0);
}

}  // namespace

int main() {
  UTL_MSG_CLEAR(0);
  if (!PC_GET_COMM_PTR(nullptr)) return 255;
  testmods::run_menu({{"SPLIT UTF8"},
                      {"ALL MENUS"},
                      {"FORGE END"},
                      {"ANSWER PAGE 0"},
                      {"ZERO PAGE 0"},
                      {"FREE TABLES"},
                      {"POST AND EXIT"},
                      {"FILL AND LEAK"},
                      {"WRITE PAST ARENA"},
                      {"WRITE PAST AND KILL"},
                      {"CUT MEMORY SHORT"},
                      {"CUT COUNT"},
                      {"CUT COUNT, DIE"},
                      {"CUT CHAIN"},
                      {"CUT CHAIN, DIE"},
                      {"MAKE MANY"},
                      {"TOUCH MANY, CUT 1ST"}},
                     [](std::int16_t item) {
                       switch (item) {
                         case SPLIT_UTF8:
                           split_utf8();
                           break;
                         case ALL_MENUS:
                           all_menus();
                           break;
                         case FORGE_END:
                           forge_end();
                           break;
                         case ANSWER_INTO_FIRST_PAGE:
                           answer_into_first_page();
                           break;
                         case WRITE_FIRST_PAGE_AND_KILL_HOST:
                           write_first_page_and_kill_host();
                           break;
                         case FREE_HOST_TABLES:
                           free_host_tables();
                           break;
                         case EXIT_AFTER_POSTING_A_WAIT:
                           exit_after_posting_a_wait();
                         case FILL_AND_LEAK:
                           fill_and_leak();
                           break;
                         case WRITE_PAST_THE_ARENA:
                         case WRITE_PAST_THE_ARENA_AND_KILL_HOST:
                           write_past_the_arena(item == WRITE_PAST_THE_ARENA_AND_KILL_HOST);
                           break;
                         case CUT_MEMORY_SHORT:
                           cut_memory_short();
                           break;
                         case CUT_COUNT:
                           cut_count();
                           break;
                         case CUT_COUNT_AND_DIE:
                           cut_count();
                           raise(SIGKILL);
                           break;
                         case CUT_CHAIN:
                           cut_chain();
                           break;
                         case CUT_CHAIN_AND_DIE:
                           cut_chain();
                           raise(SIGKILL);
                           break;
                         case MAKE_MANY:
                           make_many();
                           break;
                         case TOUCH_MANY_CUT_FIRST:
                           touch_many_cut_first();
                           break;
                       }
                       return true;
                     });
  return 0;
}

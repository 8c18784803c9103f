// A small module for exercising the host across processes. It shows a menu of test
// actions and carries out each item the user chooses, until cancel.
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/host_requests.h"
#include "lib/molstore.h"
#include "lib/runtime.h"
#include "lib/transport.h"
#include "tests/modules/module_menu.h"

namespace {

using testmods::say;

enum Item {
  MAKE_MOL = 1,
  COUNT_MOLS,
  EXIT_255,
  CRASH,
  READ_LINE,
  RUN_PROGRAMS,
  MANY_TEXTS,
  BAD_REQUESTS,
  ERROR_REPORT,
  FILL_MEMORY,
  SLEEP,
};

void make_mol() {
  std::int16_t id = PC_MOL_CREATE();
  if (!id) {
    UTL_ERROR_ADD_TRACE("testmod");
    UTL_ERROR_REPORT();
    return;
  }
  FarPtr<char> name = HOST_ALLOC(8).as<char>();
  if (name) {
    std::memcpy(name.bytes(8), "TESTMOL", 8);
    PC_MOL_FIND_HDR(id)->name = name;
  }
  VEC3 a{1.0f, 0.0f, 0.0f}, b{-1.0f, 0.0f, 0.0f};
  PC_APPEND_ATOM(id, 1, &a);
  PC_APPEND_ATOM(id, 1, &b);
  PC_APPEND_BOND(id, 1, 1, 2);
  // Under a host without an atom type table the colour lookup records BAD_ATYPE.
  UTL_ERROR_CLEAR();
  say("MADE MOL %d", id);
}

// Requests no library function would build: the host must refuse each and go on.
void bad_requests() {
  const molwb::ModuleLink& link = molwb::module_link();
  FarPtr<HOST_BLOCK> blk(link.request_area);
  auto raw = [&](std::int16_t code, std::uint32_t s0, std::uint32_t s1, std::uint32_t s2,
                 std::uint32_t s3) {
    blk->code = code;
    blk->slot[0] = s0;
    blk->slot[1] = s1;
    blk->slot[2] = s2;
    blk->slot[3] = s3;
    link.transport->call(link.request_area);
    return blk->slot[0];
  };
  const std::uint32_t beyond = molwb::arena_view().size - 1;
  int refused = 0;
  refused += raw(99, 7, 0, 0, 0) == 0;                  // unknown code
  refused += raw(RQ_ALLOC, 7, 0xFFFFFFF0u, 0, 0) == 0;  // size outside memory
  refused += raw(RQ_ALLOC, 7, beyond, 0, 0) == 0;       // size runs past the end
  refused += raw(RQ_SEG_DRAW, 7, beyond, 0, 0) == 0;    // seg runs past the end
  raw(RQ_TEXT, 0, 0, 0, 0xFFFFFFF0u);                   // text outside memory
  raw(RQ_GET_FRAG_PATH, 0, beyond - 2, 4096, 0);        // buffer past the end
  FarAddr block = HOST_ALLOC(16);
  HOST_FREE(block);
  refused += HOST_FREE(block) == 0;                    // a stale block
  refused += HOST_FREE(FarAddr(block.addr + 4)) == 0;  // inside a block
  say("REFUSED %d", refused);
}

void error_report() {
  UTL_ERROR_SIGNAL(LIB_PC, FAC_GENERIC, SEV_F, ERR_NO_MEMORY, "inner");
  UTL_ERROR_ADD_TRACE("middle");
  UTL_ERROR_ADD_TRACE("outer");
  UTL_ERROR_REPORT();
}

void fill_memory() {
  int n = 0;
  for (std::int16_t size = 30000; size >= 16; size = static_cast<std::int16_t>(size / 2))
    while (HOST_ALLOC(size)) ++n;
  say("ALLOCATED %d", n);
}

// One chosen item; false ends the menu.
bool carry_out(std::int16_t item) {
  switch (item) {
    case MAKE_MOL:
      make_mol();
      break;
    case COUNT_MOLS:
      say("NMOLS = %d", g_comm->nmols);
      break;
    case EXIT_255:
      std::exit(255);  // leaves its menu to the host
    case CRASH:
      std::abort();  // dies by SIGABRT, with or without a sanitizer
    case READ_LINE: {
      char buf[64];
      std::int16_t n = HOST_READ_LINE(buf, 60, sizeof buf);
      say("READ %d [%s]", n, buf);
      break;
    }
    case RUN_PROGRAMS:
      HOST_RUN_PROGRAM("TESTMOD.EXE");
      HOST_RUN_PROGRAM("NOSUCH.EXE");
      return false;
    case MANY_TEXTS:
      for (int i = 0; i < 250; ++i) say("PAIR %d", i);
      break;
    case BAD_REQUESTS:
      bad_requests();
      break;
    case ERROR_REPORT:
      error_report();
      break;
    case FILL_MEMORY:
      fill_memory();
      break;
    case SLEEP:  // busy for a while, with no request the host could answer
      sleep(30);
      break;
    default:
      break;
  }
  return true;
}

}  // namespace

int main() {
  UTL_MSG_CLEAR(0);
  if (!PC_GET_COMM_PTR(nullptr)) {
    UTL_ERROR_ADD_TRACE("testmod");
    UTL_ERROR_REPORT();
    return 255;
  }
  const std::int16_t last = testmods::run_menu({{"MAKE MOL"},
                                                {"COUNT MOLS"},
                                                {"EXIT 255"},
                                                {"CRASH"},
                                                {"READ LINE"},
                                                {"RUN PROGRAMS"},
                                                {"MANY TEXTS"},
                                                {"BAD REQUESTS"},
                                                {"ERROR REPORT"},
                                                {"FILL MEMORY"},
                                                {"SLEEP"}},
                                               carry_out);
  if (last == -1) UTL_MSG_CLEAR(0);
  return 0;
}

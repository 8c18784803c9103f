// delmol: deletes the molecules the user picks, one after the other, with their
// displays, until the user cancels or no molecule is left. Exit status 0 always.
#include <cstdio>
#include <cstring>

#include "commands/commands.h"
#include "lib/host_requests.h"
#include "lib/molstore.h"
#include "lib/picking.h"
#include "lib/runtime.h"

namespace {

int fail() {
  UTL_MSG_CLEAR(0);
  UTL_ERROR_REPORT();
  return 0;
}

// The molecule's name as a C string, cut to fit; "(unnamed)" when it has none.
void mol_name(FarPtr<MOL_HDR> hdr, char* buf, std::size_t size) {
  std::snprintf(buf, size, "(unnamed)");
  FarPtr<char> name = hdr->name;
  const std::uint8_t* p = name.bytes(1);
  if (!p) return;
  std::size_t room = molwb::arena_view().size - name.addr;
  std::size_t n = strnlen(reinterpret_cast<const char*>(p), room < size - 1 ? room : size - 1);
  std::memcpy(buf, p, n);
  buf[n] = '\0';
}

}  // namespace

int delmol_main() {
  UTL_MSG_CLEAR(0);
  FarPtr<COMM_AREA> comm;
  if (!PC_GET_COMM_PTR(&comm)) return fail();
  if (comm->nmols == 0) {
    HOST_TEXT(MSG_X, MSG_Y[1], "There are no molecules to delete");
    return 0;
  }
  for (bool done = false; !done;) {
    UTL_MSG_CLEAR(0);
    std::int16_t id = PC_MOL_PICKED("Pick molecule to delete");
    if (id == -1) return 0;
    FarPtr<MOL_HDR> hdr = PC_MOL_FIND_HDR(id);
    if (!hdr) return fail();
    const std::int16_t seg = hdr->seg;
    char name[64], notice[80];
    mol_name(hdr, name, sizeof name);
    std::snprintf(notice, sizeof notice, "Deleting : %s", name);
    HOST_TEXT(MSG_X, MSG_Y[2], notice);
    std::int16_t current = 0;
    HOST_GET_CUR_SEG(&current);
    if (current == seg) HOST_SET_CUR_SEG(0);
    if (!PC_MOL_DELETE(id)) return fail();
    // A molecule without a display has no segment to remove.
    if (seg != 0 && HOST_SEG_REMOVE(seg) != 0) {
      UTL_ERROR_SIGNAL(LIB_PC, FAC_GENERIC, SEV_F, ERR_NOT_IMPLEM, "DELETE");
      return fail();
    }
    if (comm->nmols == 0) done = true;
  }
  UTL_MSG_CLEAR(0);
  return 0;
}

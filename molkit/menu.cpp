// The BUILD menu: eight commands, one entry per group file, one per listed atom type
// and one per fragment file, with the help file of every entry; and the dispatch of a
// picked item number to its action.
#include <cstring>

#include "lib/display_records.h"
#include "lib/host_requests.h"
#include "lib/paths.h"
#include "lib/runtime.h"
#include "lib/transport.h"
#include "lib/types.h"
#include "molkit/molkit.h"

namespace molkit {

namespace {

constexpr std::int16_t kCommandColor = 15;
constexpr std::int16_t kGroupColor = 14;
constexpr std::int16_t kFragmentColor = 2;
constexpr std::int16_t kFirstFragmentItemAtLeast = 89;
constexpr int kMaxAtomTypes = 1024;

struct Command {
  const char* label;
  const char* help;
};
constexpr Command kCommands[8] = {
    {"ALTER", "ALTER.HLP"},        {"CANCEL", "CANCEL.HLP"},    {"CONNECT", "CONNECT.HLP"},
    {"DISCONN", "DISCONNECT.HLP"}, {"DEL_ATOM", "DELATOM.HLP"}, {"FUSE", "FUSE.HLP"},
    {"ADD_UNF", "ADDUNF.HLP"},     {"TWIST", "TWIST.HLP"},
};

// A help file name in this run's data area, copied there once a run.
std::uint32_t help_name(const char* name) {
  static struct {
    const char* name;
    std::uint32_t addr;
  } cache[16];
  for (auto& c : cache) {
    if (c.name == name) return c.addr;
    if (c.name == nullptr) {
      c.name = name;
      c.addr = molwb::module_data_text(name);
      return c.addr;
    }
  }
  return molwb::module_data_text(name);
}

// The item record of the 0-based index, null when the menu has none.
FarPtr<MENU_ITEM> item_record(FarAddr header, std::int16_t index) {
  FarPtr<MENU_ITEM> item = HOST_MENU_ITEM(header, index).as<MENU_ITEM>();
  return item.get() ? item : FarPtr<MENU_ITEM>();
}

// The help file of item number k by the layout that build_menu_create made.
const char* help_of_item(std::int16_t k, std::int16_t n_listed) {
  if (k >= 1 && k <= 16) return kCommands[(k - 1) / 2].help;
  if (k >= first_group_item && k < first_group_item + 2 * comm->n_groups) return "GROUP.HLP";
  if (k >= first_atype_item && k < first_atype_item + n_listed) return "ATOM.HLP";
  if (k >= first_fragment_item && k < first_fragment_item + 2 * comm->n_fragments)
    return "GROUP.HLP";
  return nullptr;
}

// The label of a name list entry: the file name up to its first "." and at most 8
// characters.
void entry_label(FarPtr<char> list, std::int16_t i, char out[9]) {
  const char* name = reinterpret_cast<const char*>(
      list.at(static_cast<std::int64_t>(i) * kNameEntryBytes).bytes(kNameEntryBytes));
  int n = 0;
  if (name)
    for (; n < 8 && name[n] != '\0' && name[n] != '.'; ++n) out[n] = name[n];
  out[n] = '\0';
}

}  // namespace

void build_notice(const char* text) {
  HOST_TEXT(MSG_X, MSG_Y[2], text);
  UTL_MSG_PAUSE();
  char blanks[96];
  std::size_t n = std::strlen(text);
  if (n >= sizeof blanks) n = sizeof blanks - 1;
  std::memset(blanks, ' ', n);
  blanks[n] = '\0';
  HOST_TEXT(MSG_X, MSG_Y[2], blanks);
}

std::int16_t listed_atom_types(std::int16_t* ids, std::int16_t room) {
  std::int16_t m = 0;
  const std::int16_t n = comm ? comm->n_atom_types : 0;
  for (int id = 1; id <= n; ++id) {  // int: a count of 32767 must not wrap
    const ATYPE_REC* t = comm->atom_types.at(id - 1).get();
    if (!t || t->name[0] == '*' || t->name[0] == '~') continue;
    if (m < room) ids[m] = static_cast<std::int16_t>(id);
    ++m;
  }
  return m < room ? m : room;
}

void build_menu_set_help(bool clear) {
  FarAddr header = HOST_MENU_HEADER(menu);
  const MENU_HDR* hdr = header.as<MENU_HDR>().get();
  if (!hdr) return;
  static std::int16_t ids[kMaxAtomTypes];
  const std::int16_t n_listed = listed_atom_types(ids, kMaxAtomTypes);
  const std::int16_t count = hdr->count;
  for (std::int16_t i = 0; i < count; ++i) {
    FarPtr<MENU_ITEM> item = item_record(header, i);
    if (!item) continue;
    const char* help = clear ? nullptr : help_of_item(static_cast<std::int16_t>(i + 1), n_listed);
    item->help = FarPtr<char>(help ? help_name(help) : 0);
  }
}

void build_menu_create() {
  menu = HOST_MENU_CREATE(4, 0);
  std::int16_t next = 1;
  auto add = [&](std::int16_t color, const char* text) {
    HOST_MENU_ADD(menu, color, text, 0, nullptr);
    ++next;
  };
  for (const Command& c : kCommands) {
    add(kCommandColor, c.label);
    add(kCommandColor, nullptr);
  }
  for (int k = 0; k < 4; ++k) add(kCommandColor, nullptr);

  if (comm->group_names.null()) group_list_build();
  first_group_item = next;
  for (std::int16_t i = 0; i < comm->n_groups; ++i) {
    char label[9];
    entry_label(comm->group_names, i, label);
    add(kGroupColor, label);
    add(kGroupColor, nullptr);
  }
  for (int k = (comm->n_groups % 2) * 2 + 4; k > 0; --k) add(kCommandColor, nullptr);

  first_atype_item = next;
  static std::int16_t ids[kMaxAtomTypes];
  const std::int16_t m = listed_atom_types(ids, kMaxAtomTypes);
  for (std::int16_t i = 0; i < m; ++i) {
    const ATYPE_REC t = *comm->atom_types.at(ids[i] - 1).get();
    char name[sizeof t.name + 1] = {};
    std::memcpy(name, t.name, sizeof t.name);
    add(t.color, name);
  }
  for (int k = m % 4 + 4; k > 0 || next < kFirstFragmentItemAtLeast; --k)
    add(kCommandColor, nullptr);

  if (comm->fragment_names.null()) fragment_list_build();
  first_fragment_item = next;
  for (std::int16_t i = 0; i < comm->n_fragments; ++i) {
    char label[9];
    entry_label(comm->fragment_names, i, label);
    add(kFragmentColor, label);
    add(kFragmentColor, nullptr);
  }
  build_menu_set_help(false);
}

void build_menu_select(std::int16_t item) {
  switch (item) {
    case -1:
      build_quit();
      return;
    case 1:
    case 2:
      HOST_MAIN_EDIT();
      twist_hide();
      build_alter();
      twist_show();
      return;
    case 5:
    case 6:
      HOST_MAIN_EDIT();
      twist_reset();
      build_connect();
      return;
    case 7:
    case 8:
      HOST_MAIN_EDIT();
      twist_reset();
      build_disconnect();
      return;
    case 9:
    case 10:
      twist_reset();
      HOST_MAIN_EDIT();
      remove_atom();
      return;
    case 11:
    case 12:
      if (main_mol == 0) {
        build_notice("No molecule in main window");
      } else if (frag_mol == 0) {
        build_notice("No fragment in small window");
      } else {
        twist_reset();
        build_handoff("JOINER.EXE");
      }
      return;
    case 13:
    case 14:
      if (main_mol == 0) {
        build_notice("No molecule in main window");
      } else {
        twist_reset();
        build_handoff("FILLER.EXE");
      }
      return;
    case 15:
    case 16:
      HOST_MAIN_EDIT();
      twist_reset();
      build_handoff("ROTOR.EXE");
      return;
    default:
      break;
  }
  if (item <= 20) return;  // 0, CANCEL and the blank cells after the commands
  if (item >= first_group_item && item < first_atype_item) {
    const std::int16_t n = static_cast<std::int16_t>((item - first_group_item) / 2);
    if (n < comm->n_groups) pick_group(n);
    return;
  }
  static std::int16_t ids[kMaxAtomTypes];
  const std::int16_t m = listed_atom_types(ids, kMaxAtomTypes);
  if (item >= first_atype_item && item < first_atype_item + m) {
    atype_fragment(ids[item - first_atype_item]);
    return;
  }
  if (item >= first_fragment_item) {
    const std::int16_t n = static_cast<std::int16_t>((item - first_fragment_item) / 2);
    if (n < comm->n_fragments) pick_fragment(n);
  }
}

}  // namespace molkit

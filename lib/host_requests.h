// Host requests: the only way a module reaches the resident host. Each request is a
// HOST_BLOCK of a code and eleven 32-bit slots, built in the request area that the
// host reserved for this run, so every address in it is a host-memory address. One
// small function per request code fills a block, calls the transport and returns
// the result.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/far_ptr.h"

using molwb::FarAddr;
using molwb::FarPtr;

struct __attribute__((packed)) HOST_BLOCK {
  std::int16_t code;
  std::uint32_t slot[11];  // slot 0 is the result slot
};
static_assert(sizeof(HOST_BLOCK) == 46);
static_assert(offsetof(HOST_BLOCK, slot) == 2);

// Request codes.
enum HostRequestCode : std::int16_t {
  RQ_ALLOC = 1,
  RQ_ALLOC_ZERO = 2,
  RQ_FREE = 3,
  RQ_NEW_SEG = 5,
  RQ_REDRAW = 7,
  RQ_TEXT = 8,
  RQ_WAIT_EVENT = 10,
  RQ_MENU_CREATE = 11,
  RQ_MENU_ADD = 12,
  RQ_MENU_SHOW = 13,
  RQ_MENU_RELEASE = 14,
  RQ_RUN_PROGRAM = 15,
  RQ_WINDOW_INFO = 17,
  // Issued by the build module after it shows a fragment in the small window (18) and
  // before it edits the main molecule (19); this host answers nothing to them.
  RQ_FRAGMENT_SHOWN = 18,
  RQ_MAIN_EDIT = 19,
  RQ_SEG_DRAW = 20,
  RQ_SEG_RECORD = 21,
  RQ_SEG_REMOVE = 23,
  RQ_SEG_SHOW = 24,
  RQ_ADD_POINT = 26,
  RQ_POINT = 27,
  RQ_ADD_VECTOR = 28,
  RQ_VECTOR = 29,
  RQ_ADD_LABEL = 30,
  RQ_LABEL = 31,
  RQ_ADD_MARKER = 33,
  RQ_MSG_CLEAR = 37,
  RQ_REPORT = 38,  // the report line just shown goes to the report log
  RQ_CUR_WINDOW = 39,
  RQ_PAUSE = 41,
  RQ_GET_VIEW = 44,
  RQ_SET_VIEW = 45,
  RQ_GET_CUR_SEG = 46,
  RQ_SET_CUR_SEG = 47,
  RQ_GET_MOL_PATH = 58,
  // The blocks of 58 and 60 with a value in slot 1 and no result; no module issues them.
  RQ_MOL_PATH_VALUE = 59,
  RQ_GET_FRAG_PATH = 60,
  RQ_FRAG_PATH_VALUE = 61,
  RQ_COMM_AREA = 62,
  RQ_READ_LINE = 70,
  RQ_CLEAR_LABELS = 71,  // a fresh set of labels follows: the old ones go
  RQ_UNMARK_SEG = 72,
  RQ_MENU_LOAD = 73,
  RQ_SEG_CUT = 77,
  RQ_MENU_HEADER = 95,
  RQ_MENU_ITEM = 96,
  // The workbench's own: a module hands the host a profile to keep and show.
  RQ_SET_PROFILE = 97,
  // The workbench's own: a run of display entries (points, bond halves, labels) in
  // one round trip.
  RQ_ADD_BATCH = 98,
  // The workbench's own: a module gives an atom a formal charge (slot 1 the molecule
  // id, 2 the atom id, 3 the charge, each a 16-bit variable; slot 0 the result, 1 when
  // set, 0 refused: no such atom, a charge outside -15 to 15, or host memory full).
  RQ_SET_CHARGE = 104,
  // The workbench's own: a module hands the host a crystal cell record to keep beside
  // a molecule (lib/cell_records.h).
  RQ_SET_CELL = 110,
};

// Slots where requests that write into a caller's buffer carry its size in bytes.
constexpr int kPathBufferSizeSlot = 2;  // requests 58 and 60
constexpr int kLineBufferSizeSlot = 3;  // request 70

// Request 97: slot 1 the title, 2 and 3 the axis names, 4 the (x, y) float pairs,
// slot 5 their count by value. The host refuses more than this many points.
constexpr std::int32_t kProfileMaxPoints = 4096;
// Title and axis names longer than this are refused.
constexpr std::size_t kProfileMaxText = 80;

// Request 98: slot 1 the segment handle (as requests 26, 28 and 30 take it), slot 2
// a run of entries, slot 3 its length in bytes by value. The host carries the entries
// out in order as the requests they stand for, with the same checks and limits, and
// lists each in the transcript as that request (the run itself is not listed). Slot 0
// receives, by value, how many entries were carried out before the first that failed:
// all of them when none did. A run that leaves host memory carries out none; an entry
// of another code, or cut short by the run's end, fails. Each entry is led by the
// code of its request.
struct __attribute__((packed)) BATCH_POINT {  // request 26
  std::int16_t code;
  std::int16_t x, y, z;
};
static_assert(sizeof(BATCH_POINT) == 8);
struct __attribute__((packed)) BATCH_VECTOR {  // request 28
  std::int16_t code;
  std::int16_t vcode;  // the code byte in the low 8 bits
  std::int32_t point;
};
static_assert(sizeof(BATCH_VECTOR) == 8 && offsetof(BATCH_VECTOR, point) == 4);
// Request 30: the label's text follows, `length` bytes without a NUL; as request 30's,
// it ends at a NUL or after kBatchLabelMaxText characters.
struct __attribute__((packed)) BATCH_LABEL {
  std::int16_t code;
  std::int16_t color;  // the colour in the low 8 bits
  std::int32_t point;
  std::uint16_t length;
};
static_assert(sizeof(BATCH_LABEL) == 10 && offsetof(BATCH_LABEL, length) == 8);
constexpr std::size_t kBatchLabelMaxText = 256;

// Memory.
FarAddr HOST_ALLOC(std::int16_t size);
FarAddr HOST_ALLOC_ZERO(std::int16_t a, std::int16_t b);
std::int16_t HOST_FREE(FarAddr block);

// Message area and pauses.
void HOST_TEXT(std::int16_t x, std::int16_t y, const char* text);
void HOST_MSG_CLEAR();
void HOST_REPORT();
void HOST_PAUSE();

// Events and text input. The seven variables receive what the event carries; the
// result word's bit 0 gives the direction of a drag.
std::int16_t HOST_WAIT_EVENT(void* area4, std::int16_t* word2, std::int16_t* item,
                             std::int16_t* window, std::int16_t* seg, std::int32_t* point,
                             std::int16_t* held, std::int16_t mask);
// Reads at most max_len characters into buf (buf_size bytes, NUL included).
std::int16_t HOST_READ_LINE(char* buf, std::int16_t max_len, std::size_t buf_size);

// Menus.
std::int16_t HOST_MENU_CREATE(std::int16_t a, std::int16_t b);
std::int16_t HOST_MENU_ADD(std::int16_t menu, std::int16_t color, const char* text,
                           std::int32_t value, const char* help_file);
std::int16_t HOST_MENU_SHOW(std::int16_t menu);
std::int16_t HOST_MENU_RELEASE(std::int16_t menu, std::int16_t flag);
std::int16_t HOST_MENU_LOAD(const char* file_name);
FarAddr HOST_MENU_HEADER(std::int16_t menu);
FarAddr HOST_MENU_ITEM(FarAddr header, std::int16_t index);

// Display segments.
std::int16_t HOST_NEW_SEG();
FarAddr HOST_SEG_DRAW(std::int16_t seg);
FarAddr HOST_SEG_RECORD(std::int16_t seg);
std::int16_t HOST_SEG_REMOVE(std::int16_t seg);
std::int16_t HOST_SEG_SHOW(std::int16_t window, std::int16_t seg);
std::int32_t HOST_ADD_POINT(FarAddr handle, std::int16_t x, std::int16_t y, std::int16_t z);
FarAddr HOST_POINT(FarAddr handle, std::int32_t index);
FarAddr HOST_ADD_VECTOR(FarAddr handle, std::int16_t code, std::int32_t point);
FarAddr HOST_VECTOR(FarAddr handle, std::int32_t entry);
FarAddr HOST_ADD_LABEL(FarAddr handle, std::int16_t color, std::int32_t point, const char* text);
FarAddr HOST_LABEL(FarAddr handle, std::int32_t point);
std::int32_t HOST_ADD_MARKER(FarAddr handle, std::int16_t color, std::int32_t point,
                             std::int16_t character);
std::int16_t HOST_GET_VIEW(std::int16_t seg, void* view48);
std::int16_t HOST_SET_VIEW(std::int16_t seg, const void* view48);
std::int16_t HOST_UNMARK_SEG(std::int16_t seg);
std::int16_t HOST_SEG_CUT(std::int16_t seg, std::int32_t count);
std::int16_t HOST_CLEAR_LABELS(std::int16_t seg);
// The longest run of entries one request 98 carries, in bytes.
std::uint32_t HOST_BATCH_ROOM();
// Sends one run of whole entries (bytes long, at most HOST_BATCH_ROOM()) to the
// segment: the number of entries carried out before the first that failed, or -1,
// with nothing sent, when the run does not fit the request area.
std::int32_t HOST_ADD_BATCH(FarAddr handle, const void* run, std::uint32_t bytes);

// Windows and the current segment.
std::int16_t HOST_REDRAW();
FarAddr HOST_WINDOW_INFO(std::int16_t n);
void HOST_FRAGMENT_SHOWN();
void HOST_MAIN_EDIT();
std::int16_t HOST_CUR_WINDOW();
void HOST_GET_CUR_SEG(std::int16_t* seg);
void HOST_SET_CUR_SEG(std::int16_t seg);

// Formal charges: gives atom `atom` of molecule `mol` the charge (0: none), kept in
// the host's table (lib/mass_numbers.h). 1 when set, 0 when the host refused it.
std::int16_t HOST_SET_CHARGE(std::int16_t mol, std::int16_t atom, std::int16_t charge);
// Programs, configuration and the communication area.
void HOST_RUN_PROGRAM(const char* program);
void HOST_GET_MOL_PATH(char* buf, std::size_t buf_size);
void HOST_GET_FRAG_PATH(char* buf, std::size_t buf_size);
void HOST_MOL_PATH_VALUE(const char* text);
void HOST_FRAG_PATH_VALUE(const char* text);
FarAddr HOST_COMM_AREA();

// A profile for the host to keep and show beside the windows: a title, the axis names
// with their units ("torsion / deg") and n (x, y) pairs. It replaces the last one; n = 0
// clears it. The number of points kept, or -1 when the host refused it (n outside 0 to
// kProfileMaxPoints, a text too long, a value not finite, or no room to pass it).
// Request 110: slot 1 the molecule id by value, slot 2 a cell record (CELL_HEAD and
// its parts) in host memory, slot 3 its length in bytes by value. The host keeps a
// copy of it (the caller's block stays the caller's) in place of the molecule's cell;
// 0 when kept, -1 when refused (no such molecule, a record that is not whole).
std::int16_t HOST_SET_CELL(std::int16_t mol, FarAddr record, std::uint32_t length);
std::int16_t HOST_SET_PROFILE(const char* title, const char* x_label, const char* y_label,
                              const float* xy, std::int32_t n);

#include "lib/runtime.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "lib/host_requests.h"

FarPtr<COMM_AREA> g_comm;

namespace {

constexpr int kLevels = 6;
constexpr int kTopLevel = kLevels - 1;
constexpr int kTraceSlots = 24;
constexpr int kTraceUsable = 23;  // the last slot always stays empty
constexpr int kNameChars = 37;
constexpr int kTextChars = 80;

struct ErrorLevel {
  std::int16_t library = 0, facility = 0, severity = SEV_S, code = 0;
  std::int16_t n_trace = 0, mark = 0, trace_base = 0;
  char text[kTextChars + 1] = {};
};

// All error state is static so that reporting works when memory is exhausted.
struct ErrorStack {
  ErrorLevel level[kLevels];
  int current = 0;
  char trace[kTraceSlots][kNameChars + 1] = {};
  int trace_count = 0;
  int mode = 2;
};

ErrorStack g_err;

bool holds_error(const ErrorLevel& l) {
  return l.severity != SEV_S;
}

struct ErrorInfo {
  std::int16_t code;
  const char* name;
  std::int16_t facility;
  const char* message;
};

constexpr ErrorInfo kErrors[] = {
    {3, "NO_MEMORY", FAC_GENERIC, "INSUFFICIENT MEMORY AVAILABLE TO FULFILL ALLOCATION REQUEST"},
    {9, "NULL_PTR", FAC_GENERIC, "ATTEMPT TO ACCESS NONEXISTENT MEMORY"},
    {10, "NO_CURRMOL", FAC_GENERIC, "CURRENT MOLECULE NOT SPECIFIED"},
    {11, "NO_MOLTABLE", FAC_GENERIC, "MOLECULE TABLE NOT FOUND"},
    {12, "NOT_TVR_ATYPE", FAC_GENERIC, "NOT A VALID TAVRIN ATOM TYPE"},
    {13, "NOT_TVR_BTYPE", FAC_GENERIC, "NOT A VALID TAVRIN BONDTYPE"},
    {14, "BAD_COLOR", FAC_GENERIC, "NOT A VALID COLOR"},
    {15, "BAD_ATYPE", FAC_GENERIC, "INVALID ATOM TYPE"},
    {16, "BAD_BTYPE", FAC_GENERIC, "INVALID BOND TYPE"},
    {17, "INP_ERROR", FAC_GENERIC, "ERROR READING STRING FROM TERMINAL"},
    {18, "NO_ATYPES", FAC_GENERIC, "ATOM TYPE FILE NOT READ YET"},
    {19, "CANT_FREE", FAC_GENERIC, "UNABLE TO DEALLOCATE DYNAMIC MEMORY"},
    {20, "NO_COMMPTR", FAC_GENERIC, "UNABLE TO ACCESS APPLICATION AREA OF MEMORY"},
    {21, "NOT_IMPLEM", FAC_GENERIC, "THIS FEATURE NOT IMPLEMENTED YET"},
    {22, "FILE_OPEN_ERROR", FAC_EFILE, "ERROR OPENING FILE"},
    {23, "FILE_CLOSE_ERROR", FAC_EFILE, "ERROR CLOSING FILE"},
    {24, "FILE_EOF", FAC_EFILE, "ERROR READING FILE, PREMATURE EOF ENCOUNTERED"},
    {25, "FILE_READ_ERROR", FAC_EFILE, "ERROR READING FILE"},
    {26, "FILE_WRITE_ERROR", FAC_EFILE, "ERROR WRITING TO FILE"},
    {27, "FILE_NOT_FOUND", FAC_EFILE, "UNABLE TO LOCATE SPECIFIED FILE"},
    {28, "FILE_RO", FAC_EFILE, "ATTEMPT TO WRITE TO FILE OPENED IN READ ONLY MODE"},
    {29, "MISHANDLED_ERROR", FAC_GENERIC, "MISHANDLED ERROR CONDITION IN PROGRAM CODE"},
    {31, "INVALID_GTYPE", FAC_GTAB, "INTERNAL GEOMETRY TYPE NOT FOUND"},
    {32, "NO_GTYPES", FAC_GTAB, "GEOMETRY FILE NOT READ YET"},
    {34, "SMALL_DIST", FAC_UTL, "ANGLE DEFINED WITH NEAR ZERO LENGTH VECTOR."},
    {35, "COLINEAR", FAC_UTL, "ATTEMPT TO COMPUTE A PLANE OR ANGLE BASED ON COLINEAR VECTORS."},
    {36, "ZERO_LENGTH_VECTOR", FAC_UTL, "ATTEMPT TO NORMALIZE A VECTOR OF ZERO LENGTH."},
    {38, "DIFF_SIZE", FAC_SET, "Set sizes do not match"},
    {39, "OUT_RANGE", FAC_SET, "element out of range"},
    {40, "ILLEGAL_VALUE", FAC_SET, "illegal value"},
};

const ErrorInfo* find_error(std::int16_t code) {
  for (const ErrorInfo& e : kErrors)
    if (e.code == code) return &e;
  return nullptr;
}

// Fixed buffers for the formatted names: nothing is allocated while reporting.
char g_lib_name[24], g_fac_name[24], g_err_name[24];
char g_line[2 * kTextChars + 8];

const char* library_name(std::int16_t lib) {
  if (lib == LIB_PC) return "PC";
  std::snprintf(g_lib_name, sizeof g_lib_name, "(Library %X)", static_cast<unsigned>(lib & 0xFFFF));
  return g_lib_name;
}

const char* facility_name(std::int16_t fac) {
  switch (fac) {
    case FAC_GENERIC:
      return "GENERIC";
    case FAC_EFILE:
      return "EFILE";
    case FAC_MOL:
      return "MOL";
    case FAC_GTAB:
      return "GTAB";
    case FAC_UTL:
      return "UTL";
    case FAC_SET:
      return "SET";
    default:
      std::snprintf(g_fac_name, sizeof g_fac_name, "(Facility %X)",
                    static_cast<unsigned>(fac & 0xFFFF));
      return g_fac_name;
  }
}

const char* severity_letter(std::int16_t sev) {
  switch (sev) {
    case 1:
      return "S";
    case 2:
      return "I";
    case 3:
      return "W";
    case 4:
      return "F";
    default:
      return "*";
  }
}

const char* error_name(std::int16_t code) {
  if (const ErrorInfo* e = find_error(code)) return e->name;
  std::snprintf(g_err_name, sizeof g_err_name, "(Error %X)", static_cast<unsigned>(code & 0xFFFF));
  return g_err_name;
}

const char* error_message(const ErrorLevel& l) {
  const ErrorInfo* e = find_error(l.code);
  if (e && l.library == LIB_PC && l.facility == e->facility) return e->message;
  return "<No Message Available>";
}

void store_trace(const char* name) {
  ErrorLevel& l = g_err.level[g_err.current];
  if (g_err.trace_count >= kTraceUsable) return;
  char* slot = g_err.trace[g_err.trace_count];
  std::strncpy(slot, name ? name : "", kNameChars);
  slot[kNameChars] = '\0';
  ++g_err.trace_count;
  ++l.n_trace;
}

void reset_level(ErrorLevel& l) {
  l.library = l.facility = l.code = l.n_trace = l.trace_base = 0;
  l.severity = SEV_S;
}

void report_level(int k) {
  const ErrorLevel& l = g_err.level[k];
  std::snprintf(g_line, sizeof g_line, "\n%s-%s-%s-%s\n", library_name(l.library),
                facility_name(l.facility), severity_letter(l.severity), error_name(l.code));
  UTL_MSG_REPORT(g_line);
  if (l.text[0] != '\0') {
    std::snprintf(g_line, sizeof g_line, "%.80s%.80s\n", error_message(l), l.text);
    UTL_MSG_REPORT(g_line);
  } else {
    UTL_MSG_REPORT(error_message(l));
  }
  if (g_err.mode != 2) return;
  UTL_MSG_REPORT("\n");
  for (int i = 0; i < l.n_trace || (k == 0 && i == 0); ++i) {
    int slot = l.trace_base + i;
    const char* name = slot < kTraceSlots ? g_err.trace[slot] : "";
    std::snprintf(g_line, sizeof g_line,
                  (k == 0 && i == 0) ? "Traceback:  %s\n" : "            %s\n", name);
    UTL_MSG_REPORT(g_line);
  }
}

}  // namespace

namespace {
// Steps 1 to 3 of a signal: the level that receives the error.
void record_signal(std::int16_t library, std::int16_t facility, std::int16_t severity,
                   std::int16_t code) {
  if (g_err.current >= kTopLevel) return;  // a full stack records nothing more
  if (holds_error(g_err.level[g_err.current])) ++g_err.current;
  ErrorLevel& l = g_err.level[g_err.current];
  l.library = library;
  l.facility = facility;
  l.severity = severity;
  l.code = code;
  l.text[0] = '\0';
  l.trace_base = static_cast<std::int16_t>(g_err.trace_count);
}
}  // namespace

void UTL_ERROR_SIGNAL(std::int16_t library, std::int16_t facility, std::int16_t severity,
                      std::int16_t code, const char* trace_name) {
  record_signal(library, facility, severity, code);
  UTL_ERROR_ADD_TRACE(trace_name);
}

void UTL_ERROR_ADD_TRACE(const char* trace_name) {
  if (holds_error(g_err.level[g_err.current])) {
    store_trace(trace_name);
    return;
  }
  // A trace name with no error pending is itself an error of the caller's.
  record_signal(LIB_PC, FAC_GENERIC, SEV_W, ERR_MISHANDLED_ERROR);
  if (!holds_error(g_err.level[g_err.current])) return;
  store_trace("UTL_ERROR_ADD_TRACE");
  store_trace(trace_name);
}

std::int16_t UTL_ERROR_PENDING() {
  return holds_error(g_err.level[g_err.current]) ? 1 : 0;
}

std::int16_t UTL_ERROR_FATAL() {
  return g_err.level[g_err.current].severity == SEV_F ? 1 : 0;
}

std::int16_t UTL_ERROR_CODE() {
  return g_err.level[g_err.current].code;
}

void UTL_ERROR_GET(std::int16_t* library, std::int16_t* facility, std::int16_t* severity,
                   std::int16_t* code) {
  const ErrorLevel& l = g_err.level[g_err.current];
  if (library) *library = l.library;
  if (facility) *facility = l.facility;
  if (severity) *severity = l.severity;
  if (code) *code = l.code;
}

void UTL_ERROR_SET_SEVERITY(std::int16_t severity) {
  if (UTL_ERROR_PENDING() && severity >= SEV_I && severity <= SEV_F)
    g_err.level[g_err.current].severity = severity;
}

void UTL_ERROR_SET_TEXT(const char* text) {
  if (!UTL_ERROR_PENDING()) return;
  char* dst = g_err.level[g_err.current].text;
  std::strncpy(dst, text ? text : "", kTextChars);
  dst[kTextChars] = '\0';
}

void UTL_ERROR_SET_MODE(std::int16_t mode) {
  if (mode >= 0 && mode <= 2) g_err.mode = mode;
}

void UTL_ERROR_CLEAR() {
  if (!UTL_ERROR_PENDING()) return;
  for (int k = g_err.current; k >= 0; --k) {
    ErrorLevel& l = g_err.level[k];
    g_err.trace_count = l.trace_base;
    reset_level(l);
    g_err.current = k;
    if (l.mark) return;
  }
  g_err.current = 0;
}

void UTL_ERROR_REPORT() {
  if (g_err.trace_count == 0) return;
  if (g_err.mode != 0) {
    int first = g_err.current;
    while (first > 0 && g_err.level[first].mark == 0) --first;
    for (int k = first; k <= g_err.current; ++k) report_level(k);
  }
  UTL_ERROR_CLEAR();
}

void UTL_ERROR_REPORT_MSG(const char* trace_name, const char* message) {
  UTL_MSG_REPORT(message);
  UTL_MSG_REPORT("\n");
  if (trace_name) UTL_ERROR_ADD_TRACE(trace_name);
  UTL_ERROR_REPORT();
  UTL_MSG_REPORT("\n");
}

void UTL_ERROR_PUSH() {
  if (g_err.current >= kTopLevel) return;
  ErrorLevel& l = g_err.level[++g_err.current];
  reset_level(l);
  l.trace_base = static_cast<std::int16_t>(g_err.trace_count);
  l.mark = 1;
}

void UTL_ERROR_POP() {
  int k = g_err.current;
  while (k >= 0 && g_err.level[k].mark == 0) --k;
  if (k < 0) return;
  UTL_ERROR_CLEAR();
  g_err.level[g_err.current].mark = 0;
  if (g_err.current > 0) --g_err.current;
}

std::int16_t utl_error_level() {
  return static_cast<std::int16_t>(g_err.current);
}

ErrorLevelView utl_error_level_view(int k) {
  const ErrorLevel& l = g_err.level[k < 0 ? 0 : k > kTopLevel ? kTopLevel : k];
  return {l.library, l.facility, l.severity, l.code, l.n_trace, l.mark, l.trace_base, l.text};
}

std::int16_t utl_error_trace_count() {
  return static_cast<std::int16_t>(g_err.trace_count);
}

const char* utl_error_trace_name(int slot) {
  return (slot >= 0 && slot < kTraceSlots) ? g_err.trace[slot] : "";
}

void utl_error_reset() {
  g_err = ErrorStack{};
}

void UTL_MSG_CLEAR(std::int16_t line) {
  static const char kBlank[] = "                                                   ";  // 51
  static_assert(sizeof kBlank == 52);
  if (line >= 1 && line <= 4)
    HOST_TEXT(MSG_X, MSG_Y[line], kBlank);
  else
    HOST_MSG_CLEAR();
}

void UTL_MSG_REPORT(const char* text) {
  HOST_TEXT(MSG_X, MSG_Y[3], text);
  HOST_REPORT();
}

void UTL_MSG_PAUSE() {
  HOST_PAUSE();
}

void UTL_DELAY(std::int16_t n) {
  // A busy loop's length depends on the machine; a pause of fixed length per count
  // keeps the intent (let the user see a change) on any machine.
  if (n > 0) std::this_thread::sleep_for(std::chrono::microseconds(n));
}

void UTL_BIT_SET(std::uint8_t* bits, std::int16_t n) {
  bits[n / 8] = static_cast<std::uint8_t>(bits[n / 8] | (0x80u >> (n % 8)));
}

void UTL_BIT_CLEAR(std::uint8_t* bits, std::int16_t n) {
  bits[n / 8] = static_cast<std::uint8_t>(bits[n / 8] & ~(0x80u >> (n % 8)));
}

std::uint8_t UTL_BIT_TEST(const std::uint8_t* bits, std::int16_t n) {
  return static_cast<std::uint8_t>(bits[n / 8] & (0x80u >> (n % 8)));
}

std::int16_t PC_GET_COMM_PTR(FarPtr<COMM_AREA>* out) {
  FarPtr<COMM_AREA> comm = HOST_COMM_AREA().as<COMM_AREA>();
  g_comm = comm;
  if (out) *out = comm;
  if (comm.null()) {
    UTL_ERROR_SIGNAL(LIB_PC, FAC_GENERIC, SEV_F, ERR_NO_COMMPTR, "PC_GET_COMM_PTR");
    return 0;
  }
  return 1;
}

// The module runtime: the error stack with its trace table and report format, the
// message-line routines, the start-up step that obtains the communication area, a
// short delay and the atom-set bit arrays. Errors are not exceptions: a routine that
// fails signals an error, every caller adds its trace name, and the module's top
// level reports the whole chain on the report line.
#pragma once

#include <cstdint>

#include "lib/molstore.h"

// Library, facilities and severities.
constexpr std::int16_t LIB_PC = 1;

constexpr std::int16_t FAC_GENERIC = 2;
constexpr std::int16_t FAC_EFILE = 4;
constexpr std::int16_t FAC_MOL = 5;
constexpr std::int16_t FAC_GTAB = 30;
constexpr std::int16_t FAC_UTL = 33;
constexpr std::int16_t FAC_SET = 37;

constexpr std::int16_t SEV_S = 1;  // success: the level is free
constexpr std::int16_t SEV_I = 2;
constexpr std::int16_t SEV_W = 3;
constexpr std::int16_t SEV_F = 4;

// Error codes.
enum ErrorCode : std::int16_t {
  ERR_NO_MEMORY = 3,
  ERR_NULL_PTR = 9,
  ERR_NO_CURRMOL = 10,
  ERR_NO_MOLTABLE = 11,
  ERR_NOT_TVR_ATYPE = 12,
  ERR_NOT_TVR_BTYPE = 13,
  ERR_BAD_COLOR = 14,
  ERR_BAD_ATYPE = 15,
  ERR_BAD_BTYPE = 16,
  ERR_INP_ERROR = 17,
  ERR_NO_ATYPES = 18,
  ERR_CANT_FREE = 19,
  ERR_NO_COMMPTR = 20,
  ERR_NOT_IMPLEM = 21,
  ERR_FILE_OPEN_ERROR = 22,
  ERR_FILE_CLOSE_ERROR = 23,
  ERR_FILE_EOF = 24,
  ERR_FILE_READ_ERROR = 25,
  ERR_FILE_WRITE_ERROR = 26,
  ERR_FILE_NOT_FOUND = 27,
  ERR_FILE_RO = 28,
  ERR_MISHANDLED_ERROR = 29,
  ERR_INVALID_GTYPE = 31,
  ERR_NO_GTYPES = 32,
  ERR_SMALL_DIST = 34,
  ERR_COLINEAR = 35,
  ERR_ZERO_LENGTH_VECTOR = 36,
  ERR_DIFF_SIZE = 38,
  ERR_OUT_RANGE = 39,
  ERR_ILLEGAL_VALUE = 40,
};

// Error stack.
void UTL_ERROR_SIGNAL(std::int16_t library, std::int16_t facility, std::int16_t severity,
                      std::int16_t code, const char* trace_name);
void UTL_ERROR_ADD_TRACE(const char* trace_name);
std::int16_t UTL_ERROR_PENDING();
std::int16_t UTL_ERROR_FATAL();
std::int16_t UTL_ERROR_CODE();
void UTL_ERROR_GET(std::int16_t* library, std::int16_t* facility, std::int16_t* severity,
                   std::int16_t* code);
void UTL_ERROR_SET_SEVERITY(std::int16_t severity);
void UTL_ERROR_SET_TEXT(const char* text);
void UTL_ERROR_SET_MODE(std::int16_t mode);
void UTL_ERROR_CLEAR();
void UTL_ERROR_REPORT();
void UTL_ERROR_REPORT_MSG(const char* trace_name, const char* message);
void UTL_ERROR_PUSH();
void UTL_ERROR_POP();

// A level of the error stack as it stands, for the module's own diagnostics.
struct ErrorLevelView {
  std::int16_t library, facility, severity, code, n_trace, mark, trace_base;
  const char* text;
};
std::int16_t utl_error_level();              // index of the current level
ErrorLevelView utl_error_level_view(int k);  // level k, 0..5
std::int16_t utl_error_trace_count();
const char* utl_error_trace_name(int slot);  // slot 0..23
// Back to the state of a freshly started module.
void utl_error_reset();

// Message lines: x 5 and y 23, 16, 9, 2 for lines 1 to 4; line 3 is the report line.
constexpr std::int16_t MSG_X = 5;
constexpr std::int16_t MSG_Y[5] = {0, 23, 16, 9, 2};

void UTL_MSG_CLEAR(std::int16_t line);
void UTL_MSG_REPORT(const char* text);
void UTL_MSG_PAUSE();

void UTL_DELAY(std::int16_t n);

// Bit n is bit (7 - n mod 8) of byte n / 8: bit 0 is the top bit of the first byte.
void UTL_BIT_SET(std::uint8_t* bits, std::int16_t n);
void UTL_BIT_CLEAR(std::uint8_t* bits, std::int16_t n);
std::uint8_t UTL_BIT_TEST(const std::uint8_t* bits, std::int16_t n);

// Obtains the communication area (host request 62) into out and into g_comm.
std::int16_t PC_GET_COMM_PTR(FarPtr<COMM_AREA>* out);

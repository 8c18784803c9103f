#include "lib/host_requests.h"

#include <cstring>

#include "lib/molstore.h"
#include "lib/transport.h"

using molwb::RequestFrame;

namespace {

// Requests with no slots but the code.
void bare(std::int16_t code) {
  RequestFrame f(code);
  f.call();
}

// Requests whose slot 0 points to an int16 result and whose arguments are int16s
// passed by reference in slots 1, 2, ...
template <typename... Args>
std::int16_t int16_request(std::int16_t code, Args... args) {
  RequestFrame f(code);
  std::uint32_t result = f.put<std::int16_t>(0);
  f.set(0, result);
  int k = 1;
  ((f.set(k++, f.put<std::int16_t>(args)), ...));
  (void)k;
  f.call();
  return f.get<std::int16_t>(result);
}

// Requests whose slot 0 receives a far pointer and whose arguments are int16s by
// reference.
template <typename... Args>
FarAddr pointer_request(std::int16_t code, Args... args) {
  RequestFrame f(code);
  f.set(0, 0);
  int k = 1;
  ((f.set(k++, f.put<std::int16_t>(args)), ...));
  (void)k;
  f.call();
  return FarAddr(f.slot(0));
}

// Requests 58 and 60: the host copies a path into the caller's buffer.
void path_request(std::int16_t code, char* buf, std::size_t buf_size) {
  if (!buf || buf_size == 0) return;
  RequestFrame f(code);
  std::uint32_t n = buf_size > 0x7FFF ? 0x7FFF : static_cast<std::uint32_t>(buf_size);
  std::uint32_t copy = f.reserve(n);
  f.set(1, copy);
  f.set(kPathBufferSizeSlot, copy ? n : 0);
  f.call();
  buf[0] = '\0';
  if (copy) f.copy_out(copy, buf, n);
  buf[n - 1] = '\0';
}

void text_value_request(std::int16_t code, const char* text) {
  RequestFrame f(code);
  f.set(1, f.put_text(text));
  f.call();
}

}  // namespace

FarAddr HOST_ALLOC(std::int16_t size) {
  return pointer_request(RQ_ALLOC, size);
}

FarAddr HOST_ALLOC_ZERO(std::int16_t a, std::int16_t b) {
  return pointer_request(RQ_ALLOC_ZERO, a, b);
}

std::int16_t HOST_FREE(FarAddr block) {
  RequestFrame f(RQ_FREE);
  std::uint32_t result = f.put<std::int16_t>(0);
  f.set(0, result);
  f.set(1, block.addr);
  f.call();
  molstore_forget_block(block.addr);
  return f.get<std::int16_t>(result);
}

void HOST_TEXT(std::int16_t x, std::int16_t y, const char* text) {
  RequestFrame f(RQ_TEXT, 4);  // the host reads slots 1 to 3
  f.set(1, f.put<std::int16_t>(x));
  f.set(2, f.put<std::int16_t>(y));
  f.set(3, f.put_text(text ? text : ""));
  f.call();
}

void HOST_MSG_CLEAR() {
  bare(RQ_MSG_CLEAR);
}
void HOST_REPORT() {
  bare(RQ_REPORT);
}
void HOST_PAUSE() {
  bare(RQ_PAUSE);
}

std::int16_t HOST_WAIT_EVENT(void* area4, std::int16_t* word2, std::int16_t* item,
                             std::int16_t* window, std::int16_t* seg, std::int32_t* point,
                             std::int16_t* held, std::int16_t mask) {
  RequestFrame f(RQ_WAIT_EVENT);
  std::uint32_t result = f.put<std::int16_t>(0);
  f.set(0, result);
  std::uint32_t v[7] = {f.reserve(4),
                        f.put<std::int16_t>(word2 ? *word2 : 0),
                        f.put<std::int16_t>(item ? *item : 0),
                        f.put<std::int16_t>(window ? *window : 0),
                        f.put<std::int16_t>(seg ? *seg : 0),
                        f.put<std::int32_t>(point ? *point : 0),
                        f.put<std::int16_t>(held ? *held : 0)};
  for (int k = 0; k < 7; ++k) f.set(k + 1, v[k]);
  f.set(10, f.put<std::int16_t>(mask));
  f.call();
  if (area4) f.copy_out(v[0], area4, 4);
  if (word2) *word2 = f.get<std::int16_t>(v[1]);
  if (item) *item = f.get<std::int16_t>(v[2]);
  if (window) *window = f.get<std::int16_t>(v[3]);
  if (seg) *seg = f.get<std::int16_t>(v[4]);
  if (point) *point = f.get<std::int32_t>(v[5]);
  if (held) *held = f.get<std::int16_t>(v[6]);
  return f.get<std::int16_t>(result);
}

std::int16_t HOST_READ_LINE(char* buf, std::int16_t max_len, std::size_t buf_size) {
  if (!buf || buf_size == 0) return -1;
  RequestFrame f(RQ_READ_LINE);
  std::uint32_t result = f.put<std::int16_t>(0);
  std::uint32_t n = buf_size > 0x7FFF ? 0x7FFF : static_cast<std::uint32_t>(buf_size);
  std::uint32_t copy = f.reserve(n);
  f.set(0, result);
  f.set(1, copy);
  f.set(2, f.put<std::int16_t>(max_len));
  f.set(kLineBufferSizeSlot, copy ? n : 0);
  f.call();
  buf[0] = '\0';
  if (copy) f.copy_out(copy, buf, n);
  buf[n - 1] = '\0';
  return f.get<std::int16_t>(result);
}

std::int16_t HOST_MENU_CREATE(std::int16_t a, std::int16_t b) {
  return int16_request(RQ_MENU_CREATE, a, b);
}

std::int16_t HOST_MENU_ADD(std::int16_t menu, std::int16_t color, const char* text,
                           std::int32_t value, const char* help_file) {
  RequestFrame f(RQ_MENU_ADD);
  std::uint32_t result = f.put<std::int16_t>(0);
  f.set(0, result);
  f.set(1, f.put<std::int16_t>(menu));
  f.set(2, f.put<std::int16_t>(color));
  f.set(3, f.put_text(text));
  f.set(4, static_cast<std::uint32_t>(value));
  // The host keeps the help file name with the item: it lives in the module data area.
  f.set(5, molwb::module_data_text(help_file));
  f.call();
  return f.get<std::int16_t>(result);
}

std::int16_t HOST_MENU_SHOW(std::int16_t menu) {
  return int16_request(RQ_MENU_SHOW, menu);
}

std::int16_t HOST_MENU_RELEASE(std::int16_t menu, std::int16_t flag) {
  return int16_request(RQ_MENU_RELEASE, menu, flag);
}

std::int16_t HOST_MENU_LOAD(const char* file_name) {
  RequestFrame f(RQ_MENU_LOAD);
  std::uint32_t result = f.put<std::int16_t>(0);
  f.set(0, result);
  f.set(1, f.put_text(file_name));
  f.call();
  return f.get<std::int16_t>(result);
}

FarAddr HOST_MENU_HEADER(std::int16_t menu) {
  return pointer_request(RQ_MENU_HEADER, menu);
}

FarAddr HOST_MENU_ITEM(FarAddr header, std::int16_t index) {
  RequestFrame f(RQ_MENU_ITEM);
  f.set(0, 0);
  f.set(1, header.addr);
  f.set(2, f.put<std::int16_t>(index));
  f.call();
  return FarAddr(f.slot(0));
}

std::int16_t HOST_NEW_SEG() {
  return int16_request(RQ_NEW_SEG);
}
FarAddr HOST_SEG_DRAW(std::int16_t seg) {
  return pointer_request(RQ_SEG_DRAW, seg);
}
FarAddr HOST_SEG_RECORD(std::int16_t seg) {
  return pointer_request(RQ_SEG_RECORD, seg);
}
std::int16_t HOST_SEG_REMOVE(std::int16_t seg) {
  return int16_request(RQ_SEG_REMOVE, seg);
}
std::int16_t HOST_SEG_SHOW(std::int16_t window, std::int16_t seg) {
  return int16_request(RQ_SEG_SHOW, window, seg);
}

std::int32_t HOST_ADD_POINT(FarAddr handle, std::int16_t x, std::int16_t y, std::int16_t z) {
  RequestFrame f(RQ_ADD_POINT);
  std::uint32_t result = f.put<std::int32_t>(0);
  f.set(0, result);
  f.set(1, handle.addr);
  f.set(2, f.put<std::int16_t>(x));
  f.set(3, f.put<std::int16_t>(y));
  f.set(4, f.put<std::int16_t>(z));
  f.call();
  return f.get<std::int32_t>(result);
}

namespace {
FarAddr handle_index_request(std::int16_t code, FarAddr handle, std::int32_t index) {
  RequestFrame f(code);
  f.set(0, 0);
  f.set(1, handle.addr);
  f.set(2, f.put<std::int32_t>(index));
  f.call();
  return FarAddr(f.slot(0));
}
}  // namespace

FarAddr HOST_POINT(FarAddr handle, std::int32_t index) {
  return handle_index_request(RQ_POINT, handle, index);
}

FarAddr HOST_ADD_VECTOR(FarAddr handle, std::int16_t code, std::int32_t point) {
  RequestFrame f(RQ_ADD_VECTOR);
  f.set(0, 0);
  f.set(1, handle.addr);
  f.set(2, f.put<std::int16_t>(code));
  f.set(3, f.put<std::int32_t>(point));
  f.call();
  return FarAddr(f.slot(0));
}

FarAddr HOST_VECTOR(FarAddr handle, std::int32_t entry) {
  return handle_index_request(RQ_VECTOR, handle, entry);
}

FarAddr HOST_ADD_LABEL(FarAddr handle, std::int16_t color, std::int32_t point, const char* text) {
  RequestFrame f(RQ_ADD_LABEL);
  f.set(0, 0);
  f.set(1, handle.addr);
  f.set(2, f.put<std::int16_t>(color));
  f.set(3, f.put<std::int32_t>(point));
  f.set(4, f.put_text(text));
  f.call();
  return FarAddr(f.slot(0));
}

FarAddr HOST_LABEL(FarAddr handle, std::int32_t point) {
  return handle_index_request(RQ_LABEL, handle, point);
}

std::int32_t HOST_ADD_MARKER(FarAddr handle, std::int16_t color, std::int32_t point,
                             std::int16_t character) {
  RequestFrame f(RQ_ADD_MARKER);
  std::uint32_t result = f.put<std::int32_t>(0);
  f.set(0, result);
  f.set(1, handle.addr);
  f.set(2, f.put<std::int16_t>(color));
  f.set(3, f.put<std::int32_t>(point));
  f.set(4, f.put<std::int16_t>(character));
  f.call();
  return f.get<std::int32_t>(result);
}

namespace {
constexpr std::uint32_t kViewBytes = 48;
}

std::int16_t HOST_GET_VIEW(std::int16_t seg, void* view48) {
  RequestFrame f(RQ_GET_VIEW);
  std::uint32_t result = f.put<std::int16_t>(0);
  std::uint32_t buf = f.reserve(kViewBytes);
  f.set(0, result);
  f.set(1, f.put<std::int16_t>(seg));
  f.set(2, buf);
  f.call();
  if (view48) f.copy_out(buf, view48, kViewBytes);
  return f.get<std::int16_t>(result);
}

std::int16_t HOST_SET_VIEW(std::int16_t seg, const void* view48) {
  RequestFrame f(RQ_SET_VIEW);
  std::uint32_t result = f.put<std::int16_t>(0);
  std::uint32_t buf = f.reserve(kViewBytes);
  if (view48) f.copy_in(buf, view48, kViewBytes);
  f.set(0, result);
  f.set(1, f.put<std::int16_t>(seg));
  f.set(2, buf);
  f.call();
  return f.get<std::int16_t>(result);
}

std::int16_t HOST_UNMARK_SEG(std::int16_t seg) {
  return int16_request(RQ_UNMARK_SEG, seg);
}

std::int16_t HOST_SEG_CUT(std::int16_t seg, std::int32_t count) {
  RequestFrame f(RQ_SEG_CUT);
  std::uint32_t result = f.put<std::int16_t>(0);
  f.set(0, result);
  f.set(1, f.put<std::int16_t>(seg));
  f.set(2, f.put<std::int32_t>(count));
  f.call();
  return f.get<std::int16_t>(result);
}

std::int16_t HOST_CLEAR_LABELS(std::int16_t seg) {
  return int16_request(RQ_CLEAR_LABELS, seg);
}

namespace {
// The block, its four slots and the alignment of the run's copy behind them.
constexpr std::uint32_t kBatchFrameBytes = sizeof(HOST_BLOCK) + 8;
}  // namespace

std::uint32_t HOST_BATCH_ROOM() {
  const std::uint32_t size = molwb::module_link().request_size;
  return size > kBatchFrameBytes ? size - kBatchFrameBytes : 0;
}

std::int32_t HOST_ADD_BATCH(FarAddr handle, const void* run, std::uint32_t bytes) {
  if (bytes > 0 && !run) return -1;
  RequestFrame f(RQ_ADD_BATCH, 4);  // the host reads slots 0 to 3
  const std::uint32_t copy = bytes > 0 ? f.reserve(bytes) : 0;
  if (bytes > 0 && !copy) return -1;
  if (copy) f.copy_in(copy, run, bytes);
  f.set(0, 0);
  f.set(1, handle.addr);
  f.set(2, copy);
  f.set(3, bytes);
  f.call();
  return static_cast<std::int32_t>(f.slot(0));
}

std::int16_t HOST_REDRAW() {
  return int16_request(RQ_REDRAW);
}
FarAddr HOST_WINDOW_INFO(std::int16_t n) {
  return pointer_request(RQ_WINDOW_INFO, n);
}
void HOST_FRAGMENT_SHOWN() {
  bare(RQ_FRAGMENT_SHOWN);
}
void HOST_MAIN_EDIT() {
  bare(RQ_MAIN_EDIT);
}
std::int16_t HOST_CUR_WINDOW() {
  return int16_request(RQ_CUR_WINDOW);
}

void HOST_GET_CUR_SEG(std::int16_t* seg) {
  RequestFrame f(RQ_GET_CUR_SEG);
  std::uint32_t var = f.put<std::int16_t>(seg ? *seg : 0);
  f.set(0, var);  // this request carries its argument in slot 0
  f.call();
  if (seg) *seg = f.get<std::int16_t>(var);
}

void HOST_SET_CUR_SEG(std::int16_t seg) {
  RequestFrame f(RQ_SET_CUR_SEG);
  f.set(1, f.put<std::int16_t>(seg));
  f.call();
}

std::int16_t HOST_SET_CHARGE(std::int16_t mol, std::int16_t atom, std::int16_t charge) {
  RequestFrame f(RQ_SET_CHARGE);
  std::uint32_t result = f.put<std::int16_t>(0);
  if (!result) return 0;
  f.set(0, result);
  f.set(1, f.put<std::int16_t>(mol));
  f.set(2, f.put<std::int16_t>(atom));
  f.set(3, f.put<std::int16_t>(charge));
  f.call();
  return f.get<std::int16_t>(result);
}

void HOST_RUN_PROGRAM(const char* program) {
  text_value_request(RQ_RUN_PROGRAM, program);
}
void HOST_GET_MOL_PATH(char* buf, std::size_t buf_size) {
  path_request(RQ_GET_MOL_PATH, buf, buf_size);
}
void HOST_GET_FRAG_PATH(char* buf, std::size_t buf_size) {
  path_request(RQ_GET_FRAG_PATH, buf, buf_size);
}
void HOST_MOL_PATH_VALUE(const char* text) {
  text_value_request(RQ_MOL_PATH_VALUE, text);
}
void HOST_FRAG_PATH_VALUE(const char* text) {
  text_value_request(RQ_FRAG_PATH_VALUE, text);
}

FarAddr HOST_COMM_AREA() {
  return pointer_request(RQ_COMM_AREA);
}

std::int16_t HOST_SET_PROFILE(const char* title, const char* x_label, const char* y_label,
                              const float* xy, std::int32_t n) {
  if (n < 0 || n > kProfileMaxPoints || (n > 0 && !xy)) return -1;
  RequestFrame f(RQ_SET_PROFILE);
  std::uint32_t result = f.put<std::int16_t>(-1);
  const auto bytes = static_cast<std::uint32_t>(n) * 2 * sizeof(float);
  std::uint32_t points = n > 0 ? f.reserve(bytes) : 0;
  if (!result || (n > 0 && !points)) return -1;
  if (points) f.copy_in(points, xy, bytes);
  f.set(0, result);
  f.set(1, f.put_text(title ? title : ""));
  f.set(2, f.put_text(x_label ? x_label : ""));
  f.set(3, f.put_text(y_label ? y_label : ""));
  f.set(4, points);
  f.set(5, static_cast<std::uint32_t>(n));
  f.call();
  return f.get<std::int16_t>(result);
}

std::int16_t HOST_SET_CELL(std::int16_t mol, FarAddr record, std::uint32_t length) {
  RequestFrame f(RQ_SET_CELL);
  std::uint32_t result = f.put<std::int16_t>(-1);
  if (!result) return -1;
  f.set(0, result);
  f.set(1, static_cast<std::uint32_t>(static_cast<std::uint16_t>(mol)));
  f.set(2, record.addr);
  f.set(3, length);
  f.call();
  return f.get<std::int16_t>(result);
}

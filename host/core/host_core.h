// The resident host's core: host memory and the communication area, and the answer
// to every host request. Front ends (the script runner, the web page) drive it;
// modules reach it through a transport. Its services, one or two files each:
//   host_memory.*    the arena and its allocator (requests 1-3)
//   session_file.*   the session file: journal of blocks, saved state, header
//   undo.*           the copies of host memory for undo of the last command
//   session_state.cpp  the host's own state beside host memory, saved and restored
//   message_area.*   the four message lines and the report log (requests 8, 9, 38)
//   menus.*          menus and the menu file parser (requests 20-23, 71-73)
//   program_stack.*  the program stack (request 15) and executable lookup
//   data_files.*     files of the data folder by case-insensitive name
//   displays.cpp     display segments, their lists and windows
//   event_answers.cpp  the answers to requests 10 and 70, which wait for the user
//   dumps.*          the view model, the transcript's dump records, the page's state
//   run_areas.cpp    the host memory a module run gets
//   host_core.cpp    the request dispatcher
//
// Errors: a failure that keeps the host from starting or an action from completing
// (a bad session file, a malformed table) is a std::runtime_error naming what failed,
// caught at the front end (main, the web host's action loop). A lookup that may find
// nothing returns std::optional. A module's request is never refused by an exception:
// it gets the answer its interface gives for a failure (0, 1 or -1) and the transcript
// an error record.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/memory/host_memory.h"
#include "host/core/memory/undo.h"
#include "host/core/ui/menus.h"
#include "host/core/ui/message_area.h"
#include "host/core/ui/program_stack.h"
#include "host/core/views/dumps.h"
#include "host/core/views/transcript.h"
#include "lib/far_ptr.h"

struct COMM_AREA;
struct HOST_BLOCK;

namespace molwb {

struct HostOptions {
  std::uint32_t memory_bytes = 32u << 20;
  std::string data_dir;      // bundled tables, menus, help; empty: none loaded
  std::string module_dir;    // where module executables live
  std::string drives;        // drive letters of the modules' DOS ("C=/;D=/srv"), empty: default
  std::string session_file;  // host memory kept in this file; empty: in memory only
  bool allow_test_modules = false;  // the test modules may be started as well (tests only)
};

// A user event as request 10 delivers it.
struct HostEvent {
  enum Kind { Menu, Pick, Held } kind = Menu;
  std::int16_t item = 0;    // menu item, -1 cancel or quit
  std::int16_t window = 0;  // 1 main, 2 small
  std::int16_t seg = 0;     // 0: nothing picked
  std::int32_t point = 0;
  std::int16_t held = 0;    // nonzero while the pick button is down
  std::int16_t result = 0;  // bit 0: drag direction (+)
};

// Event mask bits of request 10.
constexpr std::int16_t kMaskPick = 4;
constexpr std::int16_t kMaskMenu = 8;
constexpr std::int16_t kMaskHeld = 32;

// Host memory set aside for one module run.
struct RunAreas {
  std::uint32_t block = 0;    // the allocation that holds the channel and request area
  std::uint32_t channel = 0;  // cache-line aligned; the request area follows it
  std::uint32_t request_area = 0, request_size = 0;
  std::uint32_t data_area = 0, data_size = 0;
  std::int32_t pid = 0;  // the module's process, 0 for a run inside the host
  // The molecule headers listed when the run began (sorted): what a run cut short
  // made is told from them (scratch_molecules.h).
  std::vector<std::uint32_t> headers_before;
};

// A display segment: its record in host memory (also its handle) holds every list.
struct Segment {
  Segment() = default;
  Segment(std::int16_t n, std::uint32_t rec) : number(n), record(rec) {}

  std::int16_t number = 0;
  std::uint32_t record = 0;
  // Every label of the segment is at a point below this, so that add_label need not
  // search for one to replace; -1 when not known (a segment read back from memory).
  std::int32_t label_bound = -1;
  // The block of the last append to a list whose chain starts at `first` (block
  // `index`), so that a crystal's thousands of appends do not walk the chain each.
  struct ChainEnd {
    std::uint32_t first = 0;
    std::uint32_t block = 0;
    std::int64_t index = -1;
  };
  ChainEnd point_end, vector_end, label_end;
};

class HostCore {
 public:
  static constexpr std::uint32_t kRequestAreaSize = 64u << 10;
  static constexpr std::uint32_t kDataAreaSize = 64u << 10;
  static constexpr int kMessageLines = MessageArea::kLines;
  static constexpr int kMessageColumns = MessageArea::kColumns;
  static constexpr std::uint32_t kWindowInfoSize = 32;

  HostCore(const HostOptions& opts, Transcript& transcript);
  ~HostCore();

  // Loads the bundled tables into the communication area (GEOMDEF.TAB, atom types,
  // bond parameters, labels); throws std::runtime_error naming file and line when a
  // table file is malformed.
  void load_tables();

  HostMemory& memory() { return *mem_; }
  Transcript& transcript() { return transcript_; }
  std::uint32_t comm_addr() const { return comm_; }
  COMM_AREA* comm() const;
  const HostOptions& options() const { return opts_; }

  // A module run: the channel, request area and module data area, released at its end.
  RunAreas begin_run();
  void end_run(const RunAreas& areas);
  bool running() const { return !runs_.empty(); }
  // The process of a run: a host restarted on the session file ends it if it is
  // still there, since it would write into memory the new host hands out again.
  void run_started(const RunAreas& areas, std::int32_t pid);

  // Undo of the last command: snapshot() before each module run and each host LOAD
  // takes a copy of host memory and of the host's state; undo() puts the last copy
  // back, once. Both refuse (false) while a module runs; undo() also when there is no
  // copy. The report log and the configuration are not part of the copy.
  bool snapshot();
  bool undo();
  bool can_undo() const { return undo_ready_; }

  // Checks the molecule table that modules write and cuts off what does not check out
  // (links to blocks that are not live, loops, half-made headers, counts beyond their
  // chains), setting the count of molecules to the table's; how many things it put
  // right. Done at the end of every run and when a session is reopened.
  int mend_mol_table();

  // Writes the host's state to the session file (no-op without one). The core does
  // it after every request that changes its tables; front ends call it after their
  // own commands.
  void sync();

  enum class Outcome { Answered, WaitsForEvent, WaitsForLine };
  // Carries out the request whose block is at this address. A request that waits for
  // the user (10, 70) is left unanswered; the front end answers it later.
  Outcome serve(std::uint32_t block_addr);
  // A message text (request 8) is answered as soon as its arguments are copied out:
  // its answer carries nothing, and the module makes its next request while the host
  // shows this one. take_text copies them (false, taking nothing, for any other
  // request); show_taken_text then carries the request out as serve would have.
  bool take_text(std::uint32_t block_addr);
  void show_taken_text();
  // The mask of a waiting request 10.
  std::int16_t event_mask(std::uint32_t block_addr) const;
  void answer_event(std::uint32_t block_addr, const HostEvent& ev);
  // A typed line; nullopt is the end-of-input key.
  void answer_line(std::uint32_t block_addr, const std::optional<std::string>& line);

  // Program stack (request 15): the program put there last runs first.
  bool programs_pending() const { return programs_.pending(); }
  std::string pop_program() { return programs_.pop(); }
  // The executable for a DOS program name ("MOLKIT.EXE" -> <module_dir>/molkit), or
  // empty when there is none (find_module_executable of program_stack.h).
  std::string module_executable(const std::string& dos_name) const {
    return find_module_executable(opts_.module_dir, dos_name, opts_.allow_test_modules)
        .value_or("");
  }

  // Configuration (CONFIGURE SYSTEM).
  std::string frag_path, mol_path;
  // The directory modules start in (empty: the host's own); the build module's groups.
  std::string group_dir;

  // Message area: four lines at y 23, 16, 9, 2; the report log keeps every report line.
  const std::string& message_line(int k) const { return messages_.line(k); }
  const std::vector<std::string>& report_log() const { return messages_.reports(); }
  void show_message(int x, int y, std::string_view text) { messages_.show(x, y, text); }
  // A host notice on message line 2 (and in the transcript).
  void notice(const std::string& text);

  // Menus and segments.
  const HostMenu* shown_menu() const { return menus_.shown(); }
  const std::map<std::int16_t, Segment>& segments() const { return segments_; }
  const std::set<std::int16_t>& window_segments(int window) const {
    return windows_[window == 1 ? 1 : 0];
  }
  std::int16_t current_segment() const { return cur_seg_; }
  void set_current_segment(std::int16_t n) { cur_seg_ = n; }
  // The window of request 39: that of the current segment, else the main window.
  std::int16_t current_window() const;
  // Shows segment n in window 1 or 2 (request 24); false when there is no such segment.
  bool show_segment(int window, std::int16_t n);

  // A file of the data folder by name, matched case-insensitively when no exact
  // match exists.
  std::optional<std::string> data_file(const std::string& name) const;
  // A menu from a menu file of the data folder (request 73): its handle, 0 when the
  // file is missing or memory is short.
  std::int16_t load_menu(const std::string& file_name);

  // The shared state as the front ends show it (dumps.h): the parts a ViewPart names.
  ViewModel view_model(unsigned parts) const;
  // Transcript records of the shared state, written from the view model.
  json dump_comm() const;
  json dump_mol(std::uint32_t hdr_addr, bool with_atoms) const;
  json dump_mols() const;
  json dump_screen() const;
  json dump_menu() const;
  json dump_profile() const;
  json dump_labels(std::uint32_t hdr_addr) const;
  // Everything a window draws of segment n: its view (rotation terms as reals,
  // translation in display units), points, vector entries, labels and markers.
  json dump_drawing(std::int16_t n) const;
  // The header address of a molecule named by name, first in table order, or "#id".
  std::uint32_t find_mol(const std::string& name) const;

 private:
  void answer(HOST_BLOCK* blk, std::int16_t code);
  // The text request taken and not yet shown (take_text): its x, y and text, or
  // nothing when an argument lay outside host memory.
  struct TakenText {
    bool taken = false, whole = false;
    std::int16_t x = 0, y = 0;
    // A text that ends on the cache line it starts on (a progress text) is taken with
    // a copy of that line and cut out of it after the answer; a longer one is copied
    // into text before.
    bool in_line = false;
    std::uint8_t from = 0, length = 0;
    char line[64];
    std::string text;
  } taken_;
  // The argument slots of a request block.
  static constexpr int kSlots = 11;
  static void read_slots(const HOST_BLOCK* blk, std::uint32_t (&s)[kSlots]);
  template <typename T>
  T* var(std::uint32_t addr) const {
    return reinterpret_cast<T*>(arena_bytes(addr, sizeof(T)));
  }
  // A value at any address of host memory, odd ones included (copied, never
  // dereferenced in place); nullopt outside host memory.
  template <typename T>
  std::optional<T> load(std::uint32_t addr) const {
    const std::uint8_t* p = arena_bytes(addr, sizeof(T));
    if (!p) return std::nullopt;
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  template <typename T>
  void store(std::uint32_t addr, T v) const {
    if (std::uint8_t* p = arena_bytes(addr, sizeof(T))) std::memcpy(p, &v, sizeof v);
  }
  std::optional<std::string> text_at(std::uint32_t addr, std::size_t max = 4096) const {
    auto v = mem_->text_view(addr, max);
    return v ? std::optional<std::string>(*v) : std::nullopt;
  }
  // The NUL-terminated text at addr as it stands in host memory (valid until it changes).
  std::optional<std::string_view> view_at(std::uint32_t addr, std::size_t max = 4096) const {
    return mem_->text_view(addr, max);
  }
  void reply16(std::uint32_t addr, std::int16_t v) const;

  // Display segments and their lists (displays.cpp).
  bool answer_display(std::int16_t code, std::uint32_t* s);
  std::int16_t new_segment_number();
  // The ids of the molecules in the table.
  std::set<std::int16_t> mol_ids() const;
  // Forgets the numbers handed out that name neither a segment nor a molecule now.
  void release_unused_numbers();
  Segment* segment(std::int16_t number);
  const Segment* segment(std::int16_t number) const;
  Segment* segment_by_handle(std::uint32_t handle);
  std::uint32_t segment_record(std::int16_t number);
  void remove_segment(std::int16_t number);
  std::int32_t add_point(Segment& seg, std::int16_t x, std::int16_t y, std::int16_t z);
  std::uint32_t point_addr(const Segment& seg, std::int32_t index) const;
  std::uint32_t add_vector(Segment& seg, std::uint8_t code, std::int32_t point);
  std::uint32_t vector_addr(const Segment& seg, std::int32_t index) const;
  std::uint32_t add_label(Segment& seg, std::uint8_t color, std::int32_t point,
                          const std::string& text);
  std::uint32_t label_addr(const Segment& seg, std::int32_t point) const;
  std::uint32_t add_marker(Segment& seg, std::uint8_t color, std::int32_t point,
                           std::uint8_t character);
  void clear_labels(Segment& seg, std::int32_t from_point);
  void clear_markers(Segment& seg, std::int32_t from_point);
  void cut_points(Segment& seg, std::int32_t count);
  // Frees the blocks of a segment list that are the host's own.
  template <typename Block>
  void free_host_chain(FarPtr<Block> first);
  json dump_segment(const Segment& seg) const;

  void menu_show(std::int16_t handle);
  // Request 97: false, with nothing changed, when its arguments do not check out.
  bool set_profile(const std::uint32_t* s);
  MolView mol_view(std::uint32_t hdr_addr, bool with_atoms) const;

  // The host's own state beside host memory (session_state.cpp).
  json state_record(bool for_file) const;
  void restore_state(const json& state, bool from_file);
  void reopen_session();
  // True when every block the segment record's lists lead to is live.
  bool segment_chains_live(std::uint32_t record) const;
  void rebuild_host_blocks();
  void persist();

  HostOptions opts_;
  Transcript& transcript_;
  std::unique_ptr<HostMemory> mem_;
  std::uint32_t comm_ = 0;
  std::uint32_t window_info_ = 0;

  // Blocks of the host's own lists (segments, menus), which request 3 refuses to free.
  std::set<std::uint32_t> host_blocks_;
  ProgramStack programs_;
  MessageArea messages_;
  Menus menus_{*mem_, host_blocks_};

  std::map<std::int16_t, Segment> segments_;
  std::map<std::uint32_t, std::int16_t> segment_of_record_;
  std::set<std::int16_t> numbers_in_use_;
  std::int16_t next_seg_ = 1;
  std::set<std::int16_t> windows_[2];  // [1]: main, [0]: small
  std::int16_t cur_seg_ = 0;
  ProfileView profile_;  // request 97's; kept in the state beside host memory

  std::vector<RunAreas> runs_;               // runs under way
  std::vector<std::uint32_t> table_blocks_;  // the blocks of the tables from the data folder
  struct UndoPoint {
    ArenaCopy memory;
    json state;
    std::set<std::uint32_t> host_blocks;
  };
  std::unique_ptr<UndoPoint> undo_;  // kept between commands: its buffer is reused
  bool undo_ready_ = false;
};

}  // namespace molwb

// The resident host's core: host memory and the communication area, and the services
// that answer the host requests, one class a service in its folder:
//   memory/     HostMemory (host_memory.h, arena_layout.h; requests 1-3, 17, 62),
//               SessionFile (session_file.h), the saved state (saved_state.h),
//               UndoHistory (undo.h) and its file beside the session file
//               (history_file.h), the molecule table's check and lookups
//               (mol_table.h), mass numbers (mass_numbers.h), crystal cells
//               (cell_table.h; request 110), the tables' blocks a module may not free
//               (table_blocks.h)
//   displays/   Displays: segments, their lists and the two windows (requests 5, 20-33,
//               39, 44-47, 71, 72, 77, 98)
//   ui/         Menus (11-14, 73, 95, 96), MessageArea (8, 37, 38), ProgramStack (15),
//               ProfileView (97), WindowViews (view.h: the windows' turns and zooms)
//   modules/    ModuleRuns (run_areas.h), ModuleProcess, InProcessHost, live_modules,
//               what a run cut short leaves (scratch_molecules.h)
//   files/      data files, the configuration (HostConfig; 58, 60), the host tables,
//               formats and the reader child, the look at a file's records before a
//               reader (record_prescan.h), atom typing, CIF conversion, LOAD and SAVE
//   views/      the view model (view_model.h, mol_view.h), the dumps, the transcript
//   requests/   RequestDispatcher and the table from request number to handler, one
//               handler file a service; the waits for the user (10, 70) end there
// HostCore owns one of each and does what spans them: start and reopen, module runs,
// the snapshot for undo, the saved state. Front ends (the script runner, the web page)
// drive it through UserDriver (user_driver.h); modules reach it through a transport.
//
// Errors: see README.md beside this file.
#pragma once

#include <bitset>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/core/displays/displays.h"
#include "host/core/files/config_file.h"
#include "host/core/memory/host_memory.h"
#include "host/core/memory/undo.h"
#include "host/core/modules/run_areas.h"
#include "host/core/ui/menus.h"
#include "host/core/ui/message_area.h"
#include "host/core/ui/profile.h"
#include "host/core/ui/program_stack.h"
#include "host/core/views/dumps.h"
#include "host/core/views/transcript.h"

struct COMM_AREA;

namespace molwb {

class RequestDispatcher;
struct SavedParts;
class SavedStateText;

// A module's routines linked into the host, run on a stack of their own in the host's
// process instead of as a child (a batch worker's choice, for the modules where it is
// safe: see host/batch/linked_modules.h).
struct LinkedModule {
  int (*main)() = nullptr;    // the module's main routine; its exit status
  void (*reset)() = nullptr;  // puts the module's own state back to a fresh process's
};

struct HostOptions {
  std::uint32_t memory_bytes = 32u << 20;
  std::string data_dir;      // bundled tables, menus, help; empty: none loaded
  std::string module_dir;    // where module executables live
  std::string drives;        // drive letters of the modules' DOS ("C=/;D=/srv"), empty: default
  std::string session_file;  // host memory kept in this file; empty: in memory only
  bool allow_test_modules = false;  // the test modules may be started as well (tests only)
  // Modules (by their lower-case name) run inside the host rather than as children.
  std::map<std::string, LinkedModule> linked_modules;
};

class HostCore {
 public:
  static constexpr std::uint32_t kWindowInfoSize = 32;

  // Throws HostError when the session file or a table of the data folder does not
  // check out.
  HostCore(const HostOptions& opts, Transcript& transcript);
  ~HostCore();
  HostCore(const HostCore&) = delete;
  HostCore& operator=(const HostCore&) = delete;

  // Loads the bundled tables into the communication area (GEOMDEF.TAB, atom types,
  // bond parameters, labels); throws HostError naming file and line when a table file
  // is malformed.
  void load_tables();

  // The services.
  HostMemory& memory() { return *mem_; }
  const HostMemory& memory() const { return *mem_; }
  Transcript& transcript() { return transcript_; }
  const HostOptions& options() const { return opts_; }
  std::uint32_t comm_addr() const { return comm_; }
  COMM_AREA* comm() const;
  // Request 17's record: byte 18 nonzero lets the build module's twist drag start.
  std::uint32_t window_info() const { return window_info_; }
  Displays& displays() { return displays_; }
  const Displays& displays() const { return displays_; }
  Menus& menus() { return menus_; }
  const Menus& menus() const { return menus_; }
  MessageArea& messages() { return messages_; }
  const MessageArea& messages() const { return messages_; }
  ProgramStack& programs() { return programs_; }
  const ProgramStack& programs() const { return programs_; }
  HostConfig& config() { return config_; }
  const HostConfig& config() const { return config_; }
  ProfileView& profile() { return profile_; }
  const ProfileView& profile() const { return profile_; }
  ModuleRuns& runs() { return runs_; }
  const ModuleRuns& runs() const { return runs_; }
  // Blocks of the host's own lists (segments, menus), which request 3 refuses to free.
  const std::set<std::uint32_t>& host_blocks() const { return host_blocks_; }
  RequestDispatcher& requests() { return *requests_; }

  // A module run: the channel, request area and module data area, released at its end.
  RunAreas begin_run();
  void end_run(const RunAreas& areas);
  // The run is the host's own LOAD or SAVE through the library (see RunAreas).
  void mark_host_own(RunAreas& areas);
  // The table's ids for request 5's new number.
  const std::bitset<32768>& mol_ids_for_new_number();
  // A request for host memory was refused: a module that gives up without a word when
  // memory is full is reported at its end.
  void note_refused_alloc() { ++refused_allocs_; }
  bool running() const { return runs_.running(); }
  void run_started(const RunAreas& areas, std::int32_t pid);

  // Undo and redo of many steps: snapshot(name) before each module run and each host
  // LOAD takes a copy of host memory and of the host's state; undo() puts the last
  // copy back and keeps the present for redo(), which puts it back in turn. All refuse
  // (false) while a module runs; undo() and redo() also when there is nothing to take
  // back or do again. The report log and the configuration are not part of the copy.
  // With a session file the history is kept beside it (history_file.h): a reopened
  // session undoes and redoes as before, and copies are taken whatever
  // set_undo_wanted says.
  bool snapshot(const std::string& name = "");
  bool undo();
  bool redo();
  bool can_undo() const { return undo_.ready(); }
  bool can_redo() const { return undo_.can_redo(); }
  // The step undo() would take back and redo() do again; "" when none.
  std::string undo_name() const { return undo_.undo_name(); }
  std::string redo_name() const { return undo_.redo_name(); }
  // Whether snapshot() copies anything: a session that can never ask for UNDO (a
  // script without an undo line, a batch job) takes no copies, which cost as much
  // as the memory used.
  void set_undo_wanted(bool wanted) { undo_wanted_ = wanted; }

  // A core that serves one job after another (a batch worker's): take_start_point()
  // keeps host memory's used part and the host's whole state as they stand (after
  // start: the tables read, nothing else), and back_to_start_point() puts them back,
  // report log and configuration too, so that the next job finds the core as a fresh
  // one. Both refuse (false) while a module runs; back_to_start_point() also before
  // any take_start_point().
  bool take_start_point();
  bool back_to_start_point();

  // Writes the host's state to the session file (no-op without one), all of it
  // serialised anew: at a run's start, before the host waits for the user, after
  // undo, and from the front ends after their commands (sync). Writes what a
  // previous save_later() left, as every write does (a run's end among them).
  void persist();
  void sync();
  // A request changed these parts of the state (SavedPart, saved_state.h): they are
  // serialised anew, the others kept as last saved. save_now() writes the state at
  // once; save_later() leaves it for the next write, for a change nobody can see
  // before then (see the dispatcher).
  void save_now(unsigned parts);
  void save_later(unsigned parts);

  // A host notice on message line 2 (and in the transcript).
  void notice(const std::string& text);
  // A file of the data folder by name, matched case-insensitively when no exact
  // match exists.
  std::optional<std::string> data_file(const std::string& name) const;

 private:
  SavedParts saved_parts();
  void write_state();
  void reopen_session();
  void rebuild_host_blocks();
  // The host's side of an undo point, and putting it back.
  UndoHistory::Beside undo_point();
  void back_to_point(const UndoHistory::Beside& beside);
  // A notice when the history stopped being kept in the session file.
  void note_history_problem();

  HostOptions opts_;
  Transcript& transcript_;
  std::unique_ptr<HostMemory> mem_;
  std::uint32_t comm_ = 0;
  std::uint32_t window_info_ = 0;

  std::set<std::uint32_t> host_blocks_;
  ProgramStack programs_;
  MessageArea messages_;
  Menus menus_{*mem_, host_blocks_};
  Displays displays_{*mem_, host_blocks_};
  ProfileView profile_;  // request 97's; kept in the state beside host memory
  HostConfig config_;
  ModuleRuns runs_{*mem_};
  std::vector<std::uint32_t> table_blocks_;  // the blocks of the tables from the data folder
  UndoHistory undo_;
  bool undo_wanted_ = true;
  // Host memory and the host's state as a batch worker's jobs start from.
  struct StartPoint {
    ArenaCopy memory;
    UndoHistory::Beside beside;
  };
  std::unique_ptr<StartPoint> start_point_;
  HostConfig start_config_;
  std::vector<std::string> start_reports_;
  int refused_allocs_ = 0;  // since the run began
  std::bitset<32768> run_ids_;
  bool run_ids_known_ = false;
  std::unique_ptr<RequestDispatcher> requests_;
  // The state as the session file has it, and the menus it could not hold.
  std::unique_ptr<SavedStateText> state_text_;
  std::vector<std::int16_t> menus_left_out_;
};

}  // namespace molwb

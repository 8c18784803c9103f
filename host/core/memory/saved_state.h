// The saved state: the host's own state beside host memory (segments, windows, menus,
// program stack, message lines, profile, configuration and runs under way), as one
// JSON record. It is written to the session file when those tables change (so a
// restarted host finds them again) and copied, with host memory, for undo. For the
// file it is kept as three parts serialised apart (displays, menus, the rest), so
// that a save serialises anew only the parts that changed since the last one.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "host/core/displays/displays.h"
#include "host/core/files/config_file.h"
#include "host/core/memory/host_memory.h"
#include "host/core/modules/run_areas.h"
#include "host/core/ui/menus.h"
#include "host/core/ui/message_area.h"
#include "host/core/ui/profile.h"
#include "host/core/ui/program_stack.h"
#include "host/core/views/transcript.h"

struct COMM_AREA;

namespace molwb {

constexpr int kSavedStateVersion = 1;

// The services whose state is saved.
struct SavedParts {
  Displays& displays;
  Menus& menus;
  MessageArea& messages;
  ProgramStack& programs;
  ProfileView& profile;
  HostConfig& config;
  const ModuleRuns& runs;
  std::vector<std::uint32_t>& table_blocks;
};

// The record; for the session file also the report log, configuration, runs and table
// blocks, which an undo copy leaves out.
json saved_state(const SavedParts& parts, bool for_file);
// The parts' records, which saved_state joins.
json displays_state(const Displays& displays);
json menu_state(const HostMenu& menu);
json others_state(const SavedParts& parts, bool for_file);

// The parts of the state as the session file keeps them.
enum SavedPart : unsigned {
  kPartDisplays = 1,  // segments, windows, segment numbers
  kPartMenus = 2,     // the menus, each with its items
  kPartOthers = 4,    // program stack, messages, profile, configuration, runs, tables
  kAllParts = 7,
};

// The state's text for the session file (saved_state(parts, true) as JSON), each part
// kept serialised from the last save: changed() marks what to serialise anew.
class SavedStateText {
 public:
  void changed(unsigned parts) { dirty_ |= parts; }
  // At most limit bytes: when the whole does not fit, the menus that make it too large
  // are left out, the largest first (left_out() names them, else it is empty).
  std::string text(const SavedParts& parts, std::size_t limit);
  const std::vector<std::int16_t>& left_out() const { return left_out_; }

 private:
  unsigned dirty_ = kAllParts;
  std::string displays_, others_;
  std::map<std::int16_t, std::string> menus_;
  std::vector<std::int16_t> left_out_;
};

// Puts a record back; throws HostError, changing nothing, when it does not fit host
// memory. From the file, the runs it names have ended (their processes are ended if
// still there, their areas freed) and the tables are freed to be read anew.
void restore_saved_state(const SavedParts& parts, const json& state, bool from_file,
                         HostMemory& mem, COMM_AREA* comm, const std::string& module_dir);

}  // namespace molwb

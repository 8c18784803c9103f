// The saved state: the host's own state beside host memory (segments, windows, menus,
// program stack, message lines, profile, configuration and runs under way), as one
// JSON record. It is written to the session file after every change of those tables
// (so a restarted host finds them again) and copied, with host memory, for undo.
#pragma once

#include <cstdint>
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
// Puts a record back; throws HostError, changing nothing, when it does not fit host
// memory. From the file, the runs it names have ended (their processes are ended if
// still there, their areas freed) and the tables are freed to be read anew.
void restore_saved_state(const SavedParts& parts, const json& state, bool from_file,
                         HostMemory& mem, COMM_AREA* comm, const std::string& module_dir);

}  // namespace molwb

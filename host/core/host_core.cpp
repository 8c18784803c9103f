// The host core (see host_core.h): start and reopen, module runs, undo and the saved
// state, which span the services.
#include "host/core/host_core.h"

#include <algorithm>

#include "host/core/files/data_files.h"
#include "host/core/files/tables.h"
#include "host/core/host_error.h"
#include "host/core/memory/cell_table.h"
#include "host/core/memory/leaked_blocks.h"
#include "host/core/memory/mass_numbers.h"
#include "host/core/memory/mol_table.h"
#include "host/core/memory/saved_state.h"
#include "host/core/modules/scratch_molecules.h"
#include "host/core/requests/dispatcher.h"
#include "lib/molstore.h"
#include "lib/run_touched.h"
#include "lib/transport.h"

namespace molwb {

SavedParts HostCore::saved_parts() {
  return SavedParts{displays_, menus_,  messages_, programs_,
                    profile_,  config_, runs_,     table_blocks_};
}

HostCore::HostCore(const HostOptions& opts, Transcript& transcript)
    : opts_(opts),
      transcript_(transcript),
      mem_(opts.session_file.empty()
               ? std::make_unique<HostMemory>(opts.memory_bytes)
               : std::make_unique<HostMemory>(opts.memory_bytes, opts.session_file)),
      requests_(std::make_unique<RequestDispatcher>(*this)),
      state_text_(std::make_unique<SavedStateText>()) {
  // A session cut short before its first save holds nothing of the user's: it starts
  // anew, its blocks given back.
  if (mem_->reopened() && mem_->session()->saved_state().empty()) mem_->replace_blocks({});
  const bool comm_was_new = !(mem_->reopened() && !mem_->session()->saved_state().empty());
  // The history kept beside the file: a session that held none (new, or cut before
  // its first save) starts a new one.
  std::string history_dropped;
  if (SessionFile* f = mem_->session()) {
    history_dropped = undo_.keep_in(*f, mem_->size(), !comm_was_new);
    // A host that went down in the middle of an undo or redo: host memory and the saved
    // state go back to before it, as the history holds them, and the session opens so.
    if (const auto before = undo_.put_back_unfinished(*mem_)) {
      json st = json::parse(f->saved_state(), nullptr, false);
      if (st.is_object()) {
        for (const auto& [key, value] : before->state.items()) st[key] = value;
        f->save_state(st.dump(-1, ' ', false, json::error_handler_t::replace));
      }
    }
  }
  if (!comm_was_new) {
    reopen_session();
  } else {
    comm_ = mem_->alloc_zero(sizeof(COMM_AREA), 1);
    window_info_ = mem_->alloc_zero(kWindowInfoSize, 1);
    if (auto* w = reinterpret_cast<std::int16_t*>(arena_bytes(window_info_ + 18, 2))) *w = 1;
    if (SessionFile* f = mem_->session()) f->set_roots(comm_, window_info_);
  }
  if (!opts_.data_dir.empty()) load_tables();
  if (!history_dropped.empty()) notice(history_dropped);
  persist();
  undo_.drop_unfinished();
}

HostCore::~HostCore() {
  try {
    persist();
  } catch (const std::exception&) {
    // A host going down keeps what the file already holds.
  }
}

COMM_AREA* HostCore::comm() const {
  return FarPtr<COMM_AREA>(comm_).get();
}

void HostCore::load_tables() {
  // The host's own reading is not part of the session's transcript.
  Transcript::Muted muted(transcript_);
  // The blocks the tables take are the host's: a reopened session reads them anew.
  const std::map<std::uint32_t, std::uint32_t> before = mem_->blocks();
  // Atom types name geometry types by number, so the geometry table comes first.
  load_geometry_table(*this);
  load_atom_tables(*this);
  load_label_table(*this);
  for (const auto& [addr, size] : mem_->blocks())
    if (!before.count(addr)) table_blocks_.push_back(addr);
}

void HostCore::notice(const std::string& text) {
  messages_.show(5, 16, std::string(51, ' '));
  messages_.show(5, 16, text);
  transcript_.record(json{{"ev", "error"}, {"message", text}});
}

std::optional<std::string> HostCore::data_file(const std::string& name) const {
  return find_data_file(opts_.data_dir, name);
}

// ---------------------------------------------------------------- module runs

RunAreas HostCore::begin_run() {
  RunAreas r = runs_.begin(listed_headers(*this));
  if (const COMM_AREA* c = comm()) r.cur_mol_before = c->cur_mol;
  run_ids_known_ = false;
  refused_allocs_ = 0;
  persist();
  return r;
}

void HostCore::end_run(const RunAreas& r) {
  // What the module wrote after its last request.
  note_outside_writes();
  mem_->keep_length();
  transcript_.end_text_run();
  // The run's list of what it changed, read before its areas go.
  RUN_TOUCHED touched{};
  touched.count = RUN_TOUCHED::kRoom + 1;
  if (const RUN_TOUCHED* t = FarPtr<RUN_TOUCHED>(r.touched).get(); t && r.ended_whole) touched = *t;
  ModuleRuns::Ended ended = runs_.end(r);
  const bool host_own = ended.host_own;
  run_ids_known_ = false;
  // A module that crashed or was killed may have left the table half changed, so may
  // one that wrote more than its list holds: the whole table is checked then. A module
  // that ended by itself changed what it listed (the rest is as the last check left
  // it); the host's own runs (its LOAD and SAVE through the library) end whole.
  if (!host_own && !touched_entries_sound(*mem_, comm(), touched, r.cur_mol_before))
    mend_mol_table(*mem_, comm());
  mend_mass_numbers(*mem_, comm_);
  mend_cells(*mem_, comm_);
  // What modules allocated and nothing refers to any more is freed, when no run is
  // under way that may hold it, once the candidates are a share of the memory in use
  // or memory is short.
  LeakCandidates& leaks = runs_.leak_candidates();
  if (!runs_.running() && (leaks.due(*mem_) || (refused_allocs_ > 0 && !leaks.empty())))
    free_unreferenced_blocks(*mem_, leaks.take(), saved_state(saved_parts(), true));
  if (!host_own && refused_allocs_ > 0)
    notice("host memory is full: " + std::to_string(refused_allocs_) + " request" +
           (refused_allocs_ == 1 ? "" : "s") + " for memory refused (--memory " +
           std::to_string(mem_->size()) + "; a larger one holds more)");
  refused_allocs_ = 0;
  // Numbers go back only to be handed out after all others (or when none is left, which
  // new_number sees to): the host's own runs leave theirs for a module's end.
  if (!runs_.running() && !host_own) displays_.release_unused_numbers_later();
  // The run's requests marked the parts they changed; its end changes the segment
  // numbers and the rest (runs, messages).
  save_now(kPartDisplays);
}

void HostCore::mark_host_own(RunAreas& areas) {
  runs_.mark_host_own(areas);
}

const std::bitset<32768>& HostCore::mol_ids_for_new_number() {
  // While only the host's own run goes on no module can change the table: its ids are
  // read once and kept up to date with the numbers handed out.
  const bool own_run = runs_.only_host_own();
  if (!own_run || !run_ids_known_) {
    run_ids_ = mol_ids(comm());
    run_ids_known_ = own_run;
  }
  return run_ids_;
}

void HostCore::run_started(const RunAreas& areas, std::int32_t pid) {
  runs_.started(areas, pid);
  save_now(0);  // the runs only
}

// ---------------------------------------------------------------- undo

bool HostCore::snapshot(const std::string& name) {
  if (running()) return false;
  // With a session file the history outlives this host: a later one may undo.
  if (!undo_wanted_ && !mem_->persistent()) {
    undo_.forget();
    return true;
  }
  undo_.take(*mem_, undo_point(), name);
  note_history_problem();
  return true;
}

void HostCore::note_history_problem() {
  const std::string why = undo_.take_file_problem();
  if (!why.empty()) notice(why);
}

UndoHistory::Beside HostCore::undo_point() {
  json st = saved_state(saved_parts(), false);
  // A point taken before the session was reopened holds the tables the host read then:
  // those blocks are the ones a later reopen frees.
  st["tables"] = table_blocks_;
  return {std::move(st), host_blocks_};
}

void HostCore::back_to_point(const UndoHistory::Beside& beside) {
  restore_saved_state(saved_parts(), beside.state, false, *mem_, comm(), opts_.module_dir);
  host_blocks_ = beside.host_blocks;
  if (const auto t = beside.state.find("tables"); t != beside.state.end() && t->is_array())
    table_blocks_ = t->get<std::vector<std::uint32_t>>();
}

bool HostCore::undo() {
  if (running() || !undo_.ready()) return false;
  const UndoHistory::Beside beside = undo_.put_back(*mem_, undo_point());
  back_to_point(beside);
  note_history_problem();
  persist();
  undo_.restored();
  return true;
}

bool HostCore::redo() {
  if (running() || !undo_.can_redo()) return false;
  const UndoHistory::Beside beside = undo_.put_forward(*mem_, undo_point());
  back_to_point(beside);
  note_history_problem();
  persist();
  undo_.restored();
  return true;
}

bool HostCore::take_start_point() {
  if (running()) return false;
  if (!start_point_) start_point_ = std::make_unique<StartPoint>();
  copy_arena(*mem_, start_point_->memory);
  start_point_->beside = {saved_state(saved_parts(), false), host_blocks_};
  start_config_ = config_;
  start_reports_ = messages_.reports();
  return true;
}

bool HostCore::back_to_start_point() {
  if (running() || !start_point_) return false;
  // The copy serves every job: it is put back as it is, again and again.
  restore_arena(*mem_, start_point_->memory);
  const UndoHistory::Beside& beside = start_point_->beside;
  restore_saved_state(saved_parts(), beside.state, false, *mem_, comm(), opts_.module_dir);
  host_blocks_ = beside.host_blocks;
  config_ = start_config_;
  messages_.restore_reports(start_reports_);
  undo_.forget();
  undo_wanted_ = true;
  refused_allocs_ = 0;
  run_ids_known_ = false;
  persist();
  return true;
}

// ---------------------------------------------------------------- the saved state

void HostCore::reopen_session() {
  SessionFile& file = *mem_->session();
  const std::string& path = file.path();
  comm_ = file.root(0);
  window_info_ = file.root(1);
  if (mem_->block_size(comm_) < sizeof(COMM_AREA) ||
      mem_->block_size(window_info_) < kWindowInfoSize)
    throw HostError("session file " + path + " has no communication area where its header says");
  json st = json::parse(file.saved_state(), nullptr, false);
  const auto version = st.is_object() ? st.find("version") : st.end();
  if (st.is_discarded() || !st.is_object() || version == st.end() ||
      !version->is_number_integer() || version->get<std::int64_t>() != kSavedStateVersion)
    throw HostError("session file " + path + " holds host state this host cannot read");
  try {
    restore_saved_state(saved_parts(), st, true, *mem_, comm(), opts_.module_dir);
  } catch (const std::exception& e) {
    throw HostError("session file " + path + " has host state that does not fit its memory (" +
                    e.what() + ")");
  }
  mend_mol_table(*mem_, comm());
  mend_mass_numbers(*mem_, comm_);
  mend_cells(*mem_, comm_);
  displays_.release_unused_numbers(mol_ids(comm()));
  rebuild_host_blocks();
  // What the runs cut short by the host's end made and did not show in the main
  // window goes (a state of an older host lists no headers: nothing goes then).
  const auto runs = st.find("runs");
  for (const json& r : runs != st.end() && runs->is_array() ? *runs : json::array()) {
    if (!r.is_array() || r.size() < 4 || !r.at(3).is_array()) continue;
    std::vector<std::uint32_t> before;
    for (const json& h : r.at(3))
      if (h.is_number_unsigned()) before.push_back(h.get<std::uint32_t>());
    std::sort(before.begin(), before.end());
    remove_scratch_molecules(*this, before);
  }
}

// The blocks of the host's own lists, which request 3 refuses to free: the segment
// records and their chains, the menu headers, blocks, item texts and own help names.
void HostCore::rebuild_host_blocks() {
  host_blocks_ = displays_.own_blocks();
  for (const auto& [h, m] : menus_.all())
    for (std::uint32_t a : m.own_blocks())
      if (mem_->live(a)) host_blocks_.insert(a);
}

void HostCore::persist() {
  state_text_->changed(kAllParts);
  write_state();
}

void HostCore::save_now(unsigned parts) {
  state_text_->changed(parts | kPartOthers);
  write_state();
}

void HostCore::save_later(unsigned parts) {
  // Message lines and the rest change without a request that says so: they go with.
  state_text_->changed(parts | kPartOthers);
}

void HostCore::write_state() {
  SessionFile* file = mem_->session();
  if (!file) return;
  if (!file->save_state(state_text_->text(saved_parts(), SessionFile::kStateTextMax))) {
    transcript_.record(
        json{{"ev", "error"}, {"message", "the host's state is too large for the session file"}});
    return;
  }
  // Said once for each new set of menus left out, and saved with the notice.
  const std::vector<std::int16_t>& left_out = state_text_->left_out();
  if (left_out == menus_left_out_) return;
  menus_left_out_ = left_out;
  if (left_out.empty()) return;
  std::size_t items = 0;
  for (std::int16_t h : left_out)
    if (const HostMenu* m = menus_.find(h)) items += m->items.size();
  notice("session file full: " +
         (left_out.size() == 1 ? "menu " + std::to_string(left_out[0])
                               : std::to_string(left_out.size()) + " menus") +
         " (" + std::to_string(items) + " items) not kept");
  state_text_->changed(kPartOthers);
  file->save_state(state_text_->text(saved_parts(), SessionFile::kStateTextMax));
}

void HostCore::sync() {
  persist();
}

}  // namespace molwb

// The web front end's host: one thread of its own owns the host core and the session
// driver (both are single-threaded); the HTTP handlers hand it the user's actions
// through a queue and read the state it publishes, one JSON text built from the same
// dumps the script runner writes. While a module runs, the thread still looks at the
// queue between requests, so Stop, a pause's acknowledgement and view turns go
// through, and it publishes the state (with the progress of long runs of texts) a
// few times a second. The thread and its queue are in web_host.cpp, the actions in
// web_actions.cpp, the listing of modules and files in data_listing.cpp, the state in
// page_state.cpp.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/core/files/format_table.h"
#include "host/core/host_core.h"
#include "host/core/user_driver.h"
#include "host/web/cell_fit.h"
#include "host/web/page_state.h"

namespace molwb::web {

// How often the state of a running module is published for the page.
inline constexpr auto kPublishEvery = std::chrono::milliseconds(100);

struct WebOptions {
  HostOptions host;
  std::string config_file;  // where CONFIGURE SYSTEM keeps its paths; empty: nowhere
  int pause_ms = 2000;      // how long a pause waits for the user's acknowledgement
  bool verbose = false;     // the log holds every request (as `molwb run --verbose`)
  // Where the page's uploads are kept; empty: a folder of this host's own, removed
  // when it ends.
  std::string upload_dir;
  std::string group_dir;  // the folder modules start in; empty: the host's own
  std::string mol_path;   // the molecule path, over the configuration's; empty: kept
  // The crystals' cells, kept across restarts (beside the session file); empty: none.
  std::string cells_file;
};

// A crystal's cell: a, b, c in angstrom, alpha, beta, gamma in degrees.
using CellConstants = std::array<double, 6>;

// The format of a name an upload may have, as the format table says: a molecule file
// LOAD reads, or a crystal for the crystal module (a crystal file or a CIF); nullopt
// for any other name.
std::optional<MoleculeFormat> uploadable_format(const std::string& name);

// The cell constants of a crystal file's first line; nullopt when it has none.
std::optional<CellConstants> read_cell(const std::filesystem::path& cry);
// What keeps a crystal file's text from being one the crystal module reads (its first
// line the cell constants, a b c above 0 and the angles between 0 and 180 degrees,
// then atoms, each a type and three fractional coordinates); nullopt when nothing.
std::optional<std::string> crystal_fault(const std::string& text);

class WebHost {
 public:
  // Starts the host thread; throws HostError when the host core cannot start.
  explicit WebHost(const WebOptions& opts);
  ~WebHost();
  WebHost(const WebHost&) = delete;
  WebHost& operator=(const WebHost&) = delete;

  // Carries out a user action ({"do": "menu", "item": 2}, ...) on the host thread.
  // The reply says whether it was taken ("ok") or why not ("error"); an action whose
  // fields are malformed is refused before it is queued.
  json act(const json& action);

  // SAVE of molecule mol (its id) in format (sdf, mol2, pdb, xyz, frg) to a scratch
  // file: {"ok": true, "path": the file, "name": the name to offer}, the caller's to
  // remove. Refused while a module runs or waits for the user.
  json save_copy(int mol, const std::string& format);

  // A file the page uploaded, kept in the upload folder as name (safe_upload_name);
  // a CIF is turned into a crystal file beside it, and a crystal file is kept under
  // the name the crystal module lists (STEM.CRY), and the molecule path is set to the
  // folder, so that the module lists it. The reply names what was kept; a name of no
  // type LOAD, the crystal module or the CIF import reads is refused and nothing is
  // kept, as is a crystal file the module could not read.
  json upload(const std::string& name, const std::string& body);
  const std::filesystem::path& upload_dir() const { return upload_dir_; }
  // A reply or log record for the page: its "error", "crystal_error", "message" and
  // "text" texts without the server's own folders (uploads, state, data, scratch).
  json for_page(json reply) const;

  // The atom records' coordinates of molecule mol (its id), in angstrom as the host
  // keeps them (the drawings carry them cut to 1/400 angstrom): {"ok", "id", "atoms":
  // [[x, y, z], ...] in record order}. Also between a running module's requests.
  json coordinates(int mol);

  struct State {
    std::uint64_t version = 0;
    std::shared_ptr<const std::string> text;
    // The version at which the segments and molecules last changed, and the state
    // without them ("segments" and "mols" empty, "segments_unchanged": true) for a
    // page that has them of that version already.
    std::uint64_t segments_version = 0;
    std::shared_ptr<const std::string> without_segments;
  };
  // The published state once its version is past since, or after wait.
  State state(std::uint64_t since, std::chrono::milliseconds wait);

  // Answers every waiting state request now and from now on (before shutting down).
  void release_waiters();

  // The modules (found at start), the files LOAD offers from the data and upload
  // folders (listed anew each time) and the descriptions of the fragment and group
  // files among them ({"fragments/BENZENE.FRG": "benzene"}, from their first lines).
  json info() const;

 private:
  struct Task {
    json action;
    std::function<json()> job;  // instead of an action: the host's own work
    bool while_busy = false;    // the job may run between a running module's requests
    std::promise<json> reply;
  };
  json submit(Task task);

  void thread_main(std::promise<void> started);
  json apply(const json& action);
  // What an action may do while a module runs; false for Stop.
  bool apply_busy(Task& task);
  bool serve_busy_tasks();
  bool hook(std::uint32_t block);
  void pause_wait();
  void finish_reply();
  void publish();
  json module_state() const;

  json pick(const std::string& what, const json& action);
  json load(const json& action);
  // A SMILES typed on the page ({"smiles": TEXT, "window": ...}), read as LOAD reads
  // `smiles:TEXT`.
  json smiles(const json& action);
  json configure(const json& action);
  json rotate(const json& action);
  json zoom(const json& action);
  json list_modules() const;
  json list_files() const;
  void note_crystal_cells();
  json cell_label(std::uint32_t hdr) const;
  void save_cells() const;
  void read_cells();
  std::vector<Point> crystal_points(int mol) const;
  void place_crystal_beside(int mol, std::uint32_t hdr_addr);
  json place_cell(int mol, bool* renumbered);

  WebOptions opts_;
  json modules_;
  std::filesystem::path scratch_dir_;  // this host's own, removed when it ends
  std::filesystem::path upload_dir_;
  std::vector<std::string> server_folders_;  // set before the host thread starts
  std::thread thread_;

  std::mutex queue_mu_;
  std::condition_variable queue_cv_;
  std::deque<Task> queue_;
  std::atomic<bool> queued_{false};
  bool stopping_ = false;
  bool module_ended_ = false;  // a module's process ended: the host thread shows it

  std::mutex state_mu_;
  std::condition_variable state_cv_;
  State state_;
  bool released_ = false;

  // Owned by the host thread.
  std::unique_ptr<Transcript> transcript_;
  std::unique_ptr<HostCore> core_;
  std::unique_ptr<UserDriver> driver_;
  std::deque<json> log_;
  std::uint64_t log_seq_ = 0;
  bool paused_ = false;
  bool pause_acked_ = false;
  std::optional<std::promise<json>> pending_reply_;
  json pending_value_;
  std::chrono::steady_clock::time_point run_start_, action_start_;
  // When a running module's state is next published, kPublishEvery after the last
  // publish or after the action began, whichever is later.
  std::chrono::steady_clock::time_point next_progress_;
  std::uint64_t run_requests_ = 0, run_texts_ = 0, text_run_ = 0;
  // The window (1 main, 2 small) a crystal opened on the page goes to, 0 for the
  // crystal module's own choice.
  int crystal_window_ = 0;
  // Each crystal's cell: from the host's cell record (host_cells_ names those), or for
  // crystals of older hosts from the cells file.
  std::map<int, CellConstants> cells_;
  std::set<int> host_cells_;
  // The space group and title of each crystal the host keeps a cell for.
  std::map<int, json> cell_labels_;
  // The point of each such molecule's first atom when it was made (display units):
  // the cell's origin was then the frame's, and it moves as that point moves.
  std::map<int, std::array<int, 3>> cell_anchors_;
  // The atoms each such molecule was made with, which its cell goes with (a cell kept
  // from before these were kept has only its anchor), and where the cell was last
  // placed: the motion from where it was made ([R row-major, t], display units), or
  // null for a crystal too changed to show one.
  std::map<int, CellTrack> cell_tracks_;
  std::map<int, json> cell_places_;
  // What the last state held of the segments and molecules.
  std::string last_drawings_;  // as page_drawings wrote them
};

}  // namespace molwb::web

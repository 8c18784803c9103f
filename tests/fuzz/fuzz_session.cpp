// Opening a session that is not as a host left it: a real session file and its arena
// file (two molecules loaded and shown) are changed by the input, and a host opens them.
// With them, the session's undo history (a step undone). It must be refused with a
// message (std::runtime_error) or opened; once opened, what the history holds is undone
// and redone whole, a LOAD, the dumps and the store's check work, and the host closes it
// again.
// The first byte chooses how the input changes the files. Even: the rest is the host's
// state, sealed in the live slot as a host seals it, so that the state's reader sees
// it. Odd: the rest is patches of raw bytes, each a region byte (0 header page, 1
// control page, 2 state slots, 3 block journals, 4 the arena file's blocks, 5 the arena
// file's length, cut or grown to the offset, 6 the history file), a 16-bit offset into
// the region (scaled to its size), a length byte and that many bytes.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "fuzz/fuzz_support.h"
#include "host/core/files/load.h"
#include "host/core/memory/history_file.h"
#include "host/core/memory/session_file.h"
#include "host/core/views/dumps.h"

namespace {

constexpr std::uint32_t kArena = 512u << 10;

molwb::HostOptions options(const std::string& session) {
  molwb::HostOptions opts;
  opts.memory_bytes = kArena;
  opts.data_dir = MOLWB_DATA_DIR;
  opts.module_dir = fuzz::work_dir().string();  // no module programs: nothing is started
  opts.session_file = session;
  return opts;
}

std::string fragment(const char* name) {
  return std::string(MOLWB_DATA_DIR) + "/fragments/" + name + ".FRG";
}

struct Session {
  std::string file, arena, history;
};

std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The bytes of a session that holds two molecules, loaded as two steps and a third
// undone, with its undo history (the first history file), made once.
const Session& base_session() {
  static const Session session = [] {
    const std::string path = (fuzz::work_dir() / "base.ses").string();
    const std::string arena = molwb::SessionFile::arena_path_for(path);
    {
      molwb::Transcript transcript{nullptr, false};
      molwb::HostCore core(options(path), transcript);
      for (const char* name : {"BENZENE", "CYCLOHEX", "CYCLOHEP"}) {
        core.snapshot(std::string("load ") + name);
        molwb::host_load(core, fragment(name), 1);
      }
      core.undo();
    }
    const std::string history = molwb::HistoryFile::path_of(path, 0);
    Session s{read_bytes(path), read_bytes(arena), read_bytes(history)};
    for (const std::string& p : {path, arena, history, molwb::HistoryFile::path_of(path, 1)})
      std::filesystem::remove(p);
    if (s.file.empty() || s.arena.size() != kArena || s.history.empty()) std::abort();
    return s;
  }();
  return session;
}

void patch(Session& s, const std::uint8_t* data, std::size_t size) {
  const molwb::SessionFile::Layout l = molwb::SessionFile::layout_for(kArena);
  struct Region {
    std::string Session::*file;
    std::uint64_t at, size;
  } regions[] = {{&Session::file, 0, 4096},
                 {&Session::file, l.control, 4096},
                 {&Session::file, l.state[0], l.journal[0] - l.state[0]},
                 {&Session::file, l.journal[0], l.file_size - l.journal[0]},
                 {&Session::arena, 4096, kArena - 4096},
                 {&Session::arena, 0, 2 * std::uint64_t(kArena)},
                 {&Session::history, 0, s.history.size()}};
  while (size >= 4) {
    const std::uint8_t which = data[0] % 7;
    const Region& r = regions[which];
    std::string& file = s.*r.file;
    const std::uint64_t off = r.at + (std::uint64_t(data[1] | data[2] << 8) * r.size >> 16);
    std::size_t n = std::min<std::size_t>(data[3], size - 4);
    if (which == 5) {
      file.resize(off, '\x5A');
      n = 0;
    }
    n = std::min<std::uint64_t>(n, file.size() - std::min<std::uint64_t>(off, file.size()));
    if (n) std::memcpy(file.data() + off, data + 4, n);
    data += 4 + n;
    size -= 4 + n;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  Session session = base_session();
  if (data[0] % 2) patch(session, data + 1, size - 1);
  const std::string path = (fuzz::work_dir() / "work.ses").string();
  write_bytes(path, session.file);
  write_bytes(molwb::SessionFile::arena_path_for(path), session.arena);
  write_bytes(molwb::HistoryFile::path_of(path, 0), session.history);
  std::filesystem::remove(molwb::HistoryFile::path_of(path, 1));
  if (data[0] % 2 == 0) {
    molwb::SessionFile f(path, kArena);
    f.save_state(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  }
  try {
    molwb::Transcript transcript{nullptr, false};
    molwb::HostCore core(options(path), transcript);
    // What the history holds is put back and done again, whole.
    while (core.undo()) fuzz::check_store(core);
    while (core.redo()) fuzz::check_store(core);
    molwb::host_load(core, fragment("CYCLOHEP"), 1);
    fuzz::check_store(core);
    molwb::dump_mols(core);
  } catch (const std::runtime_error& e) {
    // Refused: the message names the file.
    if (!std::strstr(e.what(), "session file")) {
      std::fprintf(stderr, "refused without naming the file: %s\n", e.what());
      std::abort();
    }
  }
  return 0;
}

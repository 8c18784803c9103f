/*
 * Carries out DOS drive, directory and file-search calls on the host's file system. One
 * process-wide state, filled on first use or again by dos_reset, gives each mapped drive a host
 * root and a list of directory components below it. Path calls go through resolve, which looks up
 * one component after another on disk, and host_dir joins the resulting list into a host path. A
 * search gathers its matches into the caller's area in dos_find_first, and dos_find_next then
 * delivers them from there without reading the directory again.
 */
#include "lib/dos_layer.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/fold_case.h"

namespace {

// An empty cwd means the drive is at its root. Since ".." pops one component of such a list, a
// path cannot climb above root.
struct Drive {
  bool mapped = false;
  std::string root;              // canonical host directory
  std::vector<std::string> cwd;  // components below the root, in the host's spelling
};

struct DosState {
  // Set even when configuring failed, so that state() does not try again on each call.
  bool ready = false;
  Drive drive[kDosDrives];
  int current = 2;  // C
};

DosState g_dos;

bool is_sep(char c) {
  return c == '\\' || c == '/';
}

// The separator is added only where one is missing, because a root of "/" already ends in it: "/"
// with {"srv"} gives "/srv", and "/srv" with {"mol"} gives "/srv/mol".
std::string host_dir(const Drive& d, const std::vector<std::string>& comps) {
  std::string p = d.root;
  for (const std::string& c : comps) {
    if (p.empty() || p.back() != '/') p += '/';
    p += c;
  }
  return p;
}

bool is_dir(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// stat follows symbolic links, so a link whose target is gone counts as absent.
bool exists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

// The entries of dir, sorted (the order of a directory search).
std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = ::opendir(dir.c_str());
  // An unreadable directory yields an empty list, so a search there ends as "no match" rather than
  // as an error.
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
      out.emplace_back(e->d_name);
  }
  ::closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

// The entry of dir that name stands for: itself when it exists, else the first entry
// equal but for case; directories only when want_dir.
bool lookup(const std::string& dir, const std::string& name, bool want_dir, std::string* found) {
  // The predicate decides which entries count. found is written on a hit only, so the caller must
  // supply its own value after a miss.
  auto hit = find_folded(dir, name, want_dir ? is_dir : exists);
  if (hit) *found = std::move(*hit);
  return hit.has_value();
}

void configure(const char* mapping) {
  g_dos = DosState{};
  g_dos.ready = true;
  if (!mapping) mapping = std::getenv("MOLWB_DRIVES");
  std::string s = mapping ? mapping : "C=/";
  std::size_t pos = 0;
  // The last entry has no ';' behind it: end becomes s.size(), pos moves one past that, and the
  // loop stops.
  while (pos <= s.size()) {
    std::size_t end = s.find(';', pos);
    if (end == std::string::npos) end = s.size();
    std::string entry = s.substr(pos, end - pos);
    pos = end + 1;
    if (entry.size() < 3 || entry[1] != '=') continue;
    // Clearing bit 0x20 folds a lower-case letter to upper case: 'c' (0x63) becomes 'C' (0x43),
    // giving drive 2.
    int k = (entry[0] & ~0x20) - 'A';
    if (k < 0 || k >= kDosDrives) continue;
    char real[kDosPathMax];
    // The root must be canonical because it is compared as text with the result of getcwd below.
    // When a letter occurs twice, the later usable entry replaces the earlier one.
    if (!::realpath(entry.substr(2).c_str(), real) || !is_dir(real)) continue;
    g_dos.drive[k] = Drive{true, real, {}};
  }

  // The drive that holds the working directory, the deepest mapping winning.
  char cwd[kDosPathMax];
  int best = -1;
  std::size_t best_len = 0;
  if (::getcwd(cwd, sizeof cwd)) {
    std::string w = cwd;
    for (int k = 0; k < kDosDrives; ++k) {
      const Drive& d = g_dos.drive[k];
      if (!d.mapped) continue;
      // The character after the root must be '/', otherwise a root "/srv/mol" would seem to hold
      // "/srv/molecules". A root "/" holds everything and needs its own test, as its slash is
      // already part of it.
      bool inside = d.root == "/" || w == d.root ||
                    (w.compare(0, d.root.size(), d.root) == 0 && w[d.root.size()] == '/');
      // The strict comparison lets the lowest letter win when two drives share the same root.
      if (inside && (best < 0 || d.root.size() > best_len)) {
        best = k;
        best_len = d.root.size();
      }
    }
    if (best >= 0) {
      Drive& d = g_dos.drive[best];
      // Start of the first component below the root. With root "/srv" and working directory
      // "/srv/a/b", p starts at 5 and the drive's cwd becomes {"a", "b"}.
      std::size_t p = d.root == "/" ? 1 : d.root.size() + 1;
      while (p < w.size()) {
        std::size_t q = w.find('/', p);
        if (q == std::string::npos) q = w.size();
        if (q > p) d.cwd.push_back(w.substr(p, q - p));
        p = q + 1;
      }
    }
  }
  if (best < 0) {
    for (int k = 0; k < kDosDrives && best < 0; ++k)
      if (g_dos.drive[k].mapped) best = k;
  }
  // With no drive mapped, current stays at C, and resolve answers DOS_ERR_INVALID_DRIVE for it.
  if (best >= 0) g_dos.current = best;
}

DosState& state() {
  if (!g_dos.ready) configure(nullptr);
  return g_dos;
}

// Splits a DOS path into its drive and the components it names. last_dir: the last
// component must be a directory; otherwise it may be a file, or be missing.
int resolve(const char* path, bool last_dir, int* drive_out, std::vector<std::string>* out) {
  DosState& s = state();
  if (!path) return DOS_ERR_PATH_NOT_FOUND;
  int drive = s.current;
  if (path[0] != '\0' && path[1] == ':') {
    drive = (path[0] & ~0x20) - 'A';
    if (drive < 0 || drive >= kDosDrives) return DOS_ERR_INVALID_DRIVE;
    path += 2;
  }
  const Drive& d = s.drive[drive];
  if (!d.mapped) return DOS_ERR_INVALID_DRIVE;
  // A bare "C:" names no directory or file and is refused, as is an empty path.
  if (path[0] == '\0') return DOS_ERR_PATH_NOT_FOUND;

  // Works on a copy of the drive's directory, so a failure midway leaves the drive unchanged.
  std::vector<std::string> comps = is_sep(path[0]) ? std::vector<std::string>{} : d.cwd;
  std::vector<std::string> tokens;
  for (const char* p = path; *p;) {
    while (is_sep(*p)) ++p;
    const char* q = p;
    while (*q && !is_sep(*q)) ++q;
    if (q > p) tokens.emplace_back(p, q);
    p = q;
  }
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const std::string& t = tokens[i];
    bool last = i + 1 == tokens.size();
    if (t == ".") continue;
    if (t == "..") {
      // ".." at the drive's root is an error; it does not simply stay there.
      if (comps.empty()) return DOS_ERR_PATH_NOT_FOUND;
      comps.pop_back();
      continue;
    }
    std::string dir = host_dir(d, comps), found;
    // Every component but the last has to be a directory, since the next lookup searches inside
    // it.
    bool want_dir = !last || last_dir;
    // DOS reads "NAME." as the name without an extension.
    bool ok = lookup(dir, t, want_dir, &found) ||
              (t.size() > 1 && t.back() == '.' &&
               lookup(dir, t.substr(0, t.size() - 1), want_dir, &found));
    if (!ok) {
      if (want_dir) return DOS_ERR_PATH_NOT_FOUND;
      // A missing last component keeps the caller's spelling, including a trailing dot, so that a
      // file about to be created gets a path.
      found = t;
    }
    comps.push_back(found);
  }
  *drive_out = drive;
  *out = std::move(comps);
  return 0;
}

// The 11-character FCB form of a host file name in upper case, when it fits 8.3.
bool fcb_name_of(const char* name, char out[11]) {
  static const char kAllowed[] = "!#$%&'()-@^_`{}~";
  std::memset(out, ' ', 11);
  int base = 0, ext = 0;
  bool dot = false;
  for (const char* p = name; *p; ++p) {
    char c = *p;
    if (c == '.') {
      if (dot || base == 0) return false;
      dot = true;
      continue;
    }
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              std::strchr(kAllowed, c) != nullptr;
    if (!ok) return false;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!dot) {
      if (base == 8) return false;
      out[base++] = c;
    } else {
      if (ext == 3) return false;
      out[8 + ext++] = c;
    }
  }
  return base > 0 && (!dot || ext > 0);
}

bool fcb_matches(const char pattern[11], const char name[11]) {
  for (int i = 0; i < 11; ++i) {
    char p = pattern[i];
    if (p >= 'a' && p <= 'z') p = static_cast<char>(p - 'a' + 'A');
    if (p != '?' && p != name[i]) return false;
  }
  return true;
}

}  // namespace

void dos_reset(const char* mapping) {
  try {
    configure(mapping);
  } catch (...) {
    // Leaves no drive mapped but the state ready, so later calls report an invalid drive instead
    // of configuring again.
    g_dos = DosState{};
    g_dos.ready = true;
  }
}

int dos_get_drive() {
  return state().current;
}

// The process changes directory first and current follows only on success, which keeps the two in
// step. The result is the same either way, so a caller learns whether the switch happened from
// dos_get_drive.
int dos_select_drive(int drive) {
  DosState& s = state();
  if (drive >= 0 && drive < kDosDrives && s.drive[drive].mapped) {
    try {
      Drive& d = s.drive[drive];
      if (::chdir(host_dir(d, d.cwd).c_str()) == 0) {
        s.current = drive;
      } else if (::chdir(d.root.c_str()) == 0) {
        // Its directory went away meanwhile: the drive is at its root again.
        d.cwd.clear();
        s.current = drive;
      }
    } catch (...) {
    }
  }
  return kDosDrives;
}

int dos_get_dir(int drive, char* buf, std::size_t size) {
  DosState& s = state();
  int k = drive == 0 ? s.current : drive - 1;
  if (k < 0 || k >= kDosDrives || !s.drive[k].mapped) return DOS_ERR_INVALID_DRIVE;
  std::size_t used = 0;
  // Counts one separator before each component but the first: {"srv", "mol"} needs 3 + 1 + 3 = 7
  // characters, hence a buffer of 8 with the NUL. At the root used is 0 and the result is "".
  for (const std::string& c : s.drive[k].cwd) used += c.size() + (used ? 1 : 0);
  if (!buf || used + 1 > size) {
    if (buf && size > 0) buf[0] = '\0';
    return DOS_ERR_BUFFER_OVERFLOW;
  }
  char* p = buf;
  for (const std::string& c : s.drive[k].cwd) {
    if (p != buf) *p++ = '\\';
    std::memcpy(p, c.data(), c.size());
    p += c.size();
  }
  *p = '\0';
  return 0;
}

int dos_change_dir(const char* path) {
  try {
    DosState& s = state();
    int drive = 0;
    std::vector<std::string> comps;
    if (int r = resolve(path, true, &drive, &comps)) return r;
    Drive& d = s.drive[drive];
    // Only the current drive's directory is the process's own. For another drive the list is
    // merely stored, and dos_select_drive changes to it later. The stored list is replaced after
    // chdir succeeded, so a failure changes nothing.
    if (drive == s.current && ::chdir(host_dir(d, comps).c_str()) != 0)
      return errno == EACCES ? DOS_ERR_ACCESS_DENIED : DOS_ERR_PATH_NOT_FOUND;
    d.cwd = std::move(comps);
    return 0;
  } catch (...) {
    return DOS_ERR_PATH_NOT_FOUND;
  }
}

int dos_find_first(const DosFcb& pattern, DosFindArea* area) {
  if (!area) return 0xFF;
  try {
    DosState& s = state();
    area->pending.clear();
    area->next = 0;
    int k = pattern.drive == 0 ? s.current : pattern.drive - 1;
    if (k < 0 || k >= kDosDrives || !s.drive[k].mapped) return 0xFF;
    std::string dir = host_dir(s.drive[k], s.drive[k].cwd);
    for (const std::string& e : entries(dir)) {
      DosFcb f;
      f.drive = static_cast<std::uint8_t>(k + 1);
      if (!fcb_name_of(e.c_str(), f.name) || !fcb_matches(pattern.name, f.name)) continue;
      struct stat st;
      // Tested last, so that stat is called only for names that already match.
      if (::stat((dir + "/" + e).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      area->pending.push_back(f);
    }
    auto less = [](const DosFcb& a, const DosFcb& b) {
      return std::memcmp(a.name, b.name, 11) < 0;
    };
    auto same = [](const DosFcb& a, const DosFcb& b) {
      return std::memcmp(a.name, b.name, 11) == 0;
    };
    // Host order is not FCB order: "A-.X" precedes "A.X" as host names, but the padding blank puts
    // "A.X" first here. Sorting also brings names equal but for case together, which std::unique
    // needs to drop the repeats.
    std::stable_sort(area->pending.begin(), area->pending.end(), less);
    area->pending.erase(std::unique(area->pending.begin(), area->pending.end(), same),
                        area->pending.end());
  } catch (...) {
    // Drops a half-gathered list, so that a following dos_find_next reports no match.
    area->pending.clear();
    return 0xFF;
  }
  return dos_find_next(area);
}

int dos_find_next(DosFindArea* area) {
  // At the end, area->found still holds the last match delivered.
  if (!area || area->next >= area->pending.size()) return 0xFF;
  area->found = area->pending[area->next++];
  return 0;
}

int dos_host_path(const char* dos_path, char* out, std::size_t size) {
  try {
    int drive = 0;
    std::vector<std::string> comps;
    if (int r = resolve(dos_path, false, &drive, &comps)) return r;
    std::string p = host_dir(state().drive[drive], comps);
    // The length check includes the NUL; on overflow, out is left untouched.
    if (!out || p.size() + 1 > size) return DOS_ERR_BUFFER_OVERFLOW;
    std::memcpy(out, p.c_str(), p.size() + 1);
    return 0;
  } catch (...) {
    return DOS_ERR_PATH_NOT_FOUND;
  }
}

std::FILE* dos_fopen(const char* dos_path, const char* mode) {
  char host[kDosPathMax];
  if (dos_host_path(dos_path, host, sizeof host) != 0) return nullptr;
  return std::fopen(host, mode);
}

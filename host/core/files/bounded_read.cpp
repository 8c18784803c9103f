// The reader child and the host's side of it: the atom type table goes to the child
// through a pipe filled before it starts (so that the host never blocks writing), the
// records come back through another, and the host waits on that one no longer than
// the read time limit before it kills the child.
#include "host/core/files/bounded_read.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>

#include "host/core/files/formats.h"
#include "host/core/files/open_babel_records.h"
#include "host/core/files/record_prescan.h"
#include "host/core/host_error.h"

extern char** environ;

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MOLWB_READER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(MOLWB_READER_ASAN)
// The address sanitizer reserves terabytes of shadow space: no address space limit
// leaves it room, so sanitizer builds read without one.
constexpr bool kLimitAddressSpace = false;
#else
constexpr bool kLimitAddressSpace = true;
#endif

namespace molwb {

namespace {

// Address space the reader child may take: the executable and its libraries, the file
// text twice and Open Babel's molecules of the largest records with room to spare.
constexpr rlim_t kReaderAddressSpace = rlim_t{2} << 30;
constexpr int kResultFd = 3;

// The form on both pipes: native integers and doubles (both ends are the same
// executable), a string as its length and bytes.
class Writer {
 public:
  template <typename T>
  void put(T v) {
    bytes_.append(reinterpret_cast<const char*>(&v), sizeof v);
  }
  void put(const std::string& s) {
    put(static_cast<std::uint32_t>(s.size()));
    bytes_ += s;
  }
  std::string& bytes() { return bytes_; }

 private:
  std::string bytes_;
};

class Reader {
 public:
  explicit Reader(const std::string& bytes) : bytes_(bytes) {}
  template <typename T>
  bool get(T& v) {
    if (bytes_.size() - at_ < sizeof v) return false;
    std::memcpy(&v, bytes_.data() + at_, sizeof v);
    at_ += sizeof v;
    return true;
  }
  bool get(std::string& s) {
    std::uint32_t n = 0;
    if (!get(n) || bytes_.size() - at_ < n) return false;
    s.assign(bytes_, at_, n);
    at_ += n;
    return true;
  }
  // A count of items of at least `least` bytes each that the rest can hold.
  bool count(std::uint32_t& n, std::size_t least) {
    return get(n) && n <= (bytes_.size() - at_) / least;
  }
  bool done() const { return at_ == bytes_.size(); }

 private:
  const std::string& bytes_;
  std::size_t at_ = 0;
};

bool write_all(int fd, const std::string& bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += static_cast<std::size_t>(n);
  }
  return true;
}

std::string encode_types(const AtomTypeTable& types) {
  Writer w;
  w.put(static_cast<std::uint32_t>(types.size()));
  for (const AtomTypeEntry& t : types) {
    w.put(t.name);
    w.put(static_cast<std::int32_t>(t.atomic_no));
  }
  return std::move(w.bytes());
}

bool decode_types(const std::string& bytes, AtomTypeTable& types) {
  Reader r(bytes);
  std::uint32_t n = 0;
  if (!r.count(n, 8)) return false;
  types.resize(n);
  for (AtomTypeEntry& t : types) {
    std::int32_t z = 0;
    if (!r.get(t.name) || !r.get(z)) return false;
    t.atomic_no = z;
  }
  return r.done();
}

// Everything the descriptor gives until its end.
bool read_to_end(int fd, std::string& bytes) {
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
}

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

bool make_pipe(Fd& r, Fd& w) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  r.~Fd();
  new (&r) Fd(fds[0]);
  w.~Fd();
  new (&w) Fd(fds[1]);
  return true;
}

std::string no_answer(const std::string& source) {
  return source + ": the reader gave no answer";
}

// The executable whose children read; "" for none.
std::string& reader_exe() {
  static std::string exe;
  return exe;
}

void put_record(Writer& w, const MolRecord& m) {
  w.put(m.name);
  w.put(static_cast<std::uint32_t>(m.atoms.size()));
  for (const MolAtom& a : m.atoms) {
    w.put(a.type);
    w.put(a.x);
    w.put(a.y);
    w.put(a.z);
    w.put(static_cast<std::int32_t>(a.mass));
    w.put(static_cast<std::int32_t>(a.charge));
  }
  w.put(static_cast<std::uint32_t>(m.bonds.size()));
  for (const MolBond& b : m.bonds) {
    w.put(static_cast<std::int32_t>(b.a1));
    w.put(static_cast<std::int32_t>(b.a2));
    w.put(b.btype);
  }
  w.put(static_cast<std::uint32_t>(m.notes.size()));
  for (const std::string& n : m.notes) w.put(n);
}

bool get_record(Reader& r, MolRecord& m) {
  std::uint32_t atoms = 0, bonds = 0, notes = 0;
  if (!r.get(m.name) || !r.count(atoms, 32)) return false;
  m.atoms.resize(atoms);
  for (MolAtom& a : m.atoms) {
    std::int32_t mass = 0, charge = 0;
    if (!r.get(a.type) || !r.get(a.x) || !r.get(a.y) || !r.get(a.z) || !r.get(mass) ||
        !r.get(charge))
      return false;
    a.mass = mass;
    a.charge = charge;
  }
  if (!r.count(bonds, 10)) return false;
  m.bonds.resize(bonds);
  for (MolBond& b : m.bonds) {
    std::int32_t a1 = 0, a2 = 0;
    if (!r.get(a1) || !r.get(a2) || !r.get(b.btype)) return false;
    b.a1 = a1;
    b.a2 = a2;
  }
  if (!r.count(notes, 4)) return false;
  m.notes.resize(notes);
  for (std::string& s : m.notes)
    if (!r.get(s)) return false;
  return true;
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string signal_name(int sig) {
  const char* name = sigabbrev_np(sig);
  const char* what = sigdescr_np(sig);
  return std::string("signal ") + std::to_string(sig) + (name ? std::string(", SIG") + name : "") +
         (what ? std::string(": ") + what : "");
}

}  // namespace

std::string encode_records(const MoleculesRead& read) {
  Writer w;
  w.put(static_cast<std::uint8_t>(1));
  w.put(static_cast<std::uint32_t>(read.mols.size()));
  for (const MolRecord& m : read.mols) put_record(w, m);
  w.put(static_cast<std::uint32_t>(read.skipped.size()));
  for (const std::string& s : read.skipped) w.put(s);
  return std::move(w.bytes());
}

std::string encode_failure(const std::string& why) {
  Writer w;
  w.put(static_cast<std::uint8_t>(0));
  w.put(why);
  return std::move(w.bytes());
}

MoleculesRead decode_answer(const std::string& bytes, const std::string& source) {
  Reader r(bytes);
  std::uint8_t flag = 0;
  if (!r.get(flag) || flag > 1) throw HostError(no_answer(source));
  if (flag == 0) {
    std::string why;
    if (!r.get(why) || !r.done()) throw HostError(no_answer(source));
    throw HostError(why);
  }
  MoleculesRead read;
  std::uint32_t n = 0;
  if (!r.count(n, 16)) throw HostError(no_answer(source));
  read.mols.resize(n);
  for (MolRecord& m : read.mols)
    if (!get_record(r, m)) throw HostError(no_answer(source));
  if (!r.count(n, 4)) throw HostError(no_answer(source));
  read.skipped.resize(n);
  for (std::string& s : read.skipped)
    if (!r.get(s)) throw HostError(no_answer(source));
  if (!r.done()) throw HostError(no_answer(source));
  return read;
}

int reader_child_main(const std::string& format_name, const std::string& source) {
  if (fcntl(kResultFd, F_GETFD) < 0) return 2;
  if (kLimitAddressSpace) {
    const rlimit limit{kReaderAddressSpace, kReaderAddressSpace};
    setrlimit(RLIMIT_AS, &limit);
  }
  std::string bytes;
  AtomTypeTable types;
  if (!read_to_end(0, bytes) || !decode_types(bytes, types)) return 2;
  const std::optional<MoleculeFormat> format = format_named(format_name);
  if (!format || format->reader != FormatReader::OpenBabel) return 2;
  std::string answer;
  try {
    answer = encode_records(read_molecules_here(source, *format, types));
  } catch (const HostError& e) {
    answer = encode_failure(e.what());
  } catch (const std::bad_alloc&) {
    answer = encode_failure(source + ": reading needs more than " +
                            std::to_string(kReaderAddressSpace >> 20) + " MiB of memory");
  }
  return write_all(kResultFd, answer) ? 0 : 2;
}

std::optional<MoleculesRead> read_in_child(const std::string& exe, const std::string& source,
                                           const MoleculeFormat& format,
                                           const AtomTypeTable& types) {
  const auto limit = read_time_limit();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The type table is written whole before the child starts: it must fit the pipe.
  const std::string type_bytes = encode_types(types);
  Fd types_r, types_w, result_r, result_w;
  if (!make_pipe(types_r, types_w) || !make_pipe(result_r, result_w)) return std::nullopt;
  if (type_bytes.size() > 65536 &&
      fcntl(types_w.get(), F_SETPIPE_SZ, static_cast<int>(type_bytes.size())) < 0)
    return std::nullopt;
  if (fcntl(types_w.get(), F_SETFL, O_NONBLOCK) != 0 || !write_all(types_w.get(), type_bytes))
    return std::nullopt;
  types_w.reset();

  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return std::nullopt;
  posix_spawn_file_actions_adddup2(&actions, types_r.get(), 0);
  // Standard output is the host's transcript: nothing of the child's goes there.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, result_w.get(), kResultFd);
  // The host's other descriptors (its memory, the modules' pipes) stay out of the child.
  posix_spawn_file_actions_addclosefrom_np(&actions, kResultFd + 1);
  std::string exe_arg = exe, command = kReaderCommand, format_arg(format.name), source_arg = source;
  char* argv[] = {exe_arg.data(), command.data(), format_arg.data(), source_arg.data(), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::nullopt;
  types_r.reset();
  result_w.reset();

  std::string bytes;
  bool timed_out = false, broken = false;
  char buf[1 << 16];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd p{result_r.get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1 << 30)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      broken = true;
      break;
    }
    if (ready == 0) continue;
    const ssize_t n = ::read(result_r.get(), buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) {
      broken = true;
      break;
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  if (timed_out || broken) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timed_out)
    throw HostError(source + ": reading took longer than " + std::to_string(limit.count()) +
                    " seconds");
  if (broken || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    // The reader of the field failed on this file: the host lives on, and the user
    // learns what to do about the file.
    const std::string how = WIFSIGNALED(status)
                                ? " crashed on it (" + signal_name(WTERMSIG(status)) + ")"
                                : std::string(" gave no answer");
    throw HostError(source + ": the " + upper(std::string(format.name)) + " reader" + how +
                    ", so nothing of it was loaded: the file is damaged or holds a record that "
                    "reader cannot take. Write it again from the program that made it, or in "
                    "another format");
  }
  return decode_answer(bytes, source);
}

void read_molecules_with(const std::string& exe) {
  reader_exe() = exe;
}

MoleculesRead read_molecules(const std::string& source, const MoleculeFormat& format,
                             const AtomTypeTable& types) {
  // What is refused from its counts, or from a record the reader would stop on, is
  // refused before any reader starts.
  const bool inline_source =
      !format.inline_prefix.empty() && source.starts_with(format.inline_prefix);
  if (format.reader == FormatReader::OpenBabel && !format.record_per_line && !inline_source)
    if (const auto fault = record_fault(format, read_within_limits(source), kMaxRecords))
      throw HostError(source + ": " + *fault);
  if (format.reader == FormatReader::OpenBabel && !reader_exe().empty())
    if (std::optional<MoleculesRead> read = read_in_child(reader_exe(), source, format, types))
      return std::move(*read);
  return read_molecules_here(source, format, types);
}

}  // namespace molwb

// Files for tests: a scratch folder of one test, removed at its end, files written
// into it and read back whole, and a guard that makes a folder current.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>

namespace molwb::testing {

inline void write_file(const std::filesystem::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// An SD file's text with each record's second line (the writer's name and the minute
// it wrote) left out: two saves of the same molecule a minute apart are the same file.
inline std::string sdf_without_stamps(const std::string& text) {
  std::string out;
  std::size_t line = 0, pos = 0;
  while (pos < text.size()) {
    const std::size_t end = std::min(text.find('\n', pos), text.size() - 1) + 1;
    const std::string_view l(text.data() + pos, end - pos);
    if (line != 1) out += l;
    line = l.starts_with("$$$$") ? 0 : line + 1;
    pos = end;
  }
  return out;
}

// A fresh folder under the system's temporary folder (its real path, so that drive
// mappings and realpath agree with it); empty when none could be made.
inline std::filesystem::path temp_dir(const std::string& tag) {
  std::string tmpl =
      (std::filesystem::temp_directory_path() / ("molwb-" + tag + "-XXXXXX")).string();
  char* made = mkdtemp(tmpl.data());
  std::error_code ec;
  return made ? std::filesystem::canonical(made, ec) : std::filesystem::path();
}

class ScratchDir {
 public:
  explicit ScratchDir(const std::string& tag = "test") : path_(temp_dir(tag)) {}
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  // Writes name (folders on the way are made) and gives its path.
  std::filesystem::path write(const std::string& name, const std::string& text) const {
    std::filesystem::path p = path_ / name;
    std::error_code ec;
    std::filesystem::create_directories(p.parent_path(), ec);
    write_file(p, text);
    return p;
  }

 private:
  std::filesystem::path path_;
};

// Makes a folder current for the guard's lifetime.
class InDirectory {
 public:
  explicit InDirectory(const std::filesystem::path& dir)
      : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~InDirectory() { std::filesystem::current_path(previous_); }
  InDirectory(const InDirectory&) = delete;
  InDirectory& operator=(const InDirectory&) = delete;

 private:
  std::filesystem::path previous_;
};

}  // namespace molwb::testing

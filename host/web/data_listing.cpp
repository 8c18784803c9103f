// What the page's command bar offers: the module programs a user starts (found at
// start) and the molecule files LOAD offers from the data and upload folders (listed
// each time they are asked for, so that files added since are there).
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>

#include "host/web/web_host.h"
#include "lib/fold_case.h"

namespace molwb::web {

namespace fs = std::filesystem;

namespace {

// The modules of the system, shown first in the command bar when present.
const char* const kKnownModules[] = {"molkit", "chiral",  "crystal",  "crytools",   "delmol",
                                     "ctrmol", "ctratom", "optimize", "forcefield", "edit"};
// The build module's hand-off programs: it starts them itself (ADD_UNF, FUSE, TWIST)
// with the molecule under construction, and they are nothing alone.
const char* const kHandOffPrograms[] = {"filler", "joiner", "rotor"};
// What LOAD offers from the data and upload folders.
bool loadable_file(const fs::path& file) {
  const std::optional<MoleculeFormat> f = format_of_file(file);
  return f && loadable(*f);
}

// The extensions of the rows that pass, lower case, as the page compares them.
json lower_extensions(bool (*pass)(const MoleculeFormat&)) {
  json out = json::array();
  for (std::string e : extensions_where(pass)) {
    std::transform(e.begin(), e.end(), e.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    out.push_back(e);
  }
  return out;
}

bool crystal_format(const MoleculeFormat& f) {
  return f.crystal;
}

// What the page's Save offers, the format that keeps every type and bond first.
json save_formats() {
  json first = json::array(), rest = json::array();
  for (const MoleculeFormat& f : molecule_formats()) {
    if (!f.saves) continue;
    const std::string label =
        upper_case(std::string(f.name)) + (f.own_types_as_data ? " (types and bonds kept)"
                                           : f.reader == FormatReader::MoleculeFileReader
                                               ? " (the workbench's own)"
                                               : "");
    (f.own_types_as_data ? first : rest).push_back(json{{"name", f.name}, {"label", label}});
  }
  first.insert(first.end(), rest.begin(), rest.end());
  return first;
}

}  // namespace

std::optional<MoleculeFormat> uploadable_format(const std::string& name) {
  const std::optional<MoleculeFormat> f = format_of_file(name);
  if (!f || !uploadable(*f)) return std::nullopt;
  return f;
}

json WebHost::list_modules() const {
  std::vector<std::string> names(std::begin(kKnownModules), std::end(kKnownModules));
  // The build lists the other module programs it made next to the host.
  std::ifstream list(fs::path(opts_.host.module_dir) / "modules.txt");
  for (std::string n; std::getline(list, n);)
    if (!n.empty() && std::find(names.begin(), names.end(), n) == names.end() &&
        std::find(std::begin(kHandOffPrograms), std::end(kHandOffPrograms), n) ==
            std::end(kHandOffPrograms))
      names.push_back(n);
  json modules = json::array();
  for (const std::string& n : names)
    if (find_module_executable(core_->options().module_dir, n, core_->options().allow_test_modules))
      modules.push_back(n);
  return modules;
}

json WebHost::list_files() const {
  std::vector<std::string> files;
  std::error_code ec;
  const fs::path data = opts_.host.data_dir;
  if (!data.empty())
    for (auto it = fs::recursive_directory_iterator(data, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (it.depth() > 1) it.disable_recursion_pending();
      if (!it->is_regular_file(ec)) continue;
      if (loadable_file(it->path()))
        files.push_back(it->path().lexically_relative(data).generic_string());
    }
  std::sort(files.begin(), files.end());
  std::vector<std::string> uploaded;
  ec.clear();
  for (auto it = fs::directory_iterator(upload_dir_, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.front() == '.' || !it->is_regular_file(ec)) continue;
    if (loadable_file(it->path())) uploaded.push_back("uploads/" + name);
  }
  std::sort(uploaded.begin(), uploaded.end());
  files.insert(files.end(), uploaded.begin(), uploaded.end());
  return files;
}

namespace {

// A fragment or group file's first line: its atom and bond counts, then what it is.
std::string description_of(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  if (!std::getline(in, line)) return "";
  std::size_t at = 0;
  for (int field = 0; field < 2; ++field) {
    at = line.find_first_not_of(" \t", at);
    if (at == std::string::npos || !std::isdigit(static_cast<unsigned char>(line[at]))) return "";
    at = line.find_first_not_of("0123456789", at);
    if (at == std::string::npos) return "";
  }
  at = line.find_first_not_of(" \t", at);
  std::size_t end = line.find_last_not_of(" \t\r");
  return at == std::string::npos || end < at ? "" : line.substr(at, end - at + 1);
}

}  // namespace

json WebHost::info() const {
  const json files = list_files();
  json descriptions = json::object();
  const fs::path data = opts_.host.data_dir;
  for (const json& f : files) {
    const std::string name = f.get<std::string>();
    const std::string ext = upper_case(fs::path(name).extension().string());
    if (ext != ".FRG" && ext != ".GRP") continue;
    const fs::path file =
        name.rfind("uploads/", 0) == 0 ? upload_dir_ / name.substr(8) : data / name;
    if (std::string d = description_of(file); !d.empty()) descriptions[name] = d;
  }
  // What the page's Open takes, and which of those go to the crystal module.
  return json{{"modules", modules_},
              {"files", files},
              {"descriptions", descriptions},
              {"pause_ms", opts_.pause_ms},
              {"opens", lower_extensions(uploadable)},
              {"crystals", lower_extensions(crystal_format)},
              {"saves", save_formats()}};
}

}  // namespace molwb::web

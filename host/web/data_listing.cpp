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
const char* const kKnownModules[] = {"molkit", "chiral",  "crystal", "delmol",
                                     "ctrmol", "ctratom", "optimize"};
// The build module's hand-off programs: it starts them itself (ADD_UNF, FUSE, TWIST)
// with the molecule under construction, and they are nothing alone.
const char* const kHandOffPrograms[] = {"filler", "joiner", "rotor"};
// What LOAD offers from the data folder.
const char* const kMoleculeExtensions[] = {".FRG", ".GRP", ".MOL", ".SDF", ".MOL2", ".PDB", ".XYZ"};

bool molecule_extension(const fs::path& file) {
  const std::string ext = upper_case(file.extension().string());
  return std::find(std::begin(kMoleculeExtensions), std::end(kMoleculeExtensions), ext) !=
         std::end(kMoleculeExtensions);
}

}  // namespace

bool uploadable_name(const std::string& name) {
  const fs::path file(name);
  const std::string ext = upper_case(file.extension().string());
  return molecule_extension(file) || ext == ".CIF" || ext == ".CRY";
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
      if (molecule_extension(it->path()))
        files.push_back(it->path().lexically_relative(data).generic_string());
    }
  std::sort(files.begin(), files.end());
  std::vector<std::string> uploaded;
  ec.clear();
  for (auto it = fs::directory_iterator(upload_dir_, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.front() == '.' || !it->is_regular_file(ec)) continue;
    if (molecule_extension(it->path())) uploaded.push_back("uploads/" + name);
  }
  std::sort(uploaded.begin(), uploaded.end());
  files.insert(files.end(), uploaded.begin(), uploaded.end());
  return files;
}

json WebHost::info() const {
  return json{{"modules", modules_}, {"files", list_files()}, {"pause_ms", opts_.pause_ms}};
}

}  // namespace molwb::web

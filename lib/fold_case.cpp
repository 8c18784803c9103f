#include "lib/fold_case.h"

#include <dirent.h>

#include <cstring>

std::string upper_case(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

std::optional<std::string> find_folded(const std::string& dir, const std::string& name,
                                       const std::function<bool(const std::string&)>& fits) {
  const std::string base = !dir.empty() && dir.back() == '/' ? dir : dir + "/";
  if (fits(base + name)) return name;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return std::nullopt;
  const std::string want = upper_case(name);
  std::optional<std::string> hit;
  while (const dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    // Name order decides between spellings that differ only in case.
    std::string n = e->d_name;
    if ((!hit || n < *hit) && upper_case(n) == want && fits(base + n)) hit = std::move(n);
  }
  ::closedir(d);
  return hit;
}

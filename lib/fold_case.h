// Names that users and modules spell in either case: an upper-case copy of a name, and
// the lookup of a name in a directory that takes a spelling differing only in ASCII
// case when the name itself is not there (DOS names, data-folder files, menu files).
#pragma once

#include <functional>
#include <optional>
#include <string>

// s with a-z made A-Z; other bytes are kept.
std::string upper_case(std::string s);

// The entry of dir that name stands for: name itself when fits(dir/name), else the
// first entry in name order that equals name but for ASCII case and fits; nullopt when
// there is none (or dir cannot be read).
std::optional<std::string> find_folded(const std::string& dir, const std::string& name,
                                       const std::function<bool(const std::string&)>& fits);

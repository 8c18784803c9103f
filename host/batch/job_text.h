// The job script: read once, its $MOL and $OUT filled in for each molecule.
#pragma once

#include <string>
#include <vector>

namespace molwb::batch {

bool read_job(const std::string& file, std::vector<std::string>& lines);
// The lines with every $MOL and $OUT replaced.
std::vector<std::string> fill_in(const std::vector<std::string>& lines, const std::string& mol,
                                 const std::string& out);

}  // namespace molwb::batch

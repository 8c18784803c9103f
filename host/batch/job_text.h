// The job script: read once, its $MOL, $MOLDIR and $OUT filled in for each molecule.
#pragma once

#include <string>
#include <vector>

namespace molwb::batch {

bool read_job(const std::string& file, std::vector<std::string>& lines);
// The lines with every $MOL (the record's file), $MOLDIR (the folder that holds it and
// nothing else) and $OUT replaced.
std::vector<std::string> fill_in(const std::vector<std::string>& lines, const std::string& mol,
                                 const std::string& out);

}  // namespace molwb::batch

// The molecule file reader: fragment and group files read into new molecules.
#pragma once

#include <cstdint>

std::int16_t PC_EFILE_READ_MOL(const char* file_name);

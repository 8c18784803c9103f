// The host's side of the crystal cell table (lib/cell_records.h): request 110 hands it
// a record to keep beside a molecule; after every module run (and when a session is
// reopened) the table is brought in line with what the modules made of the molecules.
// The table and its records are the host's blocks, in host memory, so the session
// file and undo carry them with the molecules.
#pragma once

#include <cstdint>

#include "host/core/memory/host_memory.h"

namespace molwb {

// Keeps a copy of the record at [record, record + length) as molecule mol's cell, in
// place of any it had. False, with nothing changed, when there is no such molecule,
// the record is not whole (its mark, its counts, its length), describes more atoms
// than the molecule has or holds constants that span no cell, or memory is full.
bool keep_cell(HostMemory& mem, std::uint32_t comm, std::int16_t mol, std::uint32_t record,
               std::uint32_t length);

// Lets molecule mol's cell go, when it has one.
void drop_cell(HostMemory& mem, std::uint32_t comm, std::int16_t mol);

// After modules changed molecules: a record whose molecule is gone (or whose id a new
// molecule took) is dropped; one whose molecule lost atoms or changed their types is
// made again from the atoms' places, its images no longer known; a table that is no
// sound table of the host's is let go.
void mend_cells(HostMemory& mem, std::uint32_t comm);

// Whether addr is the table's block or one of its records: the host's, not the
// modules' to free.
bool is_cell_block(const HostMemory& mem, std::uint32_t comm, std::uint32_t addr);

}  // namespace molwb

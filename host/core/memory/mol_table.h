// The molecule table that modules write in the communication area, as the host reads
// it: the check that cuts off what does not check out, and the lookups of molecules
// by name or id.
#pragma once

#include <bitset>
#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "host/core/memory/host_memory.h"

struct COMM_AREA;
namespace molwb {
struct RUN_TOUCHED;
}

namespace molwb {

// Cuts off what does not check out (links to blocks that are not live, loops, half-made
// headers, counts beyond their chains), setting the count of molecules to the table's;
// how many things it put right. Done at the end of every run and when a session is
// reopened.
int mend_mol_table(const HostMemory& mem, COMM_AREA* comm);
// The check after a run that ended by itself, which costs what the run changed, not
// what the table holds: true when every entry the run listed as changed (a copy of its
// list, lib/run_touched.h) checks out as mend_mol_table would find it, and the current
// molecule is the one the run began with or a listed one. False, and the whole check is
// due, otherwise: a list that overflowed, a run that changed the table's chain of
// blocks, an entry that does not check out. Writes nothing.
bool touched_entries_sound(const HostMemory& mem, const COMM_AREA* comm, const RUN_TOUCHED& touched,
                           std::int16_t cur_mol_before);

// The ids of the molecules in the table, as a set of bits by id.
std::bitset<32768> mol_ids(const COMM_AREA* comm);
// The header address of a molecule named by name, first in table order, or "#id".
std::optional<std::uint32_t> find_mol(const HostMemory& mem, const COMM_AREA* comm,
                                      const std::string& name);
// The same molecule's table entry: the address of the entry that leads to its header.
std::optional<std::uint32_t> find_mol_entry(const HostMemory& mem, const COMM_AREA* comm,
                                            const std::string& name);

}  // namespace molwb

#include "host/core/files/load.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "host/core/files/formats.h"
#include "host/core/memory/mass_numbers.h"
#include "host/core/modules/in_process.h"
#include "lib/block_chain.h"
#include "lib/display.h"
#include "lib/fold_case.h"
#include "lib/host_requests.h"
#include "lib/mass_numbers.h"
#include "lib/molreader.h"
#include "lib/molstore.h"
#include "lib/runtime.h"

namespace molwb {

namespace fs = std::filesystem;

namespace {

constexpr const char* kKnownFormats = ".FRG, .GRP, .SDF, .SD, .MOL, .MOL2, .PDB, .ENT or .XYZ";

std::string type_name(const ATYPE_REC& t) {
  return std::string(t.name, strnlen(t.name, sizeof t.name));
}

AtomTypeTable atom_type_table() {
  AtomTypeTable table;
  if (!g_comm || g_comm->atom_types.null()) return table;
  for (std::int16_t i = 0; i < g_comm->n_atom_types; ++i)
    if (const ATYPE_REC* t = g_comm->atom_types.at(i).get())
      table.push_back({type_name(*t), t->atomic_no});
  return table;
}

// The user sees why: the host's notice, then the reason on the report line.
void tell_failure(HostCore& core, const std::string& what, const fs::path& file,
                  const std::string& reason) {
  core.notice("*** CANNOT " + what + " " + upper_case(file.filename().string()) + " ***");
  UTL_MSG_REPORT(reason.c_str());
}

// The last block of the molecule table chain, null when there is none.
FarPtr<MOL_TABLE> last_table() {
  FarPtr<MOL_TABLE> last;
  for_each_block(g_comm->mol_table, [&](FarPtr<MOL_TABLE> t) { last = t; });
  return last;
}

bool table_block_empty(FarPtr<MOL_TABLE> t) {
  for (int i = 0; i < kMolsPerTable; ++i)
    if (!t.field<FarPtr<MOL_HDR>>(offsetof(MOL_TABLE, entry) + i * 4)->null()) return false;
  return true;
}

// Takes the molecules of a failed load out again, their names and any table blocks
// chained behind `before` for them, so that the store is as it was.
void remove_molecules(HostCore& core, const std::vector<int>& ids, FarPtr<MOL_TABLE> before) {
  for (int id : ids) {
    set_mass_numbers(core.memory(), core.comm_addr(), static_cast<std::int16_t>(id), {});
    if (FarPtr<MOL_HDR> hdr = PC_MOL_FIND_HDR(static_cast<std::int16_t>(id))) {
      FarPtr<char> name = hdr->name;
      hdr->name = {};
      if (name) HOST_FREE(name.as<void>());
    }
    PC_MOL_DELETE(static_cast<std::int16_t>(id));
  }
  if (!before || !before.get() || g_comm->mol_table.null()) return;
  FarPtr<MOL_TABLE> added = before->next;
  bool empty = true;
  for_each_block(added, [&](FarPtr<MOL_TABLE> t) { empty = empty && table_block_empty(t); });
  if (!empty) return;
  before->next = {};
  for_each_block(added, [](FarPtr<MOL_TABLE> t) { HOST_FREE(t.as<void>()); });
}

// A new molecule with the record's atoms, bonds and mass numbers, named as the reader
// names them (a block of host memory); 0 with the library's error pending on failure.
std::int16_t store_molecule(HostCore& core, const MolRecord& m, std::vector<int>& made) {
  const std::int16_t id = PC_MOL_CREATE();
  if (id == 0) return 0;
  made.push_back(id);
  FarPtr<MOL_HDR> hdr = PC_MOL_FIND_HDR(id);
  if (!hdr) return 0;
  g_comm->cur_mol = id;
  const std::string name = m.name.substr(0, 80);
  FarPtr<char> block = HOST_ALLOC(static_cast<std::int16_t>(name.size() + 1)).as<char>();
  char* text =
      block ? reinterpret_cast<char*>(block.bytes(static_cast<std::uint32_t>(name.size() + 1)))
            : nullptr;
  if (!text) {
    UTL_ERROR_SIGNAL(LIB_PC, FAC_GENERIC, SEV_F, ERR_NO_MEMORY, "host LOAD");
    return 0;
  }
  std::memcpy(text, name.c_str(), name.size() + 1);
  hdr->name = block;
  for (const MolAtom& a : m.atoms) {
    const std::int16_t atype = PC_ATYPE_ID(a.type.c_str());
    if (atype == 0) return 0;
    const VEC3 p{static_cast<float>(a.x), static_cast<float>(a.y), static_cast<float>(a.z)};
    const std::int16_t k = PC_APPEND_ATOM(id, atype, &p);
    if (k == 0) return 0;
    FarPtr<ATOM_REC> rec = PC_FIND_ATOM(id, k);
    FarPtr<ATYPE_REC> t = find_atype(atype);
    if (!rec || !t) return 0;
    rec->color = static_cast<std::uint8_t>(t->color & 0xFF);
  }
  for (const MolBond& b : m.bonds)
    if (PC_APPEND_BOND(id, b.btype, static_cast<std::int16_t>(b.a1),
                       static_cast<std::int16_t>(b.a2)) == 0)
      return 0;
  std::vector<AtomMass> masses;
  for (std::size_t i = 0; i < m.atoms.size(); ++i)
    if (m.atoms[i].mass > 0 && m.atoms[i].mass <= 32767)
      masses.push_back(
          {static_cast<std::int16_t>(i + 1), static_cast<std::int16_t>(m.atoms[i].mass)});
  if (!set_mass_numbers(core.memory(), core.comm_addr(), id, masses)) {
    UTL_ERROR_SIGNAL(LIB_PC, FAC_GENERIC, SEV_F, ERR_NO_MEMORY, "host LOAD");
    return 0;
  }
  return id;
}

// The library's reader names the molecule after the file name it is given: the bare
// name, read from the file's own directory.
std::int16_t read_frg(HostCore& core, const fs::path& path, std::string& error) {
  std::error_code ec;
  fs::path start = fs::current_path(ec);
  if (ec || chdir(path.parent_path().c_str()) != 0) {
    error = "cannot enter the directory of " + path.string();
    return 0;
  }
  const std::int16_t id = PC_EFILE_READ_MOL(path.filename().c_str());
  if (chdir(start.c_str()) != 0) error = "cannot return to " + start.string();
  if (!id) {
    error = "cannot read " + path.string();
    core.notice("*** CANNOT READ " + path.filename().string() + " ***");
    UTL_ERROR_REPORT();
  }
  return id;
}

std::vector<int> read_field_format(HostCore& core, const fs::path& path, MolFormat format,
                                   LoadResult& result) {
  std::vector<MolRecord> mols;
  if (!read_molecules(path, format, atom_type_table(), mols, result.error)) {
    tell_failure(core, "READ", path, result.error);
    return {};
  }
  std::vector<int> made;
  const FarPtr<MOL_TABLE> before = last_table();
  for (const MolRecord& m : mols) {
    if (store_molecule(core, m, made) == 0) {
      UTL_ERROR_ADD_TRACE("host LOAD");
      remove_molecules(core, made, before);
      result.error = path.string() + ": no room for molecule " + std::to_string(made.size()) +
                     " (" + m.name + ") in host memory";
      core.notice("*** CANNOT LOAD " + upper_case(path.filename().string()) + " ***");
      UTL_ERROR_REPORT();
      return {};
    }
  }
  for (const MolRecord& m : mols)
    for (const std::string& note : m.notes) {
      result.notes.push_back(note);
      UTL_MSG_REPORT(note.c_str());
    }
  return made;
}

}  // namespace

LoadResult host_load(HostCore& core, const std::string& file, int window) {
  LoadResult result;
  std::error_code ec;
  fs::path path = fs::absolute(file, ec);
  if (ec || !fs::is_regular_file(path, ec)) {
    result.error = "no file " + file;
    return result;
  }
  InProcessHost link(core);
  if (!link.linked()) {
    result.error = "not enough host memory to load " + file;
    core.notice("NOT ENOUGH HOST MEMORY TO LOAD");
    return result;
  }
  utl_error_reset();
  if (!PC_GET_COMM_PTR(nullptr)) {
    result.error = "no communication area";
    return result;
  }
  const std::optional<MolFormat> format = format_of(path);
  std::vector<int> ids;
  if (!format) {
    result.error = file + ": unknown format; LOAD reads " + std::string(kKnownFormats);
    tell_failure(core, "READ", path, result.error);
  } else if (*format == MolFormat::Frg) {
    if (std::int16_t id = read_frg(core, path, result.error)) {
      set_mass_numbers(core.memory(), core.comm_addr(), id, {});  // none left of an earlier id
      ids.push_back(id);
    }
  } else {
    ids = read_field_format(core, path, *format, result);
  }
  UTL_ERROR_CLEAR();
  result.ids = ids;
  if (window != 1 && window != 2) return result;
  for (int id : ids) {
    const std::int16_t seg = PC_MOL_BLD_DSP(static_cast<std::int16_t>(id), 1);
    FarPtr<MOL_HDR> hdr = PC_MOL_FIND_HDR(static_cast<std::int16_t>(id));
    if (!seg || !hdr || !core.displays().show(window, seg)) {
      result.error = "cannot show " + file;
      break;
    }
    hdr->dsp_mode = static_cast<std::int16_t>(window);
    core.displays().set_current(seg);
  }
  UTL_ERROR_CLEAR();
  return result;
}

std::string host_save(HostCore& core, std::uint32_t hdr_addr, const std::string& file) {
  InProcessHost link(core);
  if (!link.linked()) return "not enough host memory to save " + file;
  utl_error_reset();
  if (!PC_GET_COMM_PTR(nullptr)) return "no communication area";
  fs::path path(file);
  const MOL_HDR* h = FarPtr<MOL_HDR>(hdr_addr).get();
  if (!h) return "no such molecule";
  MolRecord m;
  const std::int16_t id = h->id;
  if (h->name)
    if (const char* p = reinterpret_cast<const char*>(h->name.bytes(1)))
      m.name.assign(p, strnlen(p, 256));
  std::string error;
  const std::optional<MolFormat> format = format_of(path);
  if (!format) error = file + ": unknown format; SAVE writes " + std::string(kKnownFormats);
  std::vector<std::int16_t> masses(static_cast<std::size_t>(std::max<std::int16_t>(h->natoms, 0)));
  if (error.empty() &&
      PC_MOL_MASS_NUMBERS(id, masses.data(), static_cast<std::int32_t>(masses.size())) < 0)
    error = "molecule " + m.name + " is not in the molecule table";
  // An int counter: a 16-bit one wraps before passing the largest id, 32767.
  for (int k = 1; error.empty() && k <= h->natoms; ++k) {
    FarPtr<ATOM_REC> a = PC_FIND_ATOM(id, static_cast<std::int16_t>(k));
    FarPtr<ATYPE_REC> t = a ? find_atype(a->atype) : FarPtr<ATYPE_REC>();
    if (!a || !t) {
      error = "atom " + std::to_string(k) + " of " + m.name + " has no atom type of the table";
      break;
    }
    m.atoms.push_back({type_name(*t), a->x, a->y, a->z, masses[static_cast<std::size_t>(k - 1)]});
  }
  for (int k = 1; error.empty() && k <= h->nbonds; ++k) {
    FarPtr<BOND_REC> b = PC_FIND_BOND(id, static_cast<std::int16_t>(k));
    if (!b) {
      error = "bond " + std::to_string(k) + " of " + m.name + " is missing";
      break;
    }
    m.bonds.push_back({b->atom1, b->atom2, b->btype});
  }
  if (error.empty()) write_molecule(path, *format, m, atom_type_table(), error);
  const bool masses_given =
      std::any_of(masses.begin(), masses.end(), [](std::int16_t v) { return v > 0; });
  if (error.empty() && masses_given && *format != MolFormat::Sdf) {
    const std::string note = "the mass numbers of " + m.name + " are not kept in " +
                             upper_case(path.filename().string()) + " (SDF keeps them)";
    UTL_MSG_REPORT(note.c_str());
  }
  if (!error.empty()) tell_failure(core, "SAVE", path, error);
  UTL_ERROR_CLEAR();
  return error;
}

}  // namespace molwb

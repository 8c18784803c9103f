#include "host/core/files/load.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>

#include "host/core/files/bounded_read.h"
#include "host/core/files/format_table.h"
#include "host/core/files/formats.h"
#include "host/core/host_error.h"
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
void tell_failure(HostCore& core, const std::string& what, const std::string& shown,
                  const std::string& reason) {
  core.notice("*** CANNOT " + what + " " + shown + " ***");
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
  for (std::size_t i = 0; i < m.atoms.size(); ++i) {
    const MolAtom& a = m.atoms[i];
    const auto mass = static_cast<std::int16_t>(a.mass > 0 && a.mass <= 32767 ? a.mass : 0);
    const auto charge = static_cast<std::int16_t>(a.charge >= -15 && a.charge <= 15 ? a.charge : 0);
    if (mass > 0 || charge != 0) masses.push_back({static_cast<std::int16_t>(i + 1), mass, charge});
  }
  if (!set_mass_numbers(core.memory(), core.comm_addr(), id, masses)) {
    UTL_ERROR_SIGNAL(LIB_PC, FAC_GENERIC, SEV_F, ERR_NO_MEMORY, "host LOAD");
    return 0;
  }
  return id;
}

// The library's reader names the molecule after the file name it is given: the bare
// name, read from the file's own directory. The user is told why a file cannot be read.
std::int16_t read_frg(HostCore& core, const fs::path& path, std::vector<std::string>& notes) {
  std::error_code ec;
  fs::path start = fs::current_path(ec);
  if (ec || chdir(path.parent_path().c_str()) != 0)
    throw HostError("cannot enter the directory of " + path.string());
  const std::int16_t id = PC_EFILE_READ_MOL(path.filename().c_str());
  if (chdir(start.c_str()) != 0) notes.push_back("cannot return to " + start.string());
  if (!id) {
    core.notice("*** CANNOT READ " + path.filename().string() + " ***");
    UTL_ERROR_REPORT();
    throw HostError("cannot read " + path.string());
  }
  return id;
}

std::vector<int> read_field_format(HostCore& core, const std::string& source,
                                   const std::string& shown, const MoleculeFormat& format,
                                   std::vector<std::string>& notes) {
  MoleculesRead read;
  try {
    read = read_molecules(source, format, atom_type_table());
  } catch (const HostError& e) {
    tell_failure(core, "READ", shown, e.what());
    throw;
  }
  std::vector<int> made;
  const FarPtr<MOL_TABLE> before = last_table();
  for (const MolRecord& m : read.mols) {
    if (store_molecule(core, m, made) == 0) {
      UTL_ERROR_ADD_TRACE("host LOAD");
      remove_molecules(core, made, before);
      core.notice("*** CANNOT LOAD " + shown + " ***");
      UTL_ERROR_REPORT();
      throw HostError(source + ": no room for molecule " + std::to_string(made.size()) + " (" +
                      m.name + ") in host memory");
    }
  }
  std::vector<std::string> told = read.skipped;
  for (const MolRecord& m : read.mols) told.insert(told.end(), m.notes.begin(), m.notes.end());
  for (const std::string& note : told) {
    notes.push_back(note);
    UTL_MSG_REPORT(note.c_str());
  }
  return made;
}

// Why a file is not for LOAD (or SAVE): its format is unknown, or not one LOAD reads;
// with the extensions it takes.
std::string not_for(const std::string& file, const std::optional<MoleculeFormat>& format,
                    bool load) {
  const std::string action = load ? "LOAD" : "SAVE";
  const std::string why = !format ? std::string("unknown format")
                          : load  ? "LOAD does not read " + std::string(format->title) + "s"
                                  : "SAVE does not write " + std::string(format->title) + "s";
  return file + ": " + why + "; " + action + (load ? " reads " : " writes ") +
         word_list(extensions_where(load ? loadable : savable));
}

// The report line's library errors are cleared however the action ends.
struct ClearsErrors {
  ~ClearsErrors() { UTL_ERROR_CLEAR(); }
};

// The box around the atoms of the molecules, grown by each one's atoms.
struct AtomBox {
  float lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
  bool any = false;
  void add(const ATOM_REC& a) {
    const float p[3] = {a.x, a.y, a.z};
    for (int i = 0; i < 3; ++i) {
      lo[i] = any ? std::min(lo[i], p[i]) : p[i];
      hi[i] = any ? std::max(hi[i], p[i]) : p[i];
    }
    any = true;
  }
};

void add_atoms(AtomBox& box, std::int16_t id) {
  FarPtr<MOL_HDR> hdr = PC_MOL_FIND_HDR(id);
  if (!hdr) return;
  for (int k = 1; k <= hdr->natoms; ++k)
    if (FarPtr<ATOM_REC> a = PC_FIND_ATOM(id, static_cast<std::int16_t>(k)))
      if (const ATOM_REC* r = a.get()) box.add(*r);
}

}  // namespace

void place_beside_shown(HostCore& core, const std::vector<int>& ids, int window) {
  if ((window != 1 && window != 2) || !g_comm) return;
  const std::set<std::int16_t>& shown = core.displays().window_segments(window);
  // A window that shows nothing has nothing to be beside: the table is not walked.
  if (shown.empty()) return;
  AtomBox there, fresh;
  std::size_t left = core.memory().live_blocks();
  for (FarPtr<MOL_TABLE> t = g_comm->mol_table; t && t.get() && left > 0; t = t->next, --left)
    for (const FarPtr<MOL_HDR>& e : t->entry) {
      const MOL_HDR* h = e.null() ? nullptr : e.get();
      if (!h || h->seg == 0 || !shown.count(h->seg)) continue;
      if (std::find(ids.begin(), ids.end(), h->id) != ids.end()) continue;
      add_atoms(there, h->id);
    }
  for (int id : ids) add_atoms(fresh, static_cast<std::int16_t>(id));
  if (!there.any || !fresh.any) return;
  // Along x, a gap past what is shown; the file's molecules keep their places among themselves.
  const float shift = there.hi[0] + kBesideGap - fresh.lo[0];
  if (shift <= 0) return;
  for (int id : ids) {
    FarPtr<MOL_HDR> hdr = PC_MOL_FIND_HDR(static_cast<std::int16_t>(id));
    if (!hdr) continue;
    for (int k = 1; k <= hdr->natoms; ++k)
      if (FarPtr<ATOM_REC> a =
              PC_FIND_ATOM(static_cast<std::int16_t>(id), static_cast<std::int16_t>(k)))
        if (ATOM_REC* r = a.get()) r->x += shift;
  }
}

LoadedMolecules host_load(HostCore& core, const std::string& source, int window) {
  LoadedMolecules loaded;
  const std::optional<MoleculeFormat> inline_format = format_of_inline(source);
  std::error_code ec;
  const fs::path path = inline_format ? fs::path() : fs::absolute(source, ec);
  if (!inline_format && (ec || !fs::is_regular_file(path, ec)))
    throw HostError("no file " + source);
  InProcessHost link(core, InProcessHost::Caller::Host);
  if (!link.linked()) {
    core.notice("NOT ENOUGH HOST MEMORY TO LOAD");
    throw HostError("not enough host memory to load " + source);
  }
  utl_error_reset();
  if (!PC_GET_COMM_PTR(nullptr)) throw HostError("no communication area");
  const ClearsErrors clears;
  const std::optional<MoleculeFormat> format = inline_format ? inline_format : format_of_file(path);
  const std::string shown = inline_format ? source : upper_case(path.filename().string());
  if (!format || !format->loads) {
    const std::string why = not_for(source, format, true);
    tell_failure(core, "READ", shown, why);
    throw HostError(why);
  }
  if (format->reader == FormatReader::MoleculeFileReader) {
    const std::int16_t id = read_frg(core, path, loaded.notes);
    set_mass_numbers(core.memory(), core.comm_addr(), id, {});  // none left of an earlier id
    loaded.ids.push_back(id);
  } else {
    loaded.ids = read_field_format(core, inline_format ? source : path.string(), shown, *format,
                                   loaded.notes);
  }
  UTL_ERROR_CLEAR();
  if (window != 1 && window != 2) return loaded;
  place_beside_shown(core, loaded.ids, window);
  for (int id : loaded.ids) {
    const std::int16_t seg = PC_MOL_BLD_DSP(static_cast<std::int16_t>(id), 1);
    FarPtr<MOL_HDR> hdr = PC_MOL_FIND_HDR(static_cast<std::int16_t>(id));
    if (!seg || !hdr || !core.displays().show(window, seg)) {
      // The molecules are loaded; the user sees them when a window has room.
      loaded.notes.push_back("cannot show " + source + " in window " + std::to_string(window));
      break;
    }
    hdr->dsp_mode = static_cast<std::int16_t>(window);
    core.displays().set_current(seg);
  }
  return loaded;
}

void host_save(HostCore& core, std::uint32_t hdr_addr, const std::string& file) {
  InProcessHost link(core, InProcessHost::Caller::Host);
  if (!link.linked()) throw HostError("not enough host memory to save " + file);
  utl_error_reset();
  if (!PC_GET_COMM_PTR(nullptr)) throw HostError("no communication area");
  const ClearsErrors clears;
  const fs::path path(file);
  const std::string shown = upper_case(path.filename().string());
  const MOL_HDR* h = FarPtr<MOL_HDR>(hdr_addr).get();
  if (!h) throw HostError("no such molecule");
  const auto fail = [&](const std::string& why) {
    tell_failure(core, "SAVE", shown, why);
    return HostError(why);
  };
  MolRecord m;
  const std::int16_t id = h->id;
  if (h->name)
    if (const char* p = reinterpret_cast<const char*>(h->name.bytes(1)))
      m.name.assign(p, strnlen(p, 256));
  const std::optional<MoleculeFormat> format = format_of_file(path);
  if (!format || !format->saves) throw fail(not_for(file, format, false));
  std::vector<std::int16_t> masses(static_cast<std::size_t>(std::max<std::int16_t>(h->natoms, 0)));
  std::vector<std::int16_t> charges(masses.size());
  if (PC_MOL_MASS_NUMBERS(id, masses.data(), static_cast<std::int32_t>(masses.size())) < 0 ||
      PC_MOL_FORMAL_CHARGES(id, charges.data(), static_cast<std::int32_t>(charges.size())) < 0)
    throw fail("molecule " + m.name + " is not in the molecule table");
  // An int counter: a 16-bit one wraps before passing the largest id, 32767.
  for (int k = 1; k <= h->natoms; ++k) {
    FarPtr<ATOM_REC> a = PC_FIND_ATOM(id, static_cast<std::int16_t>(k));
    FarPtr<ATYPE_REC> t = a ? find_atype(a->atype) : FarPtr<ATYPE_REC>();
    if (!a || !t)
      throw fail("atom " + std::to_string(k) + " of " + m.name + " has no atom type of the table");
    m.atoms.push_back({type_name(*t), a->x, a->y, a->z, masses[static_cast<std::size_t>(k - 1)],
                       charges[static_cast<std::size_t>(k - 1)]});
  }
  for (int k = 1; k <= h->nbonds; ++k) {
    FarPtr<BOND_REC> b = PC_FIND_BOND(id, static_cast<std::int16_t>(k));
    if (!b) throw fail("bond " + std::to_string(k) + " of " + m.name + " is missing");
    m.bonds.push_back({b->atom1, b->atom2, b->btype});
  }
  try {
    write_molecule(path, *format, m, atom_type_table());
  } catch (const HostError& e) {
    throw fail(e.what());
  }
  const bool masses_given =
      std::any_of(masses.begin(), masses.end(), [](std::int16_t v) { return v > 0; });
  if (masses_given && !format->isotopes) {
    std::vector<std::string> keepers;
    for (const MoleculeFormat& f : molecule_formats())
      if (f.saves && f.isotopes) keepers.push_back(upper_case(std::string(f.name)));
    const std::string note = "the mass numbers of " + m.name + " are not kept in " + shown + " (" +
                             word_list(keepers) + (keepers.size() == 1 ? " keeps" : " keep") +
                             " them)";
    UTL_MSG_REPORT(note.c_str());
  }
}

}  // namespace molwb

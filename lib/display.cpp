#include "lib/display.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lib/block_chain.h"
#include "lib/host_requests.h"
#include "lib/molstore.h"
#include "lib/runtime.h"
#include "lib/types.h"

namespace {

// Copies a NUL-terminated text of host memory into buf (cut to fit).
void copy_text(FarPtr<char> text, char* buf, std::size_t size) {
  buf[0] = '\0';
  const molwb::ArenaView& v = molwb::arena_view();
  std::uint8_t* p = text.bytes(1);
  if (!p) return;
  std::size_t room = v.size - text.addr;
  std::size_t n = strnlen(reinterpret_cast<const char*>(p), room < size - 1 ? room : size - 1);
  std::memcpy(buf, p, n);
  buf[n] = '\0';
}

std::int16_t bld_dsp_error(int line) {
  char text[48];
  std::snprintf(text, sizeof text, "PC_MOL_BLD_DSP> ERR = %d  LINE = %d", 9, line);
  UTL_ERROR_SIGNAL(LIB_PC, FAC_GENERIC, SEV_F, ERR_NOT_IMPLEM, text);
  return 0;
}

std::int16_t lookup_failed() {
  UTL_ERROR_ADD_TRACE("PC_MOL_BLD_DSP");
  return 0;
}

// The records of a molecule's atom or bond chain in id order, read in one walk, so
// that building the display of n atoms does not search the chain from its start n
// times. An id outside the list is looked up as before (and fails there).
template <typename Block>
std::vector<FarPtr<BlockRec<Block>>> chain_records(FarPtr<Block> first, std::int64_t count) {
  std::vector<FarPtr<BlockRec<Block>>> out;
  for_each_record(first, count, [&](std::int64_t, FarPtr<BlockRec<Block>> r) { out.push_back(r); });
  return out;
}

// The code byte of a bond half: line style, the atom's colour x 4 (in 8 bits) and
// the half's flag, passed sign-extended.
std::int16_t half_code(std::int16_t btype, std::uint8_t color, std::uint8_t half) {
  int style = btype & 3;
  if (style == 0) style = 1;
  auto code = static_cast<std::uint8_t>(static_cast<std::uint8_t>(color * 4) + style + half);
  return static_cast<std::int8_t>(code);
}

// A display's entries on their way to the host, gathered into runs as long as one
// request 98 carries and sent run by run: a molecule of n atoms costs a few round
// trips instead of some 4n. Each entry keeps the error line its failure reports; 0 for
// a point, whose failure the display passes over.
struct DisplayRun {
  FarAddr handle;
  std::uint32_t room = 0;
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint32_t> starts;  // where each entry begins in bytes
  std::vector<int> lines;
};

// Carries out one entry by the request it stands for: an entry longer than a run.
bool send_alone(FarAddr handle, const std::uint8_t* e) {
  std::int16_t code = 0;
  std::memcpy(&code, e, sizeof code);
  if (code == RQ_ADD_POINT) {
    BATCH_POINT p;
    std::memcpy(&p, e, sizeof p);
    return HOST_ADD_POINT(handle, p.x, p.y, p.z) >= 0;
  }
  if (code == RQ_ADD_VECTOR) {
    BATCH_VECTOR v;
    std::memcpy(&v, e, sizeof v);
    return static_cast<bool>(HOST_ADD_VECTOR(handle, v.vcode, v.point));
  }
  BATCH_LABEL l;
  std::memcpy(&l, e, sizeof l);
  const std::string text(reinterpret_cast<const char*>(e + sizeof l), l.length);
  return static_cast<bool>(HOST_ADD_LABEL(handle, l.color, l.point, text.c_str()));
}

// Sends what is gathered: 0, or the error line of the entry that failed (those
// behind it are not sent). Behind a point that failed the rest goes in short runs at
// first, so that host memory running out under many points does not copy the whole
// run again for each.
int flush(DisplayRun& r) {
  const std::size_t n = r.starts.size();
  int line = 0;
  std::size_t window = n;
  for (std::size_t from = 0; from < n && line == 0;) {
    const std::size_t to = std::min(n, from + window);
    const std::uint32_t begin = r.starts[from];
    const std::uint32_t end = to < n ? r.starts[to] : static_cast<std::uint32_t>(r.bytes.size());
    std::size_t tried = to - from;
    std::int32_t done = HOST_ADD_BATCH(r.handle, r.bytes.data() + begin, end - begin);
    if (done < 0) {  // longer than the request area holds: the first entry goes alone
      tried = 1;
      done = send_alone(r.handle, r.bytes.data() + begin) ? 1 : 0;
    }
    const std::size_t sent = std::min(static_cast<std::size_t>(done), tried);
    from += sent;
    if (sent == tried) {
      window = std::min(n, 2 * window);
      continue;
    }
    line = r.lines[from++];  // 0 for a point: passed over
    window = 16;
  }
  r.bytes.clear();
  r.starts.clear();
  r.lines.clear();
  return line;
}

// Gathers one entry (its text behind it), sending the run first when it would not fit.
template <typename Entry>
int add_entry(DisplayRun& r, const Entry& e, int line, const char* text = nullptr,
              std::size_t text_len = 0) {
  if (r.bytes.size() + sizeof e + text_len > r.room)
    if (int failed = flush(r)) return failed;
  r.starts.push_back(static_cast<std::uint32_t>(r.bytes.size()));
  r.lines.push_back(line);
  const auto* p = reinterpret_cast<const std::uint8_t*>(&e);
  r.bytes.insert(r.bytes.end(), p, p + sizeof e);
  if (text_len) r.bytes.insert(r.bytes.end(), text, text + text_len);
  return 0;
}

int add_label(DisplayRun& r, std::uint8_t color, int j, const char* text, int line) {
  const std::size_t n = std::strlen(text);
  const BATCH_LABEL l{RQ_ADD_LABEL, color, j - 1, static_cast<std::uint16_t>(n)};
  return add_entry(r, l, line, text, n);
}

FarPtr<ATOM_REC> atom_of(const std::vector<FarPtr<ATOM_REC>>& atoms, std::int16_t id, int k) {
  return k >= 1 && static_cast<std::size_t>(k) <= atoms.size()
             ? atoms[k - 1]
             : PC_FIND_ATOM(id, static_cast<std::int16_t>(k));
}

}  // namespace

std::int16_t dsp_coord(float angstrom) {
  double d = std::trunc(static_cast<double>(angstrom) * 400.0);
  // Beyond 16 bits (82 A from the origin) the point stays at the edge of the range.
  if (!(d >= -32768.0)) return d != d ? 0 : -32768;
  if (d > 32767.0) return 32767;
  return static_cast<std::int16_t>(d);
}

void set_point(FarPtr<DSP_REC> d, const ATOM_REC& a) {
  d->dsp_x = dsp_coord(a.x);
  d->dsp_y = dsp_coord(a.y);
  d->dsp_z = dsp_coord(a.z);
}

FarPtr<LABEL_ENTRY> find_label(std::int16_t i) {
  if (!g_comm) return {};
  FarPtr<LABEL_TABLE> table = g_comm->label_table.as<LABEL_TABLE>();
  if (!table || !table.get() || !table->entries) return {};
  if (i < 1 || i > table->count) return {};
  return table->entries.at(i - 1);
}

std::int16_t PC_MOL_BLD_DSP(std::int16_t id, std::int16_t mode) {
  FarPtr<MOL_HDR> hdr = PC_MOL_FIND_HDR(id);
  if (!hdr) return lookup_failed();
  const std::int16_t natoms = hdr->natoms, nbonds = hdr->nbonds;
  if (nbonds < 0 || natoms <= 0) return 0;
  const std::int16_t seg = HOST_NEW_SEG();
  hdr->seg = seg;
  FarAddr handle = HOST_SEG_DRAW(seg);
  if (!handle) return 0;

  const auto atoms = chain_records(hdr->atoms, natoms);
  const auto bonds = chain_records(hdr->bonds, nbonds);
  DisplayRun run{handle, HOST_BATCH_ROOM(), {}, {}, {}};
  run.bytes.reserve(run.room);
  // What was gathered goes to the host before a failure is reported, so that the
  // host holds what it held when each entry was its own request.
  auto failed_lookup = [&] {
    if (int line = flush(run)) return bld_dsp_error(line);
    return lookup_failed();
  };

  for (int k = 1; k <= natoms; ++k) {
    FarPtr<ATOM_REC> a = atom_of(atoms, id, k);
    if (!a) return failed_lookup();
    const BATCH_POINT p{RQ_ADD_POINT, dsp_coord(a->x), dsp_coord(a->y), dsp_coord(a->z)};
    if (int line = add_entry(run, p, 0)) return bld_dsp_error(line);
  }

  for (int k = 1; k <= nbonds; ++k) {
    FarPtr<BOND_REC> b = static_cast<std::size_t>(k) <= bonds.size()
                             ? bonds[k - 1]
                             : PC_FIND_BOND(id, static_cast<std::int16_t>(k));
    if (!b) return failed_lookup();
    const BOND_REC bond = *b;
    FarPtr<ATOM_REC> a1 = atom_of(atoms, id, bond.atom1);
    if (!a1) return failed_lookup();
    FarPtr<ATOM_REC> a2 = atom_of(atoms, id, bond.atom2);
    if (!a2) return failed_lookup();
    const BATCH_VECTOR first{RQ_ADD_VECTOR, half_code(bond.btype, a1->color, kVecFirstHalf),
                             bond.atom1 - 1};
    if (int line = add_entry(run, first, 2)) return bld_dsp_error(line);
    const BATCH_VECTOR second{RQ_ADD_VECTOR, half_code(bond.btype, a2->color, kVecSecondHalf),
                              bond.atom2 - 1};
    if (int line = add_entry(run, second, 3)) return bld_dsp_error(line);
  }

  if (mode == 4) {
    FarPtr<std::uint8_t> labels = hdr->labels;
    if (!labels) {
      if (int line = flush(run)) return bld_dsp_error(line);
      return seg;
    }
    for (int j = 1; j <= natoms; ++j) {
      FarPtr<ATOM_REC> a = atom_of(atoms, id, j);
      if (!a || !find_atype(a->atype)) return failed_lookup();
      std::uint8_t* index = labels.at(j - 1).bytes(1);
      FarPtr<LABEL_ENTRY> entry = index ? find_label(*index) : FarPtr<LABEL_ENTRY>();
      if (!entry) continue;
      char text[96];
      copy_text(entry->text, text, sizeof text);
      if (int line = add_label(run, a->color, j, text, 8)) return bld_dsp_error(line);
    }
  } else {
    for (int j = 1; j <= natoms; ++j) {
      FarPtr<ATOM_REC> a = atom_of(atoms, id, j);
      if (!a) return failed_lookup();
      FarPtr<ATYPE_REC> t = find_atype(a->atype);
      if (!t) return failed_lookup();
      char name[sizeof(ATYPE_REC::name) + 1] = {};
      std::memcpy(name, t->name, sizeof(ATYPE_REC::name));
      if (int line = add_label(run, a->color, j, name, 9)) return bld_dsp_error(line);
    }
  }
  if (int line = flush(run)) return bld_dsp_error(line);
  return seg;
}

std::int16_t PC_MOL_DSP(std::int16_t id, std::int16_t mode) {
  char text[40];
  int trap = 0;
  FarPtr<MOL_HDR> hdr = PC_MOL_FIND_HDR(id);
  if (!hdr) {
    std::snprintf(text, sizeof text, "CANNOT FIND MOL %d", id);
    UTL_MSG_REPORT(text);
    trap = 1;
  } else if (hdr->natoms == 0) {
    if (PC_MOL_DELETE(id)) return 1;
    trap = 2;
  } else {
    std::int16_t window = HOST_CUR_WINDOW();
    if (window == 0) window = 1;
    if (hdr->seg != 0) {
      PC_MOL_REDISPLAY(id, mode);
      hdr->dsp_mode = window;
      return 1;
    }
    if (!PC_MOL_BLD_DSP(id, mode)) {
      trap = 3;
    } else if (HOST_SEG_SHOW(window, hdr->seg) != 0) {
      std::snprintf(text, sizeof text, "PC_MOL_DSP trap %d", 4);
      UTL_ERROR_SIGNAL(LIB_PC, FAC_GENERIC, SEV_F, ERR_NOT_IMPLEM, text);
      return 0;
    } else {
      hdr->dsp_mode = window;
      HOST_REDRAW();
      return 1;
    }
  }
  // A display left half-built by the failure goes; the header forgets it.
  if (trap == 3 && hdr->seg != 0) {
    HOST_SEG_REMOVE(hdr->seg);
    hdr->seg = 0;
  }
  std::snprintf(text, sizeof text, "PC_MOL_DSP trap %d", trap);
  UTL_ERROR_ADD_TRACE(text);
  return 0;
}

void PC_MOL_REDISPLAY(std::int16_t id, std::int16_t mode) {
  bool failed = true;
  do {
    FarPtr<MOL_HDR> hdr = PC_MOL_FIND_HDR(id);
    if (!hdr) break;
    const std::int16_t old_seg = hdr->seg;
    FarPtr<SEG_RECORD> rec = HOST_SEG_RECORD(old_seg).as<SEG_RECORD>();
    if (!rec || !rec.get()) break;
    const VIEW_XFORM view = rec->view;
    std::int16_t current = 0;
    HOST_GET_CUR_SEG(&current);
    const bool was_current = current == old_seg;
    HOST_SEG_REMOVE(old_seg);
    const std::int16_t seg = PC_MOL_BLD_DSP(id, mode);
    if (!seg) break;
    FarPtr<SEG_RECORD> fresh = HOST_SEG_RECORD(seg).as<SEG_RECORD>();
    if (!fresh || !fresh.get()) break;
    fresh->view = view;
    if (was_current) HOST_SET_CUR_SEG(seg);
    HOST_SEG_SHOW(HOST_CUR_WINDOW(), seg);
    HOST_REDRAW();
    failed = UTL_ERROR_PENDING() != 0;
  } while (false);
  if (!failed) return;
  HOST_TEXT(MSG_X, MSG_Y[2], "*** ERROR IN MOLECULE DISPLAY ***\n");
  UTL_ERROR_CLEAR();
}

void shift_molecule(FarPtr<MOL_HDR> hdr, FarPtr<SEG_RECORD> rec, float dx, float dy, float dz) {
  // A display with fewer records than atoms is updated as far as it goes.
  for_each_atom_point(hdr, rec, [&](std::int16_t, FarPtr<ATOM_REC> a, FarPtr<DSP_REC> d) {
    a->x = a->x - dx;
    a->y = a->y - dy;
    a->z = a->z - dz;
    if (d) set_point(d, *a);
  });
}

void reset_view_translation(std::int16_t seg) {
  VIEW_XFORM view{};
  HOST_GET_VIEW(seg, &view);
  for (int w = 18; w < 24; ++w) view.word[w] = 0;
  HOST_SET_VIEW(seg, &view);
}

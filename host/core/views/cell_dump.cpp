#include "host/core/views/cell_dump.h"

#include <cmath>
#include <string>

#include "lib/cell_records.h"
#include "lib/molstore.h"

namespace molwb {

namespace {

FarPtr<CELL_HEAD> cell_of(std::uint32_t comm, FarPtr<MOL_HDR> hdr) {
  const FarPtr<CELL_TABLE> t = cell_table(FarPtr<COMM_AREA>(comm));
  if (!t || !hdr.get()) return {};
  for (std::uint32_t i = 0; i < t->count; ++i)
    if (const FarPtr<CELL_HEAD> r = *cell_table_entry(t, i); cell_record_fits(r, hdr)) return r;
  return {};
}

std::string text_of(const char* field, std::size_t n) {
  std::string s(field, n);
  s.resize(s.find('\0') == std::string::npos ? n : s.find('\0'));
  return s;
}

// An operation as crystallographers write it: "-y,x-y,z+1/3".
std::string triplet(const CELL_OP& op) {
  std::string out;
  for (int r = 0; r < 3; ++r) {
    std::string term;
    for (int c = 0; c < 3; ++c) {
      const int v = op.rot[3 * r + c];
      if (v == 0) continue;
      if (v < 0)
        term += '-';
      else if (!term.empty())
        term += '+';
      if (v != 1 && v != -1) term += std::to_string(std::abs(v));
      term += "xyz"[c];
    }
    if (const int t = ((op.tran[r] % 24) + 24) % 24; t != 0) {
      int num = t, den = 24;
      for (int g : {2, 2, 2, 3})
        if (num % g == 0 && den % g == 0) num /= g, den /= g;
      term += (term.empty() ? "" : "+") + std::to_string(num) + "/" + std::to_string(den);
    }
    out += (r ? "," : "") + (term.empty() ? std::string("0") : term);
  }
  return out;
}

json round6(double v) {
  return std::round(v * 1e6) / 1e6;
}

}  // namespace

json dump_cell(std::uint32_t comm, std::uint32_t hdr_addr, bool with_atoms) {
  const FarPtr<MOL_HDR> hdr(hdr_addr);
  json out{{"ev", "cell"}, {"mol", hdr.get() ? static_cast<int>(hdr->id) : 0}};
  const FarPtr<CELL_HEAD> r = cell_of(comm, hdr);
  if (!r) {
    out["cell"] = nullptr;
    return out;
  }
  const CELL_HEAD head = *r;  // packed: read by value
  json k = json::array();
  for (int i = 0; i < 6; ++i) k.push_back(round6(head.constants[i]));
  out["cell"] = std::move(k);
  out["space_group"] = {{"number", static_cast<int>(head.sg_number)},
                        {"symbol", text_of(r->space_group, kCellSpaceGroupChars)}};
  out["title"] = text_of(r->title, kCellTitleChars);
  out["tolerance"] = round6(r->tolerance);
  out["natoms"] = static_cast<int>(head.natoms);
  if (!with_atoms) return out;
  json ops = json::array();
  for (std::int32_t i = 0; i < r->nops; ++i) ops.push_back(triplet(*cell_op(r, i)));
  out["ops"] = std::move(ops);
  json sites = json::array();
  for (std::int32_t i = 0; i < r->nsites; ++i) {
    const CELL_SITE& s = *cell_site(r, i);
    sites.push_back({{"label", text_of(s.label, sizeof s.label)},
                     {"type", text_of(s.type, sizeof s.type)},
                     {"frac", {round6(s.fx), round6(s.fy), round6(s.fz)}},
                     {"occupancy", round6(s.occupancy)},
                     {"uiso", round6(s.uiso)}});
  }
  out["sites"] = std::move(sites);
  json atoms = json::array();
  for (std::int32_t i = 0; i < r->natoms; ++i) {
    const CELL_ATOM& a = *cell_atom(r, i);
    atoms.push_back({{"atom", i + 1},
                     {"frac", {round6(a.fx), round6(a.fy), round6(a.fz)}},
                     {"site", a.site + 1},
                     {"op", a.op + 1},
                     {"image", {a.cell[0], a.cell[1], a.cell[2]}}});
  }
  out["atoms"] = std::move(atoms);
  return out;
}

}  // namespace molwb

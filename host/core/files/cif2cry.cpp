#include "host/core/files/cif2cry.h"

// Debian's gemmi comes without its bundled formatting library; the C library's
// snprintf serves the few numbers it formats.
#define USE_STD_SNPRINTF
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <gemmi/cif.hpp>
#include <gemmi/smcif.hpp>
#include <gemmi/symmetry.hpp>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace molwb {

namespace fs = std::filesystem;

namespace {

// Within this distance (angstrom) two images of one site are the same atom: an atom on
// a special position (gemmi's tolerance for special positions).
constexpr double kSpecialPositionTol = 0.4;

// What the converter takes on: a CIF of a small structure is some kilobytes, and the
// crystal module reads at most 32766 atoms.
constexpr std::uintmax_t kMaxCifBytes = 16u << 20;
constexpr std::size_t kMaxLineBytes = 64u << 10;  // CIF lines are at most 2048
constexpr std::size_t kMaxRecords = 32766;
constexpr std::size_t kMaxOps = 192;  // the most a space group has

// The crystal module's range of fractions: a site beyond 100 cells is no atom of a
// crystal.
constexpr double kMaxFraction = 100.0;

bool fraction_in_range(const gemmi::Fractional& f) {
  for (double v : {f.x, f.y, f.z})
    if (!(std::fabs(v) <= kMaxFraction)) return false;
  return true;
}

// The symmetry operations the CIF lists, in its order; else those of its space group.
std::vector<gemmi::Op> symmetry_ops(gemmi::cif::Block& block, const gemmi::SmallStructure& st,
                                    std::string& error) {
  std::vector<gemmi::Op> ops;
  for (const char* tag : {"_space_group_symop_operation_xyz", "_space_group_symop.operation_xyz",
                          "_symmetry_equiv_pos_as_xyz", "_symmetry_equiv.pos_as_xyz"}) {
    gemmi::cif::Column col = block.find_values(tag);
    if (!col) continue;
    for (const std::string& v : col) ops.push_back(gemmi::parse_triplet(gemmi::cif::as_string(v)));
    if (!ops.empty()) return ops;
  }
  if (const gemmi::SpaceGroup* sg = st.find_spacegroup())
    for (gemmi::Op op : sg->operations()) ops.push_back(op);
  if (ops.empty())
    error = "no symmetry operations (_space_group_symop_operation_xyz) and no known space group";
  return ops;
}

double wrap(double x) {
  double w = x - std::floor(x);
  if (w >= 1.0) w -= 1.0;  // a value just below an integer rounds up to it
  return w + 0.0;          // no negative zero
}

// An element symbol as a type name: upper case; deuterium and tritium are hydrogen.
std::string type_of(const gemmi::SmallStructure::Site& site) {
  if (site.element.is_hydrogen()) return "H";
  return site.element.uname();
}

void append_record(std::string& text, const std::string& type, double x, double y, double z) {
  char buf[96];
  auto clean = [](double v) { return std::fabs(v) < 5e-7 ? 0.0 : v; };
  std::snprintf(buf, sizeof buf, "%-2s %f %f %f\n", type.c_str(), clean(x), clean(y), clean(z));
  text += buf;
}

}  // namespace

bool cif_to_cry_text(const fs::path& cif, bool p1, std::string& text, std::string& error) {
  const std::string name = cif.string();
  std::error_code ec;
  if (fs::file_size(cif, ec) > kMaxCifBytes && !ec) {
    error = name + ": larger than " + std::to_string(kMaxCifBytes >> 20) + " MiB";
    return false;
  }
  std::ifstream in(cif, std::ios::binary);
  if (!in) {
    error = name + ": cannot open";
    return false;
  }
  const std::string cif_text(std::istreambuf_iterator<char>(in), {});
  for (std::size_t start = 0, line = 1; start < cif_text.size(); ++line) {
    const std::size_t end = std::min(cif_text.find('\n', start), cif_text.size());
    if (end - start > kMaxLineBytes) {
      error = name + ": line " + std::to_string(line) + " is longer than " +
              std::to_string(kMaxLineBytes) + " characters";
      return false;
    }
    start = end + 1;
  }
  try {
    gemmi::cif::Document doc =
        gemmi::cif::read_memory(cif_text.data(), cif_text.size(), name.c_str());
    gemmi::cif::Block* block = nullptr;
    for (gemmi::cif::Block& b : doc.blocks)
      if (b.find_value("_cell_length_a") && b.find_values("_atom_site_fract_x")) {
        block = &b;
        break;
      }
    if (!block) {
      error = name +
              ": no data block with cell constants (_cell_length_a) and atom sites "
              "(_atom_site_fract_x)";
      return false;
    }
    gemmi::SmallStructure st = gemmi::make_small_structure_from_block(*block);
    const gemmi::UnitCell& c = st.cell;
    if (!(c.a > 0 && c.b > 0 && c.c > 0 && c.alpha > 0 && c.beta > 0 && c.gamma > 0) ||
        !std::isfinite(c.volume) || c.volume <= 0) {
      error = name + ": block " + block->name + " has no valid cell (a, b, c, alpha, beta, gamma)";
      return false;
    }
    if (st.sites.empty()) {
      error = name + ": block " + block->name + " lists no atom sites";
      return false;
    }
    for (const auto& s : st.sites) {
      if (s.element == gemmi::El::X) {
        error = name + ": atom site " + s.label + " has no element (_atom_site_type_symbol)";
        return false;
      }
      if (!fraction_in_range(s.fract)) {
        error = name + ": atom site " + s.label +
                " has a fractional coordinate that is not a number within +-100";
        return false;
      }
    }
    if (st.sites.size() > kMaxRecords) {
      error = name + ": more than " + std::to_string(kMaxRecords) + " atom sites";
      return false;
    }
    char buf[160];
    std::snprintf(buf, sizeof buf, "%f %f %f %f %f %f\n", c.a, c.b, c.c, c.alpha, c.beta, c.gamma);
    text = buf;
    if (!p1) {
      for (const auto& s : st.sites)
        append_record(text, type_of(s), s.fract.x, s.fract.y, s.fract.z);
      return true;
    }
    std::vector<gemmi::Op> ops = symmetry_ops(*block, st, error);
    if (ops.empty()) {
      error = name + ": " + error;
      return false;
    }
    if (ops.size() > kMaxOps) {
      error = name + ": more than " + std::to_string(kMaxOps) + " symmetry operations";
      return false;
    }
    // Operation by operation, so that the first records are the sites as listed.
    std::vector<std::vector<gemmi::Fractional>> images(st.sites.size());
    std::size_t records = 0;
    for (const gemmi::Op& op : ops)
      for (std::size_t i = 0; i < st.sites.size(); ++i) {
        const auto& s = st.sites[i];
        std::array<double, 3> f = op.apply_to_xyz({s.fract.x, s.fract.y, s.fract.z});
        gemmi::Fractional p(wrap(f[0]), wrap(f[1]), wrap(f[2]));
        bool merged = false;
        for (const gemmi::Fractional& q : images[i])
          if (c.distance_sq(p, q) < kSpecialPositionTol * kSpecialPositionTol) merged = true;
        if (merged) continue;
        if (++records > kMaxRecords) {
          error = name + ": more than " + std::to_string(kMaxRecords) + " atoms in the cell";
          return false;
        }
        images[i].push_back(p);
        append_record(text, type_of(s), p.x, p.y, p.z);
      }
    return true;
  } catch (const std::exception& e) {
    error = name + ": " + e.what();
    return false;
  } catch (...) {
    error = name + ": cannot be read";
    return false;
  }
}

bool cif_to_cry(const fs::path& cif, const fs::path& cry, bool p1, std::string& error) {
  std::string text;
  if (!cif_to_cry_text(cif, p1, text, error)) return false;
  std::ofstream out(cry, std::ios::binary | std::ios::trunc);
  out << text;
  out.flush();
  if (!out) {
    error = "cannot write " + cry.string();
    return false;
  }
  return true;
}

}  // namespace molwb

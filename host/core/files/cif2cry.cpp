#include "host/core/files/cif2cry.h"

#include "host/core/files/cif_cell_info.h"

// Debian's gemmi comes without its bundled formatting library; the C library's
// snprintf serves the few numbers it formats.
#define USE_STD_SNPRINTF
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gemmi/cif.hpp>
#include <gemmi/smcif.hpp>
#include <gemmi/symmetry.hpp>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "host/core/host_error.h"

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

// A symmetry operation's numbers are small fractions and factors; the reader
// multiplies them in a long, so a number of more digits than any operation has is
// refused before it overflows there.
constexpr std::size_t kMaxOpDigits = 6;

gemmi::Op op_of(const std::string& text) {
  std::size_t run = 0;
  for (char c : text) {
    run = std::isdigit(static_cast<unsigned char>(c)) ? run + 1 : 0;
    if (run > kMaxOpDigits)
      throw std::runtime_error("symmetry operation '" + text + "' has a number of more than " +
                               std::to_string(kMaxOpDigits) + " digits");
  }
  return gemmi::parse_triplet(text);
}

// The symmetry operations the CIF lists, in its order; none when it lists none.
std::vector<gemmi::Op> listed_ops(gemmi::cif::Block& block) {
  std::vector<gemmi::Op> ops;
  for (const char* tag : {"_space_group_symop_operation_xyz", "_space_group_symop.operation_xyz",
                          "_symmetry_equiv_pos_as_xyz", "_symmetry_equiv.pos_as_xyz"}) {
    gemmi::cif::Column col = block.find_values(tag);
    if (!col) continue;
    for (const std::string& v : col) ops.push_back(op_of(gemmi::cif::as_string(v)));
    if (!ops.empty()) return ops;
  }
  return ops;
}

// The symmetry operations the CIF lists, in its order; else those of its space group
// (the identity alone for P 1, a CIF with no symmetry at all).
std::vector<gemmi::Op> symmetry_ops(const std::vector<gemmi::Op>& listed,
                                    const gemmi::SpaceGroup* sg, const std::string& name) {
  if (!listed.empty()) return listed;
  std::vector<gemmi::Op> ops;
  if (sg)
    for (gemmi::Op op : sg->operations()) ops.push_back(op);
  if (ops.empty())
    throw HostError(name +
                    ": no symmetry operations (_space_group_symop_operation_xyz) and no known "
                    "space group");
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

std::string cif_to_cry_text(const fs::path& cif, bool p1) {
  const std::string name = cif.string();
  std::error_code ec;
  if (fs::file_size(cif, ec) > kMaxCifBytes && !ec)
    throw HostError(name + ": larger than " + std::to_string(kMaxCifBytes >> 20) + " MiB");
  std::ifstream in(cif, std::ios::binary);
  if (!in) throw HostError(name + ": cannot open");
  const std::string cif_text(std::istreambuf_iterator<char>(in), {});
  for (std::size_t start = 0, line = 1; start < cif_text.size(); ++line) {
    const std::size_t end = std::min(cif_text.find('\n', start), cif_text.size());
    if (end - start > kMaxLineBytes)
      throw HostError(name + ": line " + std::to_string(line) + " is longer than " +
                      std::to_string(kMaxLineBytes) + " characters");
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
    if (!block)
      throw HostError(name +
                      ": no data block with cell constants (_cell_length_a) and atom sites "
                      "(_atom_site_fract_x)");
    gemmi::SmallStructure st = gemmi::make_small_structure_from_block(*block);
    const gemmi::UnitCell& c = st.cell;
    if (!(c.a > 0 && c.b > 0 && c.c > 0 && c.alpha > 0 && c.beta > 0 && c.gamma > 0) ||
        !std::isfinite(c.volume) || c.volume <= 0)
      throw HostError(name + ": block " + block->name +
                      " has no valid cell (a, b, c, alpha, beta, gamma)");
    if (st.sites.empty()) throw HostError(name + ": block " + block->name + " lists no atom sites");
    for (const auto& s : st.sites) {
      if (s.element == gemmi::El::X)
        throw HostError(name + ": atom site " + s.label +
                        " has no element (_atom_site_type_symbol)");
      if (!fraction_in_range(s.fract))
        throw HostError(name + ": atom site " + s.label +
                        " has a fractional coordinate that is not a number within +-100");
    }
    if (st.sites.size() > kMaxRecords)
      throw HostError(name + ": more than " + std::to_string(kMaxRecords) + " atom sites");
    char buf[160];
    std::snprintf(buf, sizeof buf, "%f %f %f %f %f %f\n", c.a, c.b, c.c, c.alpha, c.beta, c.gamma);
    std::string text = buf;
    // The title is the file's name in full, as the user gave it; the crystal module
    // names the molecule after the crystal file, which has a DOS name.
    std::string title = cif.stem().string();
    for (char& ch : title) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    const std::vector<gemmi::Op> listed = listed_ops(*block);
    int it_number = 0;
    for (const char* tag : {"_space_group_IT_number", "_symmetry_Int_Tables_number"})
      if (const std::string* v = block->find_value(tag); v && it_number == 0)
        it_number = std::atoi(gemmi::cif::as_string(*v).c_str());
    const gemmi::SpaceGroup* sg = cif_space_group(st, listed, it_number);
    if (!p1) {
      std::vector<RecordImage> made;
      for (std::size_t i = 0; i < st.sites.size(); ++i) {
        const auto& s = st.sites[i];
        append_record(text, type_of(s), s.fract.x, s.fract.y, s.fract.z);
        made.push_back({static_cast<int>(i), 0, {0, 0, 0}});
      }
      // The sites as listed need no operation: a group gemmi does not know leaves the
      // identity alone.
      std::vector<gemmi::Op> ops = listed;
      if (ops.empty() && sg)
        for (gemmi::Op op : sg->operations()) ops.push_back(op);
      if (ops.empty() || ops.size() > kMaxOps) ops = {gemmi::Op::identity()};
      return text + cell_info_text(title, st, sg, ops, made);
    }
    std::vector<gemmi::Op> ops = symmetry_ops(listed, sg, name);
    if (ops.size() > kMaxOps)
      throw HostError(name + ": more than " + std::to_string(kMaxOps) + " symmetry operations");
    // Operation by operation, so that the first records are the sites as listed.
    std::vector<std::vector<gemmi::Fractional>> images(st.sites.size());
    std::vector<RecordImage> made;
    std::size_t records = 0;
    for (std::size_t k = 0; k < ops.size(); ++k)
      for (std::size_t i = 0; i < st.sites.size(); ++i) {
        const gemmi::Op& op = ops[k];
        const auto& s = st.sites[i];
        std::array<double, 3> f = op.apply_to_xyz({s.fract.x, s.fract.y, s.fract.z});
        gemmi::Fractional p(wrap(f[0]), wrap(f[1]), wrap(f[2]));
        bool merged = false;
        for (const gemmi::Fractional& q : images[i])
          if (c.distance_sq(p, q) < kSpecialPositionTol * kSpecialPositionTol) merged = true;
        if (merged) continue;
        if (++records > kMaxRecords)
          throw HostError(name + ": more than " + std::to_string(kMaxRecords) +
                          " atoms in the cell");
        images[i].push_back(p);
        append_record(text, type_of(s), p.x, p.y, p.z);
        made.push_back(
            {static_cast<int>(i),
             static_cast<int>(k),
             {static_cast<int>(std::lround(p.x - f[0])), static_cast<int>(std::lround(p.y - f[1])),
              static_cast<int>(std::lround(p.z - f[2]))}});
      }
    return text + cell_info_text(title, st, sg, ops, made);
  } catch (const HostError&) {
    throw;
  } catch (const std::exception& e) {
    throw HostError(name + ": " + e.what());
  } catch (...) {
    throw HostError(name + ": cannot be read");
  }
}

void cif_to_cry(const fs::path& cif, const fs::path& cry, bool p1) {
  const std::string text = cif_to_cry_text(cif, p1);
  std::ofstream out(cry, std::ios::binary | std::ios::trunc);
  out << text;
  out.flush();
  if (!out) throw HostError("cannot write " + cry.string());
}

}  // namespace molwb

// The crystal's cell for the host: the constants and each atom's fractional
// coordinates as the file gives them, and what the lines after "END OF ATOMS" add (the
// title, space group, operations, sites and each record's image), handed over by
// request 110 so that the crystal tools and the page know the crystal as a crystal.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "crystal/crystal.h"
#include "crystal/record_reader.h"
#include "lib/cell_records.h"
#include "lib/host_requests.h"

namespace {

constexpr long kMaxInfoBytes = 16L << 20;

std::string rest_of_line(const std::string& line, std::size_t from) {
  std::string s = from < line.size() ? line.substr(from) : std::string();
  while (!s.empty() && (s.back() == '\r' || s.back() == ' ')) s.pop_back();
  while (!s.empty() && s.front() == ' ') s.erase(s.begin());
  return s;
}

void copy_text(char* field, std::size_t size, const std::string& text) {
  std::snprintf(field, size, "%s", text.c_str());
}

}  // namespace

std::string keep_crystal_cell(std::int16_t mol, std::FILE* file, std::int16_t n, float tolerance) {
  CELL_HEAD head{};
  float k[6];
  std::rewind(file);
  if (std::fscanf(file, "%f%f%f%f%f%f", &k[0], &k[1], &k[2], &k[3], &k[4], &k[5]) != 6) return {};
  for (int i = 0; i < 6; ++i) head.constants[i] = k[i];
  head.tolerance = tolerance;
  std::vector<CELL_ATOM> atoms(static_cast<std::size_t>(n));
  AtomRecordReader records(file);
  char word[8];
  VEC3 f;
  for (std::int16_t i = 0; i < n; ++i) {
    if (!records.next(word, &f)) return {};
    atoms[i] = CELL_ATOM{f.x, f.y, f.z, i, 0, {0, 0, 0}, 0};
  }
  // What follows the records.
  std::string text;
  std::rewind(file);
  char buf[4096];
  for (std::size_t got; (got = std::fread(buf, 1, sizeof buf, file)) > 0;) {
    text.append(buf, got);
    if (static_cast<long>(text.size()) > kMaxInfoBytes) break;
  }
  std::vector<CELL_OP> ops;
  std::vector<CELL_SITE> sites;
  std::vector<CELL_ATOM> images;
  std::string title;
  const std::size_t mark = text.find("\nEND OF ATOMS");
  for (std::size_t at = mark == std::string::npos ? text.size() : text.find('\n', mark + 1);
       at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at + 1), text.size());
    const std::string line = rest_of_line(text.substr(at + 1, end - at - 1), 0);
    at = end;
    if (line.rfind("TITLE ", 0) == 0) {
      title = rest_of_line(line, 6);
    } else if (line.rfind("SPACEGROUP ", 0) == 0) {
      char* rest = nullptr;
      const long number = std::strtol(line.c_str() + 11, &rest, 10);
      head.sg_number = static_cast<std::int16_t>(number >= 1 && number <= 230 ? number : 0);
      copy_text(head.space_group, sizeof head.space_group,
                rest_of_line(line, static_cast<std::size_t>(rest - line.c_str())));
    } else if (line.rfind("OP ", 0) == 0) {
      CELL_OP op;
      if (ops.size() < static_cast<std::size_t>(kCellMaxOps) &&
          parse_cell_op(line.c_str() + 3, &op))
        ops.push_back(op);
    } else if (line.rfind("SITE ", 0) == 0) {
      char label[64], type[16];
      float x, y, z, occ, u;
      if (std::sscanf(line.c_str() + 5, "%63s %15s %f %f %f %f %f", label, type, &x, &y, &z, &occ,
                      &u) == 7 &&
          std::isfinite(x) && std::isfinite(y) && std::isfinite(z) && std::isfinite(occ) &&
          std::isfinite(u) && std::fabs(x) < 1e6 && std::fabs(y) < 1e6 && std::fabs(z) < 1e6 &&
          sites.size() < static_cast<std::size_t>(kCellMaxSites)) {
        CELL_SITE s{};
        copy_text(s.label, sizeof s.label, label);
        copy_text(s.type, sizeof s.type, type);
        s.fx = x, s.fy = y, s.fz = z, s.occupancy = occ, s.uiso = u;
        sites.push_back(s);
      }
    } else if (line.rfind("IMAGE ", 0) == 0) {
      // Read as longs: a number beyond an int is no image's.
      long v[5] = {};
      const char* from = line.c_str() + 6;
      int got = 0;
      for (; got < 5; ++got) {
        char* past = nullptr;
        v[got] = std::strtol(from, &past, 10);
        if (past == from) break;
        from = past;
      }
      CELL_ATOM a{};
      a.site = a.op = -1;
      const bool sound = got == 5 && v[0] >= 1 && v[0] <= kCellMaxSites && v[1] >= 1 &&
                         v[1] <= kCellMaxOps && std::labs(v[2]) <= 100 && std::labs(v[3]) <= 100 &&
                         std::labs(v[4]) <= 100;
      if (sound) {
        a.site = static_cast<std::int16_t>(v[0] - 1);
        a.op = static_cast<std::int16_t>(v[1] - 1);
        for (int c = 0; c < 3; ++c) a.cell[c] = static_cast<std::int8_t>(v[2 + c]);
      }
      images.push_back(a);
    }
  }
  copy_text(head.title, sizeof head.title, title);
  const bool described = !sites.empty() && !ops.empty() && images.size() >= atoms.size();
  for (std::size_t i = 0; i < atoms.size(); ++i) {
    if (!described) {
      atoms[i].site = -1;
      atoms[i].op = -1;
      continue;
    }
    const CELL_ATOM& m = images[i];
    const bool known = m.site >= 0 && m.site < static_cast<std::int16_t>(sites.size()) &&
                       m.op >= 0 && m.op < static_cast<std::int16_t>(ops.size());
    atoms[i].site = known ? m.site : -1;
    atoms[i].op = known ? m.op : -1;
    std::memcpy(atoms[i].cell, m.cell, sizeof m.cell);
  }
  if (!described) sites.clear(), ops.clear();
  head.nops = static_cast<std::int16_t>(ops.size());
  head.nsites = static_cast<std::int16_t>(sites.size());
  head.natoms = n;
  PC_MOL_SET_CELL(mol, head, ops.data(), sites.data(), atoms.data());
  return title;
}

// Molecule records of a session transcript as the tests read them: atoms with their
// coordinates and display points, bonds, and the geometry measured on them (distance,
// angle, torsion in the IUPAC sense).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "support/script_run.h"

namespace molwb::testing {

struct Atom {
  int id = 0;
  std::string type;
  double x = 0, y = 0, z = 0;
  std::vector<int> dsp;
};

struct V {
  double x, y, z;
};
inline V operator-(const Atom& a, const Atom& b) {
  return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline double dot(V a, V b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline V cross(V a, V b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double len(V a) {
  return std::sqrt(dot(a, a));
}
inline double dist(const Atom& a, const Atom& b) {
  return len(a - b);
}
inline double angle(const Atom& a, const Atom& b, const Atom& c) {
  const V u = a - b, v = c - b;
  return std::acos(std::clamp(dot(u, v) / (len(u) * len(v)), -1.0, 1.0)) * 180.0 / M_PI;
}
// IUPAC sense: positive when, seen along b->c, b-a turns clockwise onto c-d.
inline double torsion(const Atom& a, const Atom& b, const Atom& c, const Atom& d) {
  const V b1 = b - a, b2 = c - b, b3 = d - c;
  const V n1 = cross(b1, b2), n2 = cross(b2, b3);
  return std::atan2(len(b2) * dot(b1, n2), dot(n1, n2)) * 180.0 / M_PI;
}
// The difference of two angles in degrees, brought into (-180, 180].
inline double turn(double from, double to) {
  double d = std::fmod(to - from, 360.0);
  if (d <= -180.0) d += 360.0;
  if (d > 180.0) d -= 360.0;
  return d;
}

struct Mol {
  json rec;
  std::vector<Atom> atoms;
  const Atom& atom(int id) const { return atoms.at(static_cast<std::size_t>(id - 1)); }
  int natoms() const { return rec["natoms"].get<int>(); }
  int nbonds() const { return rec["nbonds"].get<int>(); }
  int bond(int a, int b) const {
    for (const json& r : rec["bonds"])
      if ((r["a1"] == a && r["a2"] == b) || (r["a1"] == b && r["a2"] == a))
        return r["type"].get<int>();
    return 0;
  }
  std::vector<std::pair<int, int>> bonds() const {
    std::vector<std::pair<int, int>> out;
    for (const json& r : rec["bonds"]) out.emplace_back(r["a1"].get<int>(), r["a2"].get<int>());
    return out;
  }
  std::vector<int> neighbours(int a) const {
    std::vector<int> n;
    for (auto [a1, a2] : bonds()) {
      if (a1 == a) n.push_back(a2);
      if (a2 == a) n.push_back(a1);
    }
    std::sort(n.begin(), n.end());
    return n;
  }
  int count_type(const std::string& t) const {
    return static_cast<int>(
        std::count_if(atoms.begin(), atoms.end(), [&](const Atom& a) { return a.type == t; }));
  }
};

inline Mol mol_of(const json& rec) {
  Mol m{rec, {}};
  for (const json& a : rec["atoms"]) {
    Atom at{a["id"].get<int>(),   a["type"].get<std::string>(), a["x"].get<double>(),
            a["y"].get<double>(), a["z"].get<double>(),         {}};
    if (a.contains("dsp")) at.dsp = a["dsp"].get<std::vector<int>>();
    m.atoms.push_back(at);
  }
  return m;
}

inline std::vector<Mol> mols(const ScriptRun& s) {
  std::vector<Mol> out;
  for (const json& r : s.of("mol")) out.push_back(mol_of(r));
  return out;
}

// The exit records of one module, in order.
inline std::vector<json> exits_of(const ScriptRun& s, const std::string& module) {
  std::vector<json> out;
  for (const json& r : s.of("exit"))
    if (r["module"] == module) out.push_back(r);
  return out;
}

// A molecule file in the fixed columns of the reader.
struct FileAtom {
  const char* type;
  double x, y, z;
};
struct FileBond {
  int a1, a2;
  const char* type;
};
inline std::string molecule_file(const std::vector<FileAtom>& atoms,
                                 const std::vector<FileBond>& bonds) {
  char line[96];
  std::snprintf(line, sizeof line, "%5zu        %5zu  test\n", atoms.size(), bonds.size());
  std::string s = line;
  int k = 0;
  for (const FileAtom& a : atoms) {
    std::snprintf(line, sizeof line, "%5d %-4s %9.5f%9.5f%9.5f\n", ++k, a.type, a.x, a.y, a.z);
    s += line;
  }
  k = 0;
  for (const FileBond& b : bonds) {
    std::snprintf(line, sizeof line, "%5d %5d %5d  %s\n", ++k, b.a1, b.a2, b.type);
    s += line;
  }
  return s;
}
// The same with every bond single.
inline std::string single_bonded_file(const std::vector<FileAtom>& atoms,
                                      const std::vector<std::pair<int, int>>& bonds) {
  std::vector<FileBond> typed;
  for (auto [a1, a2] : bonds) typed.push_back({a1, a2, "SINGLE"});
  return molecule_file(atoms, typed);
}

}  // namespace molwb::testing

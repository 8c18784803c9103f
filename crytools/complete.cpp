// Completing across the faces: every molecule that has an atom in the cell made whole
// with the images of its other atoms, and in a network (a framework, a salt, a
// polymer: a part of the crystal that bonds to its own images) every atom of the cell
// given its bonded neighbours, so that quartz's Si shows its four O and NaCl's Na its
// six Cl.
#include <deque>
#include <unordered_set>

#include "crytools/crytools.h"

namespace crytools {

namespace {

constexpr std::size_t kMostAtoms = 32000;

struct Step {
  int to;
  Cell3 t;
};

Cell3 plus(const Cell3& a, const Cell3& b) {
  return {a[0] + b[0], a[1] + b[1], a[2] + b[2]};
}

std::uint64_t key(int atom, const Cell3& t) {
  auto part = [](int v) { return static_cast<std::uint64_t>(static_cast<std::uint16_t>(v)); };
  return static_cast<std::uint64_t>(static_cast<std::uint32_t>(atom)) << 48 | part(t[0]) << 32 |
         part(t[1]) << 16 | part(t[2]);
}

}  // namespace

std::vector<Image> complete_images(const Crystal& c, const std::vector<PeriodicBond>& bonds) {
  const int n = static_cast<int>(c.atoms.size());
  std::vector<std::vector<Step>> adj(static_cast<std::size_t>(n));
  for (const PeriodicBond& b : bonds) {
    adj[static_cast<std::size_t>(b.a)].push_back({b.b, b.t});
    adj[static_cast<std::size_t>(b.b)].push_back({b.a, {-b.t[0], -b.t[1], -b.t[2]}});
  }
  // Which atoms are part of a network: a walk along the bonds that comes back to an
  // atom in another cell than it left it.
  std::vector<int> part(static_cast<std::size_t>(n), -1);
  std::vector<Cell3> where(static_cast<std::size_t>(n));
  std::vector<bool> periodic;
  for (int s = 0; s < n; ++s) {
    if (part[static_cast<std::size_t>(s)] >= 0) continue;
    const int id = static_cast<int>(periodic.size());
    periodic.push_back(false);
    std::deque<int> queue{s};
    part[static_cast<std::size_t>(s)] = id;
    where[static_cast<std::size_t>(s)] = {0, 0, 0};
    while (!queue.empty()) {
      const int i = queue.front();
      queue.pop_front();
      for (const Step& st : adj[static_cast<std::size_t>(i)]) {
        const Cell3 t = plus(where[static_cast<std::size_t>(i)], st.t);
        if (part[static_cast<std::size_t>(st.to)] < 0) {
          part[static_cast<std::size_t>(st.to)] = id;
          where[static_cast<std::size_t>(st.to)] = t;
          queue.push_back(st.to);
        } else if (where[static_cast<std::size_t>(st.to)] != t) {
          periodic[static_cast<std::size_t>(id)] = true;
        }
      }
    }
  }
  std::vector<Image> out;
  std::unordered_set<std::uint64_t> seen;
  std::deque<std::size_t> queue;
  for (int i = 0; i < n; ++i) {
    out.push_back({i, {0, 0, 0}});
    seen.insert(key(i, {0, 0, 0}));
    queue.push_back(out.size() - 1);
  }
  while (!queue.empty() && out.size() < kMostAtoms) {
    const Image im = out[queue.front()];
    queue.pop_front();
    const bool network =
        periodic[static_cast<std::size_t>(part[static_cast<std::size_t>(im.atom)])];
    // A network grows one bond out of the cell; a molecule until it is whole.
    if (network && im.t != Cell3{0, 0, 0}) continue;
    for (const Step& st : adj[static_cast<std::size_t>(im.atom)]) {
      const Image next{st.to, plus(im.t, st.t)};
      if (!seen.insert(key(next.atom, next.t)).second) continue;
      out.push_back(next);
      if (out.size() >= kMostAtoms) break;
      queue.push_back(out.size() - 1);
    }
  }
  return out;
}

}  // namespace crytools

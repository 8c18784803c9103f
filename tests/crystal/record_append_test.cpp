// The crystal import's appenders against the library's appends, on the real host core:
// the same sequence of appends, once through PC_APPEND_ATOM and PC_APPEND_BOND and once
// through the appenders, must leave host memory the same to the byte (records, blocks
// and their places, counts) and the same answers and errors, across block ends, other
// appends and removals in between, host memory running out and the 16-bit ids ending.
#include "crystal/record_append.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "lib/runtime.h"
#include "support/host_fixture.h"

namespace {

using molwb::testing::current_error;

// One step of a scenario: an atom or bond append, through the appender under test or
// always through the library (another's append), or a removal of a record.
enum class Op { kAtom, kBond, kOtherAtom, kOtherBond, kDeleteLastAtom, kDeleteFirstBond };

struct Step {
  Op op;
  int times = 1;
};

struct Scenario {
  std::string name;
  std::uint32_t memory = 4u << 20;
  std::int16_t mol_color = 0;  // 0: atoms take their type's colour
  std::vector<Step> steps;
};

// What a run leaves: host memory's bytes, every answer, and the error level's state
// after each failed append.
struct Outcome {
  std::vector<std::uint8_t> arena;
  std::vector<std::int16_t> answers;
  std::vector<std::string> errors;
};

class RecordAppend : public molwb::testing::HostFixture {
 protected:
  Outcome run(const Scenario& s, bool appenders) {
    stop_host();
    memory_bytes = s.memory;
    start_host();
    install_atom_types({{"C3", 3, 6, 1}, {"H", 0, 1, 1}, {"O", 12, 8, 1}});
    Outcome out;
    const std::int16_t mol = PC_MOL_CREATE();
    FarPtr<MOL_HDR> hdr = PC_MOL_FIND_HDR(mol);
    if (!hdr) {
      ADD_FAILURE() << "no molecule";
      return out;
    }
    hdr->color = s.mol_color;
    AtomAppender atoms(mol, hdr);
    BondAppender bonds(mol, hdr);
    int k = 0;
    auto answer = [&](std::int16_t id) {
      out.answers.push_back(id);
      if (id == 0) {
        const auto e = current_error();
        std::string text = std::to_string(e.code) + "/" + std::to_string(e.severity);
        for (const std::string& t : e.trace) text += " " + t;
        out.errors.push_back(text);
        utl_error_reset();
      }
    };
    for (const Step& step : s.steps)
      for (int t = 0; t < step.times; ++t, ++k) {
        const VEC3 p{0.5f * k, -0.25f * k, 1.0f + k};
        const auto type = static_cast<std::int16_t>(1 + k % 3);
        const auto a1 = static_cast<std::int16_t>(1 + k % 7), a2 = static_cast<std::int16_t>(2 + k);
        const auto btype = static_cast<std::int16_t>(1 + k % 2);
        switch (step.op) {
          case Op::kAtom:
            answer(appenders ? atoms.append(type, p) : PC_APPEND_ATOM(mol, type, &p));
            break;
          case Op::kBond:
            answer(appenders ? bonds.append(btype, a1, a2) : PC_APPEND_BOND(mol, btype, a1, a2));
            break;
          case Op::kOtherAtom:
            answer(PC_APPEND_ATOM(mol, type, &p));
            break;
          case Op::kOtherBond:
            answer(PC_APPEND_BOND(mol, btype, a1, a2));
            break;
          case Op::kDeleteLastAtom:
            answer(PC_DELETE_ATOM_REC(hdr, PC_FIND_ATOM(mol, hdr->natoms)));
            break;
          case Op::kDeleteFirstBond:
            answer(PC_DELETE_BOND_REC(hdr, PC_FIND_BOND(mol, 1)));
            break;
        }
      }
    const molwb::ArenaView& v = molwb::arena_view();
    out.arena.assign(v.base, v.base + v.size);
    return out;
  }
};

TEST_F(RecordAppend, LeavesHostMemoryAsTheLibrarysAppendsDo) {
  const Scenario scenarios[] = {
      {"one atom", 4u << 20, 0, {{Op::kAtom}}},
      {"a block exactly", 4u << 20, 0, {{Op::kAtom, 30}, {Op::kBond, 30}}},
      {"across block ends", 4u << 20, 0, {{Op::kAtom, 95}, {Op::kBond, 121}}},
      {"the molecule's colour", 4u << 20, 9, {{Op::kAtom, 40}}},
      {"atoms and bonds in turn",
       4u << 20,
       0,
       {{Op::kAtom, 17}, {Op::kBond, 45}, {Op::kAtom, 31}, {Op::kBond, 3}, {Op::kAtom, 29}}},
      // Another's appends move the tail; the appender must find it again.
      {"others' appends between",
       4u << 20,
       0,
       {{Op::kAtom, 29},
        {Op::kOtherAtom, 1},
        {Op::kAtom, 30},
        {Op::kOtherAtom, 2},
        {Op::kAtom, 5},
        {Op::kBond, 30},
        {Op::kOtherBond, 31},
        {Op::kBond, 2}}},
      // Removals shrink the chain and give its emptied last block back.
      {"removals between",
       4u << 20,
       0,
       {{Op::kAtom, 31},
        {Op::kDeleteLastAtom, 1},
        {Op::kAtom, 3},
        {Op::kDeleteLastAtom, 4},
        {Op::kAtom, 40},
        {Op::kBond, 61},
        {Op::kDeleteFirstBond, 2},
        {Op::kBond, 5}}},
      // Host memory runs out part way: the same appends fail with the same error.
      {"host memory running out", 256u << 10, 0, {{Op::kAtom, 9000}, {Op::kBond, 12000}}},
      // The 16-bit ids end at 32767 records.
      {"the ids used up", 2u << 20, 0, {{Op::kAtom, 32767}, {Op::kAtom, 3}, {Op::kBond, 31}}},
  };
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.name);
    const Outcome library = run(s, false);
    const Outcome ours = run(s, true);
    EXPECT_EQ(ours.answers, library.answers);
    EXPECT_EQ(ours.errors, library.errors);
    ASSERT_EQ(ours.arena.size(), library.arena.size());
    std::size_t first = 0;
    while (first < ours.arena.size() && ours.arena[first] == library.arena[first]) ++first;
    EXPECT_EQ(first, ours.arena.size()) << "host memory differs from byte " << first;
  }
}

TEST_F(RecordAppend, TheScenariosReachTheCasesTheyName) {
  // The failure cases above fail for the reason they name, through both paths.
  const Scenario full{
      "host memory running out", 256u << 10, 0, {{Op::kAtom, 9000}, {Op::kBond, 12000}}};
  const Outcome out = run(full, true);
  ASSERT_FALSE(out.errors.empty());
  EXPECT_NE(out.errors.front().find(std::to_string(ERR_NO_MEMORY)), std::string::npos);
  EXPECT_NE(out.errors.front().find("PC_APPEND_"), std::string::npos) << out.errors.front();
  const Scenario ids{"the ids used up", 2u << 20, 0, {{Op::kAtom, 32767}, {Op::kAtom, 3}}};
  const Outcome used = run(ids, true);
  ASSERT_EQ(used.answers.size(), 32770u);
  EXPECT_EQ(used.answers[32766], 32767);
  EXPECT_EQ(used.answers[32767], 0);
  EXPECT_EQ(used.errors.size(), 3u);
}

}  // namespace

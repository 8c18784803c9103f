// The host's table of mass numbers against the real host core: LOAD fills it, and
// what a module run does to a molecule (atoms moved, added, deleted, retyped, the
// molecule deleted and its id taken again) leaves each mass number on its own atom
// or drops it, never on another atom. The library reads it as modules do.
#include "lib/mass_numbers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/core/files/load.h"
#include "host/core/host_core.h"
#include "host/core/modules/in_process.h"
#include "lib/host_requests.h"
#include "lib/molstore.h"
#include "lib/runtime.h"

namespace {

namespace fs = std::filesystem;
using Masses = std::map<int, int>;  // atom id -> mass number, the natural ones left out

std::string fixture(const std::string& name) {
  return (fs::path(MOLWB_SOURCE_DIR) / "tests/fixtures/isotopes" / name).string();
}

class MassNumbers : public ::testing::Test {
 protected:
  void SetUp() override {
    molwb::HostOptions opts;
    opts.memory_bytes = 4u << 20;
    opts.data_dir = (fs::path(MOLWB_SOURCE_DIR) / "data").string();
    transcript = std::make_unique<molwb::Transcript>(nullptr, false);
    core = std::make_unique<molwb::HostCore>(opts, *transcript);
  }
  void TearDown() override {
    core.reset();
    g_comm = {};
  }

  std::int16_t load(const std::string& file) {
    const molwb::LoadedMolecules r = molwb::host_load(*core, fixture(file), 0);
    EXPECT_EQ(r.ids.size(), 1u) << file;
    return r.ids.empty() ? 0 : static_cast<std::int16_t>(r.ids[0]);
  }

  // A module run inside the test process: the host mends its tables when it ends.
  void run(const std::function<void()>& module) {
    molwb::InProcessHost link(*core);
    ASSERT_TRUE(link.linked());
    utl_error_reset();
    ASSERT_EQ(PC_GET_COMM_PTR(nullptr), 1);
    module();
  }

  // The mass numbers the library reads for molecule id, in a run of their own.
  Masses read(std::int16_t id) {
    Masses out;
    run([&] { out = read_in_run(id); });
    return out;
  }
  static Masses read_in_run(std::int16_t id) {
    Masses out;
    FarPtr<MOL_HDR> hdr = PC_MOL_FIND_HDR(id);
    if (!hdr) return out;
    std::vector<std::int16_t> m(static_cast<std::size_t>(hdr->natoms), -1);
    const std::int32_t given =
        PC_MOL_MASS_NUMBERS(id, m.data(), static_cast<std::int32_t>(m.size()));
    EXPECT_GE(given, 0);
    for (std::size_t k = 0; k < m.size(); ++k) {
      EXPECT_GE(m[k], 0) << "atom " << k + 1 << " left unset";
      if (m[k] > 0) out[static_cast<int>(k) + 1] = m[k];
    }
    EXPECT_EQ(given, static_cast<std::int32_t>(out.size()));
    return out;
  }

  std::unique_ptr<molwb::Transcript> transcript;
  std::unique_ptr<molwb::HostCore> core;
};

FarPtr<ATOM_REC> atom(std::int16_t id, std::int16_t k) {
  return PC_FIND_ATOM(id, k);
}

void delete_atom(std::int16_t id, std::int16_t k) {
  ASSERT_EQ(PC_DELETE_ATOM_REC(PC_MOL_FIND_HDR(id), atom(id, k)), 1);
}

// CHDTF: atom 1 tritium, 2 the carbon, 3 fluorine, 4 deuterium, 5 hydrogen.
TEST_F(MassNumbers, EachMassNumberStaysOnItsAtomThroughAModuleRunOrGoes) {
  struct Case {
    const char* what;
    std::function<void(std::int16_t)> change;
    Masses after;
  };
  const std::vector<Case> cases = {
      {"nothing changed", [](std::int16_t) {}, {{1, 3}, {4, 2}}},
      {"every atom moved",
       [](std::int16_t id) {
         for (std::int16_t k = 1; k <= 5; ++k) atom(id, k)->x += 1.5f;
       },
       {{1, 3}, {4, 2}}},
      {"an atom appended",
       [](std::int16_t id) {
         const VEC3 p{3, 3, 3};
         ASSERT_EQ(PC_APPEND_ATOM(id, atom(id, 3)->atype, &p), 6);
       },
       {{1, 3}, {4, 2}}},
      {"an earlier atom deleted", [](std::int16_t id) { delete_atom(id, 3); }, {{1, 3}, {3, 2}}},
      {"the deuterium deleted", [](std::int16_t id) { delete_atom(id, 4); }, {{1, 3}}},
      {"the tritium made fluorine",
       [](std::int16_t id) { atom(id, 1)->atype = atom(id, 3)->atype; },
       {{4, 2}}},
      // No atom can be told by its place any more: the mass numbers go.
      {"an earlier atom deleted and every atom moved",
       [](std::int16_t id) {
         delete_atom(id, 3);
         for (std::int16_t k = 1; k <= 4; ++k) atom(id, k)->y -= 0.5f;
       },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();  // a host of its own for each case
    SetUp();
    const std::int16_t id = load("chdtf.mol");
    ASSERT_EQ(read(id), (Masses{{1, 3}, {4, 2}}));
    run([&] { c.change(id); });
    EXPECT_EQ(read(id), c.after);
  }
}

TEST_F(MassNumbers, ANewMoleculeUnderADeletedOnesIdHasNone) {
  const std::int16_t id = load("chdfcl.sdf");
  ASSERT_EQ(read(id), (Masses{{1, 2}}));
  run([&] {
    // The same atoms again, in a header that takes the deleted one's place and id.
    std::vector<ATOM_REC> atoms;
    for (std::int16_t k = 1; k <= 5; ++k) atoms.push_back(*atom(id, k));
    const std::uint32_t old_hdr = PC_MOL_FIND_HDR(id).addr;
    ASSERT_EQ(PC_MOL_DELETE(id), 1);
    const std::int16_t made = PC_MOL_CREATE();
    ASSERT_NE(made, 0);
    FarPtr<MOL_HDR> hdr = PC_MOL_FIND_HDR(made);
    EXPECT_EQ(hdr.addr, old_hdr);  // the freed block is handed out again
    hdr->id = id;
    for (const ATOM_REC& a : atoms) {
      const VEC3 p{a.x, a.y, a.z};
      ASSERT_NE(PC_APPEND_ATOM(id, a.atype, &p), 0);
    }
    EXPECT_EQ(read_in_run(id), Masses{});
  });
  EXPECT_EQ(read(id), Masses{});
  EXPECT_FALSE(mass_table(FarPtr<COMM_AREA>(core->comm_addr())));  // nothing left to keep
}

TEST_F(MassNumbers, DeletingAMoleculeDropsItsEntriesAndUndoPutsThemBack) {
  const std::int16_t a = load("chdfcl.sdf");
  const std::int16_t b = load("butanol13c.sdf");
  ASSERT_TRUE(core->snapshot());
  run([&] { ASSERT_EQ(PC_MOL_DELETE(a), 1); });
  const FarPtr<MASS_TABLE> t = mass_table(FarPtr<COMM_AREA>(core->comm_addr()));
  ASSERT_TRUE(t);
  ASSERT_EQ(t->count, 1u);
  EXPECT_EQ(mass_entry(t, 0)->mol, b);
  EXPECT_EQ(read(b), (Masses{{4, 13}}));
  ASSERT_TRUE(core->undo());
  EXPECT_EQ(read(a), (Masses{{1, 2}}));
  EXPECT_EQ(read(b), (Masses{{4, 13}}));
}

TEST_F(MassNumbers, AModuleCannotFreeTheTableNorFoolTheReaderWithAnother) {
  const std::int16_t id = load("chdfcl.sdf");
  const std::uint32_t table = mass_table(FarPtr<COMM_AREA>(core->comm_addr())).addr;
  ASSERT_NE(table, 0u);
  run([&] { EXPECT_EQ(HOST_FREE(FarAddr(table)), 0); });
  EXPECT_EQ(read(id), (Masses{{1, 2}}));
  // A module that points the communication area at a block of its own: no table the
  // host made, so none is read, and the host lets it go.
  run([&] {
    FarAddr own = HOST_ALLOC_ZERO(64, 1);
    ASSERT_TRUE(own);
    *g_comm.field<FarAddr>(kCommMassTable) = own;
    EXPECT_EQ(read_in_run(id), Masses{});
  });
  EXPECT_EQ(read(id), Masses{});
}

}  // namespace

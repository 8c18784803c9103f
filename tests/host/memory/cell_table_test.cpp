// The host's table of crystal cells against the real host core: a module hands a
// cell over (request 110) and reads it back as modules do; the host refuses records
// that are not whole or describe no cell, keeps its blocks from the modules, drops a
// cell whose molecule went (and gives none to a new molecule under its id), makes a
// cell again from the atoms' places when its molecule lost atoms, and undo puts it back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "host/core/files/load.h"
#include "host/core/host_core.h"
#include "host/core/modules/in_process.h"
#include "lib/block_chain.h"
#include "lib/cell_records.h"
#include "lib/host_requests.h"
#include "lib/molstore.h"
#include "lib/runtime.h"

namespace {

namespace fs = std::filesystem;

// Halite's cubic cell: atom k of the molecule at the fractions given.
struct Cell {
  CELL_HEAD head{};
  std::vector<CELL_OP> ops{CELL_OP{{1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0}}};
  std::vector<CELL_SITE> sites;
  std::vector<CELL_ATOM> atoms;
  explicit Cell(int natoms) {
    const double k[6] = {5.64, 5.64, 5.64, 90, 90, 90};
    std::memcpy(head.constants, k, sizeof k);
    head.sg_number = 225;
    std::snprintf(head.space_group, sizeof head.space_group, "F m -3 m");
    head.tolerance = 0.5f;
    CELL_SITE s{};
    std::memcpy(s.label, "Na1", 3);
    std::memcpy(s.type, "NA", 2);
    s.occupancy = 1;
    sites.push_back(s);
    for (int i = 0; i < natoms; ++i)
      atoms.push_back(CELL_ATOM{0.1f * static_cast<float>(i), 0.5f, 0.25f, 0, 0, {0, 0, 0}, 0});
    head.nops = static_cast<std::int16_t>(ops.size());
    head.nsites = static_cast<std::int16_t>(sites.size());
    head.natoms = static_cast<std::int16_t>(atoms.size());
  }
  std::int16_t give(std::int16_t mol) const {
    return PC_MOL_SET_CELL(mol, head, ops.data(), sites.data(), atoms.data());
  }
};

class CellTable : public ::testing::Test {
 protected:
  void SetUp() override {
    molwb::HostOptions opts;
    opts.memory_bytes = 4u << 20;
    opts.data_dir = (fs::path(MOLWB_SOURCE_DIR) / "data").string();
    transcript = std::make_unique<molwb::Transcript>(nullptr, false);
    core = std::make_unique<molwb::HostCore>(opts, *transcript);
    const molwb::LoadedMolecules r = molwb::host_load(
        *core, (fs::path(MOLWB_SOURCE_DIR) / "data/fragments/BENZENE.FRG").string(), 0);
    ASSERT_EQ(r.ids.size(), 1u);
    mol = static_cast<std::int16_t>(r.ids[0]);
  }
  void TearDown() override {
    core.reset();
    g_comm = {};
  }

  // A module run inside the test process: the host mends its tables when it ends.
  void run(const std::function<void()>& module) {
    molwb::InProcessHost link(*core);
    ASSERT_TRUE(link.linked());
    utl_error_reset();
    ASSERT_EQ(PC_GET_COMM_PTR(nullptr), 1);
    module();
  }
  // The cell as a module reads it, copied out; natoms -1 for none.
  struct Read {
    CELL_HEAD head{};
    std::vector<CELL_ATOM> atoms;
  };
  Read read(std::int16_t id) {
    Read out;
    out.head.natoms = -1;
    run([&] {
      const FarPtr<CELL_HEAD> r = PC_MOL_CELL(id);
      if (!r) return;
      out.head = *r;
      for (std::int32_t i = 0; i < out.head.natoms; ++i) out.atoms.push_back(*cell_atom(r, i));
    });
    return out;
  }

  std::unique_ptr<molwb::Transcript> transcript;
  std::unique_ptr<molwb::HostCore> core;
  std::int16_t mol = 0;
};

TEST_F(CellTable, AModuleHandsACellOverAndReadsItBack) {
  run([&] { EXPECT_EQ(Cell(6).give(mol), 1); });
  const Read r = read(mol);
  ASSERT_EQ(r.head.natoms, 6);
  EXPECT_EQ(r.head.sg_number, 225);
  EXPECT_STREQ(r.head.space_group, "F m -3 m");
  EXPECT_EQ(r.head.mol, mol);
  ASSERT_EQ(r.atoms.size(), 6u);
  EXPECT_FLOAT_EQ(r.atoms[3].fx, 0.3f);
  // A second cell replaces the first.
  run([&] {
    Cell c(2);
    c.head.sg_number = 1;
    EXPECT_EQ(c.give(mol), 1);
  });
  EXPECT_EQ(read(mol).head.natoms, 2);
  EXPECT_EQ(read(mol).head.sg_number, 1);
}

TEST_F(CellTable, RecordsThatAreNotWholeOrSpanNoCellAreRefused) {
  run([&] {
    EXPECT_EQ(Cell(6).give(99), 0);    // no such molecule
    EXPECT_EQ(Cell(13).give(mol), 0);  // more atoms than benzene's 12
    Cell flat(6);
    const double k[6] = {5, 5, 5, 90, 90, 180};  // no volume
    std::memcpy(flat.head.constants, k, sizeof k);
    EXPECT_EQ(flat.give(mol), 0);
    Cell nan(6);
    const double n[6] = {NAN, 5, 5, 90, 90, 90};
    std::memcpy(nan.head.constants, n, sizeof n);
    EXPECT_EQ(nan.give(mol), 0);
    // A length other than its counts say, and a record outside host memory.
    const Cell c(6);
    const std::uint64_t bytes = cell_record_bytes(1, 1, 6);
    FarAddr block = HOST_ALLOC_ZERO(static_cast<std::int16_t>(bytes), 1);
    std::uint8_t* p = block.bytes(static_cast<std::uint32_t>(bytes));
    ASSERT_NE(p, nullptr);
    std::memcpy(p, &c.head, sizeof c.head);
    std::memcpy(p, "CELL", 4);
    EXPECT_EQ(HOST_SET_CELL(mol, block, static_cast<std::uint32_t>(bytes - 4)), -1);
    EXPECT_EQ(HOST_SET_CELL(mol, FarAddr(0xFFFFFF00u), static_cast<std::uint32_t>(bytes)), -1);
    std::memcpy(p, "CELX", 4);
    EXPECT_EQ(HOST_SET_CELL(mol, block, static_cast<std::uint32_t>(bytes)), -1);
    HOST_FREE(block);
  });
  EXPECT_EQ(read(mol).head.natoms, -1);
}

TEST_F(CellTable, AModuleCannotFreeTheHostsBlocks) {
  run([&] { ASSERT_EQ(Cell(6).give(mol), 1); });
  run([&] {
    const FarPtr<CELL_HEAD> r = PC_MOL_CELL(mol);
    ASSERT_TRUE(r);
    const FarAddr table = *g_comm.field<FarAddr>(kCommCellTable);
    EXPECT_EQ(HOST_FREE(FarAddr(r.addr)), 0);
    EXPECT_EQ(HOST_FREE(table), 0);
  });
  EXPECT_EQ(read(mol).head.natoms, 6);
}

TEST_F(CellTable, GoesWithItsMoleculeNotToTheNextUnderItsIdAndUndoPutsItBack) {
  run([&] { ASSERT_EQ(Cell(6).give(mol), 1); });
  ASSERT_TRUE(core->snapshot());
  run([&] {
    // The same atoms again, in a new molecule that takes the deleted one's id; and, as
    // if it had taken the deleted one's header block too, in a zero-filled stamp.
    std::vector<ATOM_REC> atoms;
    for (std::int16_t k = 1; k <= 12; ++k) atoms.push_back(*PC_FIND_ATOM(mol, k));
    ASSERT_EQ(PC_MOL_DELETE(mol), 1);
    FarPtr<MOL_HDR> hdr = PC_MOL_FIND_HDR(PC_MOL_CREATE());
    ASSERT_TRUE(hdr);
    hdr->id = mol;
    for (const ATOM_REC& a : atoms) {
      const VEC3 p{a.x, a.y, a.z};
      ASSERT_NE(PC_APPEND_ATOM(mol, a.atype, &p), 0);
    }
    EXPECT_FALSE(PC_MOL_CELL(mol));
  });
  EXPECT_EQ(read(mol).head.natoms, -1);
  ASSERT_TRUE(core->undo());
  EXPECT_EQ(read(mol).head.natoms, 6);
}

TEST_F(CellTable, AHeaderWithoutTheMoleculesStampHasNoCell) {
  run([&] { ASSERT_EQ(Cell(6).give(mol), 1); });
  run([&] {
    FarPtr<MOL_HDR> hdr = PC_MOL_FIND_HDR(mol);
    ASSERT_TRUE(PC_MOL_CELL(mol));
    std::memset(hdr->reserved30, 0, sizeof hdr->reserved30);  // as a new header has it
    EXPECT_FALSE(PC_MOL_CELL(mol));
  });
  EXPECT_EQ(read(mol).head.natoms, -1);
}

TEST_F(CellTable, AMoleculeThatLostAtomsKeepsItsCellFromTheirPlaces) {
  run([&] { ASSERT_EQ(Cell(6).give(mol), 1); });
  float kept[3] = {};
  run([&] {
    FarPtr<ATOM_REC> third = PC_FIND_ATOM(mol, 3);
    kept[0] = third->x, kept[1] = third->y, kept[2] = third->z;
    ASSERT_EQ(PC_DELETE_ATOM_REC(PC_MOL_FIND_HDR(mol), PC_FIND_ATOM(mol, 1)), 1);
  });
  const Read r = read(mol);
  ASSERT_EQ(r.head.natoms, 11);  // every atom left, each where it lies in the cell
  EXPECT_EQ(r.head.sg_number, 225);
  EXPECT_EQ(r.atoms[1].site, -1);
  // Atom 3 is atom 2 now: its fractions are its place over the cubic cell's edge.
  for (int k = 0; k < 3; ++k) EXPECT_NEAR((&r.atoms[1].fx)[k], kept[k] / 5.64, 1e-6);
}

}  // namespace

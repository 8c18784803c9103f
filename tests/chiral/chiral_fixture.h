// The chirality module's routines against the real host core with the bundled tables:
// a molecule of tests/fixtures/chiral read into the store as the module's molecule,
// and the priority tree workspace the scan would give it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chiral/adjacency.h"
#include "chiral/chiral.h"
#include "lib/molreader.h"
#include "lib/types.h"
#include "lib/valence.h"
#include "support/geometry_fixture.h"
#include "support/host_fixture.h"

namespace molwb::testing {

constexpr int kLonePair = -1;  // the ATOMID of a phantom: a pyramidal centre's lone pair

class ChiralFixture : public HostFixture {
 protected:
  ChiralFixture() { data_dir = MOLWB_SOURCE_DIR "/data"; }

  void SetUp() override {
    HostFixture::SetUp();
    g_chiral = CHIRAL_STATE{};
    g_chiral.atype_dummy = g_atype_dummy = PC_ATYPE_ID("~");
    g_chiral.atype_h = g_atype_h = PC_ATYPE_ID("H");
    ASSERT_NE(g_chiral.atype_dummy, 0);
    ASSERT_NE(g_chiral.atype_h, 0);
  }
  void TearDown() override {
    chiral_free_centres();
    chiral_free_adjacency(&g_adjacency);
    g_chiral = CHIRAL_STATE{};
    HostFixture::TearDown();
  }

  // Reads the fixture and makes it the module's molecule, with a fresh workspace.
  std::int16_t load(const std::string& file) {
    std::int16_t id = 0;
    {
      InDirectory in(MOLWB_SOURCE_DIR "/tests/fixtures/chiral");
      id = PC_EFILE_READ_MOL(file.c_str());
    }
    EXPECT_NE(id, 0) << file;
    CHIRAL_STATE& st = g_chiral;
    st.mol_id = id;
    st.mol_hdr = PC_MOL_FIND_HDR(id);
    st.max_nodes = static_cast<std::int16_t>(18 * st.mol_hdr->natoms);
    ws =
        HOST_ALLOC_ZERO(static_cast<std::int16_t>(st.max_nodes + 1), sizeof(CH_NODE)).as<CH_NODE>();
    EXPECT_TRUE(ws);
    // The tree search reads bonds from the scan's adjacency index.
    EXPECT_TRUE(chiral_build_adjacency(id, st.mol_hdr, &g_adjacency));
    return id;
  }

  // The substituents of the centre from the highest priority down (atom ids,
  // kLonePair for a lone pair); empty when the search finds the centre not chiral.
  std::vector<int> ranking(std::int16_t centre) {
    CHIRAL_STATE& st = g_chiral;
    st.centre_z = find_atype(PC_FIND_ATOM(st.mol_id, centre)->atype)->atomic_no;
    std::int16_t chiral = 0;
    EXPECT_EQ(CHSRCHTR(ws, centre, &chiral), 1);
    if (!chiral) return {};
    std::vector<int> order;
    for (int i = 1; i <= 4; ++i) order.push_back(ch_node(ws, st.branch[i].TREENODE)->ATOMID);
    return order;
  }

  // R or S of a centre the search finds chiral; '?' when it finds it not chiral.
  char label(std::int16_t centre) {
    if (ranking(centre).empty()) return '?';
    char l = '\0';
    EXPECT_EQ(CHASSIGN(ws, &l), 1);
    return l;
  }

  CH_TREE ws;
};

}  // namespace molwb::testing

// Atom and molecule picks and the choice of the current molecule, against the real
// host core with queued user events.
#include "lib/picking.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/core/views/dumps.h"
#include "lib/display.h"
#include "lib/host_requests.h"
#include "support/host_fixture.h"
#include "support/test_molecules.h"

namespace molwb::testing {
namespace {

class PickingTest : public HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    install_test_types();
  }
  void pick(std::int16_t seg, std::int32_t point) {
    HostEvent ev;
    ev.kind = HostEvent::Pick;
    ev.window = 1;
    ev.seg = seg;
    ev.point = point;
    link->events.push_back(ev);
  }
  // A pick that hands the picked molecule's table entry as the host's script does.
  void pick_with_entry(std::int16_t seg, std::int32_t point, std::uint32_t entry) {
    HostEvent ev;
    ev.kind = HostEvent::Pick;
    ev.window = 1;
    ev.seg = seg;
    ev.point = point;
    ev.entry = entry;
    link->events.push_back(ev);
  }
  void cancel() {
    HostEvent ev;
    ev.item = -1;
    link->events.push_back(ev);
  }
  std::int16_t shown(const std::string& name, int natoms = 2) {
    std::int16_t id = make_chain(name, natoms, 1.5f);
    EXPECT_EQ(PC_MOL_DSP(id, 1), 1);
    return id;
  }
  std::int16_t seg_of(std::int16_t id) { return PC_MOL_FIND_HDR(id)->seg; }
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (const auto& r : transcript->kept())
      if (r.value("ev", "") == "text") out.push_back(r["text"].get<std::string>());
    return out;
  }
  int count(const std::string& text) {
    int n = 0;
    for (const auto& t : texts()) n += t == text;
    return n;
  }
};

TEST_F(PickingTest, PromptsFollowTheArgument) {
  std::int16_t id = shown("M");
  const std::pair<std::int16_t, const char*> cases[] = {
      {1, "Pick first atom"},  {2, "Pick second atom"}, {3, "Pick third atom"},
      {4, "Pick fourth atom"}, {0, "Pick atom"},        {7, "Pick atom"}};
  for (const auto& [n, prompt] : cases) {
    transcript->clear_kept();
    pick(seg_of(id), 0);
    FarPtr<MOL_HDR> hdr;
    std::int16_t atom = 0, cancelled = 0;
    ASSERT_EQ(PC_ATOM_PICKED(n, &hdr, &atom, &cancelled, 0), 1);
    EXPECT_EQ(count(prompt), 1) << n;
  }
}

TEST_F(PickingTest, PicksOnNothingOrPastTheAtomsAreIgnored) {
  std::int16_t id = shown("M", 2);
  pick(0, 0);           // empty space
  pick(seg_of(id), 2);  // a point past the atoms (a twist handle)
  pick(seg_of(id), 1);
  FarPtr<MOL_HDR> hdr;
  std::int16_t atom = 0, cancelled = 0;
  ASSERT_EQ(PC_ATOM_PICKED(1, &hdr, &atom, &cancelled, 0), 1);
  EXPECT_EQ(atom, 2);
  EXPECT_EQ(cancelled, 0);
  EXPECT_EQ(hdr, PC_MOL_FIND_HDR(id));
  EXPECT_EQ(count("Pick first atom"), 3);
  EXPECT_EQ(core->messages().line(0), "");  // taken down after the pick
}

TEST_F(PickingTest, CancelLeavesTheHeaderAlone) {
  shown("M");
  cancel();
  FarPtr<MOL_HDR> hdr(4242);
  std::int16_t atom = 5, cancelled = 0;
  ASSERT_EQ(PC_ATOM_PICKED(1, &hdr, &atom, &cancelled, 9), 1);
  EXPECT_EQ(cancelled, -1);
  EXPECT_EQ(atom, 0);
  EXPECT_EQ(hdr.addr, 4242u);
}

TEST_F(PickingTest, MarkPutsAnOInTheGivenColour) {
  std::int16_t id = shown("M");
  for (std::int16_t mark : {0, 9}) {
    pick(seg_of(id), 1);
    FarPtr<MOL_HDR> hdr;
    std::int16_t atom = 0, cancelled = 0;
    ASSERT_EQ(PC_ATOM_PICKED(1, &hdr, &atom, &cancelled, mark), 1);
  }
  json labels = molwb::dump_labels(*core, PC_MOL_FIND_HDR(id).addr);
  ASSERT_EQ(labels["markers"].size(), 1u);  // none for mark 0
  EXPECT_EQ(labels["markers"][0]["point"], 1);
  EXPECT_EQ(labels["markers"][0]["char"], "o");
  EXPECT_EQ(labels["markers"][0]["color"], 9);
  // Request 72 takes the marks off again.
  EXPECT_EQ(HOST_UNMARK_SEG(seg_of(id)), 0);
  EXPECT_TRUE(molwb::dump_labels(*core, PC_MOL_FIND_HDR(id).addr)["markers"].empty());
}

TEST_F(PickingTest, ASegmentWithoutMoleculeFailsWithTheLookupError) {
  shown("M");
  std::int16_t stray = HOST_NEW_SEG();
  HOST_SEG_DRAW(stray);
  pick(stray, 0);
  FarPtr<MOL_HDR> hdr;
  std::int16_t atom = 0, cancelled = 0;
  EXPECT_EQ(PC_ATOM_PICKED(1, &hdr, &atom, &cancelled, 0), 0);
  EXPECT_EQ(count("MOLECULE NOT FOUND"), 1);
  ASSERT_TRUE(UTL_ERROR_PENDING());
  EXPECT_EQ(std::string(utl_error_trace_name(utl_error_trace_count() - 1)), "PC_ATOM_PICKED");
}

TEST_F(PickingTest, MoleculePickReturnsTheIdOrMinusOneAndTakesTheMenuDown) {
  std::int16_t id = shown("M");
  pick(0, 0);  // nothing: it waits again
  pick(seg_of(id), 1);
  EXPECT_EQ(PC_MOL_PICKED("Pick one"), id);
  EXPECT_EQ(count("Pick one"), 1);
  EXPECT_EQ(core->menus().shown(), nullptr);
  cancel();
  EXPECT_EQ(PC_MOL_PICKED("Pick one"), -1);
  EXPECT_EQ(core->menus().shown(), nullptr);
}

TEST_F(PickingTest, MoleculePickWithoutMoleculesReturnsAtOnce) {
  EXPECT_EQ(PC_MOL_PICKED("Pick one"), 0);
  EXPECT_EQ(count("Pick one"), 0);
}

TEST_F(PickingTest, MoleculePickOfAStraySegmentIsCheckpoint2) {
  shown("M");
  std::int16_t stray = HOST_NEW_SEG();
  HOST_SEG_DRAW(stray);
  pick(stray, 0);
  EXPECT_EQ(PC_MOL_PICKED("Pick one"), 0);
  EXPECT_EQ(take_reports(),
            std::vector<std::string>{"*** ERROR IN MOLECULE PICK -- CHECKPOINT 2 ***"});
  EXPECT_EQ(core->menus().shown(), nullptr);
}

// The entry handed with a pick is taken only when it leads to the picked segment's
// molecule: a wrong or stale one gives the molecule a walk of the table finds, never
// another molecule, and leaves later lookups by id right.
TEST_F(PickingTest, TheEntryHandedWithAPickIsCheckedBeforeUse) {
  const std::int16_t a = shown("A", 2), b = shown("B", 3), c = shown("C", 4);
  const std::int16_t gone = shown("GONE", 2);
  const std::uint32_t gone_entry = PC_FIND_MOLPTR(gone).addr;
  ASSERT_EQ(PC_MOL_DELETE(gone), 1);
  const std::int16_t stray = HOST_NEW_SEG();
  HOST_SEG_DRAW(stray);
  const std::uint32_t b_hdr = PC_MOL_FIND_HDR(b).addr;
  const std::uint32_t b_entry = PC_FIND_MOLPTR(b).addr;
  const std::uint32_t a_entry = PC_FIND_MOLPTR(a).addr;
  const std::uint32_t c_entry = PC_FIND_MOLPTR(c).addr;
  struct Case {
    const char* what;
    std::int16_t seg;
    std::uint32_t entry;
    std::int16_t want;  // 0: no molecule
  };
  const Case cases[] = {
      {"the picked molecule's entry", seg_of(b), b_entry, b},
      {"no entry", seg_of(b), 0, b},
      {"another molecule's entry", seg_of(b), a_entry, b},
      {"a deleted molecule's entry", seg_of(b), gone_entry, b},
      {"the header, not its entry", seg_of(b), b_hdr, b},
      {"past host memory", seg_of(b), 0xFFFFFFF0u, b},
      {"a segment of no molecule", stray, c_entry, 0},
  };
  for (const Case& k : cases) {
    molstore_forget_lookups();
    pick_with_entry(k.seg, 1, k.entry);
    FarPtr<MOL_HDR> hdr;
    std::int16_t atom = 0, cancelled = 0;
    const std::int16_t got = PC_ATOM_PICKED(1, &hdr, &atom, &cancelled, 0);
    if (k.want == 0) {
      EXPECT_EQ(got, 0) << k.what;
      UTL_ERROR_CLEAR();
      continue;
    }
    ASSERT_EQ(got, 1) << k.what;
    EXPECT_EQ(hdr->id, k.want) << k.what;
    EXPECT_EQ(atom, 2) << k.what;
    molstore_forget_lookups();
    pick_with_entry(k.seg, 1, k.entry);
    EXPECT_EQ(PC_MOL_PICKED("Pick one"), k.want) << k.what;
    // Each molecule is still found by its id after the pick.
    for (std::int16_t id : {a, b, c}) EXPECT_EQ(PC_MOL_FIND_HDR(id)->id, id) << k.what;
    EXPECT_EQ(PC_FIND_MOLPTR(b).addr, b_entry) << k.what;
  }
}

TEST_F(PickingTest, CurrentMoleculeIsTheOnlyOneInTheMainWindow) {
  std::int16_t a = shown("A");
  std::int16_t b = make_chain("B", 2, 1.0f);  // not shown
  comm().cur_mol = b;
  EXPECT_EQ(SET_CUR_MOL("Which"), a);
  EXPECT_EQ(comm().cur_mol, a);
  EXPECT_EQ(count("Which"), 0);
}

TEST_F(PickingTest, CurrentMoleculeIsAskedForWhenTwoOrNoneAreShown) {
  std::int16_t a = shown("A");
  std::int16_t b = shown("B");
  pick(seg_of(b), 0);
  EXPECT_EQ(SET_CUR_MOL("Which"), b);
  EXPECT_EQ(comm().cur_mol, b);
  EXPECT_EQ(count("Which"), 1);

  comm().cur_mol = a;
  cancel();
  EXPECT_EQ(SET_CUR_MOL("Which"), -1);
  EXPECT_EQ(comm().cur_mol, a);
  EXPECT_FALSE(UTL_ERROR_PENDING());

  PC_MOL_FIND_HDR(a)->dsp_mode = 0;
  PC_MOL_FIND_HDR(b)->dsp_mode = 2;
  transcript->clear_kept();
  pick(seg_of(a), 0);
  EXPECT_EQ(SET_CUR_MOL("Which"), a);
  EXPECT_EQ(count("Which"), 1);
}

TEST_F(PickingTest, CurrentMoleculeWithoutAMoleculeTableIsAnError) {
  EXPECT_EQ(SET_CUR_MOL("Which"), -1);
  EXPECT_EQ(UTL_ERROR_CODE(), ERR_NO_MOLTABLE);
}

}  // namespace
}  // namespace molwb::testing

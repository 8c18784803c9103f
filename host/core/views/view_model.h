// The view model: what the front ends show of the shared state, read once into plain
// records (the communication area, the molecules, the message area and windows, the
// shown menu, the configuration and the profile). The transcript's dumps (dumps.h) and
// the web page's state (host/web/page_state.h) are written from it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/core/ui/message_area.h"
#include "host/core/ui/profile.h"
#include "host/core/views/mol_view.h"
#include "host/core/views/transcript.h"

namespace molwb {

class HostCore;

struct CommView {
  std::uint32_t mol_table = 0, atom_types = 0, geom_types = 0;
  std::int16_t cur_mol = 0, n_atom_types = 0, nmols = 0, n_geom_types = 0;
  std::uint32_t build_state = 0, bond_table = 0, label_table = 0;
  std::int16_t n_fragments = 0;
  std::uint32_t fragment_names = 0;
  std::int16_t n_groups = 0;
  std::uint32_t group_names = 0;
};

struct ScreenView {
  MessageArea::Lines lines;
  std::vector<std::string> reports;
  std::vector<std::int16_t> main, small;  // the segments each window shows
  std::int16_t cur_seg = 0;
  std::vector<json> segments;  // every segment's record (with kViewSegments)
};

struct MenuView {
  std::int16_t handle = 0;  // 0: no menu shown
  struct Item {
    std::string text;
    std::int16_t color = 0;
    std::optional<std::string> help;  // as the item's record in host memory names it
  };
  std::vector<Item> items;
};

// The parts a view model is read with.
enum ViewPart : unsigned {
  kViewComm = 1,
  kViewMols = 2,      // the table's molecules, without their atoms
  kViewScreen = 4,    // message area, report log, windows
  kViewSegments = 8,  // every segment's record, for the screen record
  kViewMenu = 16,
  kViewDrawings = 32,  // what the windows draw, main window first
  kViewConfig = 64,
  kViewMolTypes = 128,  // with kViewMols: each molecule's atom and bond types
  kViewProfile = 256,
  kViewPage = kViewMols | kViewMolTypes | kViewScreen | kViewMenu | kViewDrawings | kViewConfig |
              kViewProfile,
};

struct ViewModel {
  CommView comm;
  std::vector<MolView> mols;
  ScreenView screen;
  MenuView menu;
  std::vector<json> drawings;
  std::string frag_path, mol_path;
  ProfileView profile;
};

// The parts of the shared state a ViewPart names.
ViewModel read_view_model(const HostCore& core, unsigned parts);
// The molecule whose header is at hdr_addr (found false when there is none).
MolView read_mol_view(const HostCore& core, std::uint32_t hdr_addr, bool with_atoms);

}  // namespace molwb

// What the front ends show of the shared state, read once into a view model (plain
// records of the communication area, the molecules, the message area and windows, the
// shown menu and the configuration) and written from it: the transcript's dump records
// (`dump mols`, `dump mol`, `dump screen`, `dump menu`, `dump comm`, `dump profile`) and the state
// JSON the web page reads. A window's drawings and a molecule's labels come as the display code
// writes them (displays.cpp).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/ui/message_area.h"
#include "host/core/views/transcript.h"

namespace molwb {

struct CommView {
  std::uint32_t mol_table = 0, atom_types = 0, geom_types = 0;
  std::int16_t cur_mol = 0, n_atom_types = 0, nmols = 0, n_geom_types = 0;
  std::uint32_t build_state = 0, bond_table = 0, label_table = 0;
  std::int16_t n_fragments = 0;
  std::uint32_t fragment_names = 0;
  std::int16_t n_groups = 0;
  std::uint32_t group_names = 0;
};

struct AtomView {
  int id = 0;
  std::string type;  // the atom type's name, empty when the type is unknown
  std::int16_t atype = 0;
  float x = 0, y = 0, z = 0;
  std::uint8_t color = 0;
  std::optional<std::array<std::int16_t, 3>> dsp;  // its point of the molecule's segment
};

struct BondView {
  int id = 0;
  std::int16_t a1 = 0, a2 = 0, type = 0;
};

struct MolView {
  bool found = false;  // false: no molecule at that address
  std::int16_t id = 0;
  std::string name;
  std::int16_t natoms = 0, nbonds = 0, seg = 0, dsp_mode = 0;
  bool with_atoms = false;
  std::vector<AtomView> atoms;
  std::vector<BondView> bonds;
  // With kViewMolTypes: each atom's type name and each bond's type code, in record order
  // (the page colours and orders what it draws by them, whatever labels are shown).
  bool with_types = false;
  std::vector<std::string> atom_types;
  std::vector<std::int16_t> bond_types;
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
    std::string help;  // as the item's record in host memory names it
  };
  std::vector<Item> items;
};

// The profile a module handed the host (request 97): a title, the axis names and the
// (x, y) points; no points when none is set.
struct ProfileView {
  std::string title, x_label, y_label;
  std::vector<std::array<float, 2>> points;
  bool operator==(const ProfileView&) const = default;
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

// The transcript's records.
json comm_record(const CommView& c);
json mol_record(const MolView& m);
json mols_record(const std::vector<MolView>& mols);
json screen_record(const ScreenView& s);
json menu_record(const MenuView& m);
// {"ev": "profile", "title", "x_label", "y_label", "points": [[x, y], ...]}
json profile_record(const ProfileView& p);

// What the web front end adds to the page's state: its version, the running module
// (null when none), its log of recent records, the unit cells of the crystals
// ({"ID": [a, b, c, alpha, beta, gamma]}), the version at which the segments and
// molecules last changed, and whether they were left out as the page has them.
struct PageFrame {
  std::uint64_t version = 0;
  json module;
  json log = json::array();
  json cells = json::object();
  std::uint64_t segments_version = 0;
  bool segments_unchanged = false;
  // Where each crystal's first atom was drawn when it was made ({"ID": [x, y, z]},
  // display units): the page moves the cell as that point moves.
  json cell_anchors = json::object();
  // Where each crystal's cell goes now ({"ID": [R row-major, t]}: a point p of the
  // frame the crystal was made in is at R p + t, display units), or null where the
  // crystal changed too much to have one; a crystal not named goes by its anchor.
  json cell_places = json::object();
  // The space group and title of each crystal with a cell the host keeps ({"ID":
  // {"space_group", "number", "title"}}).
  json cell_labels = json::object();
};
// The reports the page gets at most (the latest ones).
constexpr std::size_t kPageReports = 200;
// The state JSON of the web page, from a view model read with kViewPage.
std::string page_state(const ViewModel& view, const PageFrame& frame);
// The drawings and molecules of a page state, its members "segments" and "mols", as
// text: most of a state's bytes, and what changes least often.
std::string page_drawings(const ViewModel& view);
// The members page_drawings gives for a state without drawings or molecules.
inline constexpr std::string_view kNoPageDrawings = R"("segments":[],"mols":[])";
// The state of a frame with its drawings and molecules written by page_drawings.
std::string page_state(const ViewModel& view, const PageFrame& frame, std::string_view drawings);

}  // namespace molwb

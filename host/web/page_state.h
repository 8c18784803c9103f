// The state JSON the web page reads (GET /api/state), written from the host core's view
// model and what the web front end adds to it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/core/views/view_model.h"

namespace molwb {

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
  // The steps undo would take back and redo do again ({"undo": NAME, "redo": NAME}; a
  // module's program name or "load FILE"), null where there is none.
  json history = json::object();
  // The space group and title of each crystal with a cell the host keeps ({"ID":
  // {"space_group", "number", "title", "atoms"}}).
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

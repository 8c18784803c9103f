// The transcript's dump records of the shared state (`dump mols`, `dump mol`, `dump
// screen`, `dump menu`, `dump comm`, `dump profile`, `dump labels`), written from the
// view model, and the drawing of a segment as a window shows it.
#pragma once

#include <cstdint>
#include <vector>

#include "host/core/views/view_model.h"

namespace molwb {

struct Segment;

// The records of the view model's parts.
json comm_record(const CommView& c);
json mol_record(const MolView& m);
json mols_record(const std::vector<MolView>& mols);
json screen_record(const ScreenView& s);
json menu_record(const MenuView& m);
// {"ev": "profile", "title", "x_label", "y_label", "points": [[x, y], ...]}
json profile_record(const ProfileView& p);

// The records as the host holds them now.
json dump_comm(const HostCore& core);
json dump_mol(const HostCore& core, std::uint32_t hdr_addr, bool with_atoms);
json dump_mols(const HostCore& core);
json dump_screen(const HostCore& core);
json dump_menu(const HostCore& core);
json dump_profile(const HostCore& core);
// The labels and markers of the molecule's segment.
json dump_labels(const HostCore& core, std::uint32_t hdr_addr);
// A segment's record in the screen dump: its window, list counts and translation.
json dump_segment(const Segment& seg);
// Everything a window draws of segment n: its view (rotation terms as reals,
// translation in display units), points, vector entries, labels and markers.
json dump_drawing(const HostCore& core, std::int16_t n);

}  // namespace molwb

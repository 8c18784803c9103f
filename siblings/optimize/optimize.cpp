// Minimisation of the main molecule, with the display following each round, so a
// stop by the user between two requests leaves the molecule at the last round shown.
#include "siblings/optimize/optimize.h"

#include <cstdio>

#include "lib/display.h"
#include "lib/display_records.h"
#include "lib/host_requests.h"
#include "lib/runtime.h"
#include "siblings/common/sibling.h"
#include "siblings/optimize/forcefield.h"

namespace optimize {

namespace {

constexpr int kMaxSteps = 20000;
constexpr int kStepsPerRound = 25;
// Converged: a root-mean-square gradient of 1e-4 kcal/mol/A leaves the energy within
// well under 0.001 kcal/mol of the minimum.
constexpr double kRmsGradient = 1e-4;
constexpr double kNudge = 0.02;

// Moves the display points of the molecule onto its atoms.
void follow_display(std::int16_t mol) {
  FarPtr<MOL_HDR> hdr = PC_MOL_FIND_HDR(mol);
  if (!hdr || hdr->seg == 0) return;
  FarAddr display = HOST_SEG_DRAW(hdr->seg);
  if (!display) return;
  const std::int16_t n = hdr->natoms;
  for (int k = 1; k <= n; ++k) {  // int: a 16-bit counter never gets past 32767
    FarPtr<ATOM_REC> a = PC_FIND_ATOM(mol, static_cast<std::int16_t>(k));
    DSP_REC* p = HOST_POINT(display, k - 1).as<DSP_REC>().get();
    if (!a || !p) break;
    p->dsp_x = dsp_coord(a->x);
    p->dsp_y = dsp_coord(a->y);
    p->dsp_z = dsp_coord(a->z);
  }
  if (UTL_ERROR_PENDING()) UTL_ERROR_CLEAR();
}

}  // namespace

Outcome minimise(std::int16_t mol, const std::function<void(int, double)>& progress, int field) {
  Outcome out;
  ForceField ff(mol, field < 0 ? session_field() : field);
  if (!ff.ok()) {
    out.refusal = "Sorry, no force field has parameters for this molecule";
    return out;
  }
  out.field = ff.name();
  // Refused before anything moves.
  if (const std::string why = ff.unfit(); !why.empty()) {
    out.refusal = "Sorry, " + why;
    return out;
  }
  ff.nudge(kNudge);
  if (!ff.minimise(kMaxSteps, kRmsGradient, kStepsPerRound, progress)) {
    out.refusal = std::string("Sorry, ") + ff.name() + " lost a finite energy on the way";
    return out;
  }
  ff.write_back();
  out.ok = true;
  out.steps = ff.steps();
  out.energy = ff.energy();
  return out;
}

int run() {
  siblings::Context ctx;
  if (int status = 0; !siblings::start_on_main(ctx, &status)) return status;
  if (too_large(ctx.main_mol)) {
    siblings::notice(kTooLarge);
    return 0;
  }
  char text[80];
  siblings::show_line(1, "Optimizing the molecule in the main window");
  const std::int16_t mol = ctx.main_mol;
  const Outcome o = minimise(mol, [&](int step, double energy) {
    follow_display(mol);
    HOST_REDRAW();
    std::snprintf(text, sizeof text, "STEP %5d  ENERGY %12.4f KCAL/MOL", step, energy);
    HOST_TEXT(MSG_X, MSG_Y[2], text);
  });
  if (!o.ok) {
    // The display follows the atoms, which are back where they were.
    follow_display(mol);
    HOST_REDRAW();
    UTL_MSG_CLEAR(1);
    siblings::notice(o.refusal.c_str());
    return 0;
  }
  ctx.main_seg = siblings::redisplay(mol);
  siblings::save_main(ctx);
  UTL_MSG_CLEAR(1);
  std::snprintf(text, sizeof text, "%s: %d STEPS, ENERGY %.4f KCAL/MOL", o.field, o.steps,
                o.energy);
  siblings::show_line(2, text);
  return siblings::exit_status("OPTIMIZE");
}

}  // namespace optimize

// Picking and prompts: waiting for the user to point at an atom or a molecule in the
// host's windows, and choosing the molecule a command works on. Every routine shows
// its prompt on message line 1 and waits in host request 10 for picks and menu choices.
#pragma once

#include <cstdint>

#include "lib/molstore.h"

// The event mask of the pick routines: picks and menu choices.
constexpr std::int16_t kPickMask = 12;

// Waits for the pick of an atom, prompting "Pick first atom" ... "Pick fourth atom" for
// n = 1..4 and "Pick atom" otherwise; mark nonzero puts an "o" of that colour on it.
// 1 when an atom was picked (hdr, atom) or the user cancelled (cancel -1, atom 0);
// 0 on failure.
std::int16_t PC_ATOM_PICKED(std::int16_t n, FarPtr<MOL_HDR>* hdr, std::int16_t* atom,
                            std::int16_t* cancel, std::int16_t mark);
// Waits for the pick of a molecule: its id, -1 when the user cancelled, 0 when there
// is no molecule or on failure.
std::int16_t PC_MOL_PICKED(const char* prompt);
// The molecule a command works on: the only one in the main window, else the one the
// user picks; it becomes `cur_mol`. Its id, -1 on cancel or failure, 0 when none.
std::int16_t SET_CUR_MOL(const char* prompt);

// The small molecule commands, each a module's whole run: the library molwb_commands
// holds them, and each program (commands/main.cpp) is one of them. Exit status 0 on
// every path.
#pragma once

// Deletes the molecules the user picks, with their displays.
int delmol_main();
// Moves the picked molecule so that its centre lies at the origin.
int ctrmol_main();
// Moves each picked atom's molecule so that the atom lies at the origin.
int ctratom_main();
// Changes elements, formal charges and bond orders of a picked molecule in place.
int edit_main();

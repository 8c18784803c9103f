// Our DOS: the drive, directory and file-search services that the path routines are
// written against, carried out on the host's file system. Drives A to H are host
// directories; each drive keeps its own current directory, as DOS does, and the
// current directory of the current drive is also the process's working directory, so
// that files opened by relative name are found where the search found them.
//
// Drive mapping: the environment variable MOLWB_DRIVES, set by the host for its
// modules, holds entries LETTER=DIRECTORY separated by ';', for example
// "C=/;D=/srv/molecules". Letters other than A to H and directories that do not
// exist are ignored; without the variable C: is the root "/" and no other drive is
// mapped. The mapping is read on first use (or by dos_reset).
//
// Paths: '\' and '/' both separate components; "X:" in front names a drive; a leading
// separator starts at the drive's root, otherwise at its current directory; "." and
// ".." work as in DOS (".." never leaves the drive's root). A component is matched
// exactly when such an entry exists, otherwise case-insensitively (the first such
// entry in name order). Reported directories keep the host's own spelling.
//
// File search: regular files of a directory whose names fit 8.3 (a base name of 1 to
// 8 characters that DOS allows, optionally a dot and an extension of up to 3), upper
// cased, in name order (name part, then extension); names that differ only by case
// are listed once. Patterns are FCB names where '?' matches any character, including
// the padding blank; the comparison ignores case.
//
// Start-up: the current drive is the mapped drive whose directory holds the working
// directory (the deepest such mapping), with the rest of the working directory as its
// current directory; when no drive holds it, the lowest mapped drive at its root.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

// Room for the longest host path, NUL included: the size of every module path buffer.
constexpr std::size_t kDosPathMax = PATH_MAX;

constexpr int kDosDrives = 8;  // A to H

// DOS error codes returned by the services.
constexpr std::int16_t DOS_ERR_PATH_NOT_FOUND = 3;
constexpr std::int16_t DOS_ERR_ACCESS_DENIED = 5;
constexpr std::int16_t DOS_ERR_INVALID_DRIVE = 15;
constexpr std::int16_t DOS_ERR_BUFFER_OVERFLOW = 111;

// An unopened file control block: drive (0 the default drive, 1 = A) and the name
// blank-padded to 8 + 3 characters without the dot.
struct DosFcb {
  std::uint8_t drive = 0;
  char name[11] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
};

// The search area (DOS's disk transfer area): the entry found last and what the
// search still has to deliver.
struct DosFindArea {
  DosFcb found;
  std::vector<DosFcb> pending;
  std::size_t next = 0;
};

// Reads the drive mapping again (from MOLWB_DRIVES, or mapping when not null) and takes
// the current drive and directory from the working directory.
void dos_reset(const char* mapping = nullptr);

// Function 19h: the current drive, 0 = A.
int dos_get_drive();
// Function 0Eh: makes drive (0 = A) current when it is mapped; the number of drives.
int dos_select_drive(int drive);
// Function 47h: the current directory of drive (0 the current one, 1 = A) without
// drive and leading backslash, components joined by '\'; 0, or a DOS error code
// (DOS_ERR_BUFFER_OVERFLOW when it does not fit into size bytes; buf then holds "").
int dos_get_dir(int drive, char* buf, std::size_t size);
// Function 3Bh: makes path the current directory of its drive (the current drive
// without a drive prefix); 0, or a DOS error code with nothing changed.
int dos_change_dir(const char* path);
// Functions 11h and 12h: the first and next regular file of the current directory of
// the FCB's drive whose 8.3 name matches; 0 with the name in area->found, 0xFF when
// there is no (further) match.
int dos_find_first(const DosFcb& pattern, DosFindArea* area);
int dos_find_next(DosFindArea* area);

// The host path of a DOS path (a file or a directory; components matched as above; a
// last component that does not exist is kept as given; "NAME." also finds "NAME") in
// out (size bytes). 0, or a DOS error code.
int dos_host_path(const char* dos_path, char* out, std::size_t size);
// std::fopen of a DOS path, for the module's file readers: nullptr when the path
// cannot be resolved or opened.
std::FILE* dos_fopen(const char* dos_path, const char* mode);

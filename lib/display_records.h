// Records of display segments and menus in host memory. The host builds them; modules
// read and change the fields named here directly (an atom's display coordinates, a
// segment's view transform, a menu item's help file name).
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/far_ptr.h"

using molwb::FarAddr;
using molwb::FarPtr;

// One point of a segment, in display units (1/400 angstrom).
struct __attribute__((packed)) DSP_REC {
  std::int16_t dsp_x, dsp_y, dsp_z;
  std::uint8_t host[16];
};
static_assert(sizeof(DSP_REC) == 22);

constexpr int kPointsPerBlock = 50;

struct __attribute__((packed)) DSP_BLOCK {
  FarPtr<DSP_BLOCK> next;
  DSP_REC point[kPointsPerBlock];
};
static_assert(sizeof(DSP_BLOCK) == 1104 && offsetof(DSP_BLOCK, point) == 4);

// 24 words: 9 rotation terms (32-bit, high word first, 30 fraction bits), then 3
// translation words in display units, then 3 unused words.
struct __attribute__((packed)) VIEW_XFORM {
  std::int16_t word[24];
};
static_assert(sizeof(VIEW_XFORM) == 48);

// Rotation term k (row-major, 0..8) of a view: 32 bits with 30 fraction bits, the high
// word first and the low word unsigned. Host and modules read the words alike.
inline double view_term(const VIEW_XFORM& v, int k) {
  const auto hi = static_cast<std::uint32_t>(static_cast<std::uint16_t>(v.word[2 * k]));
  const auto lo = static_cast<std::uint32_t>(static_cast<std::uint16_t>(v.word[2 * k + 1]));
  return static_cast<std::int32_t>((hi << 16) | lo) / 1073741824.0;
}

// One half of a bond (request 28): the code byte (line style in bits 0-1, colour x 4
// in bits 2-5, 0x40 the half at the first atom, 0x80 the half at the second), then
// the point it is drawn from. Entries are 6 bytes apart; a block holds an even
// number, so both halves of a bond always lie in one block, 6 bytes apart.
struct __attribute__((packed)) VEC_ENTRY {
  std::uint8_t code;
  std::uint8_t host1;
  std::int32_t point;
};
static_assert(sizeof(VEC_ENTRY) == 6 && offsetof(VEC_ENTRY, point) == 2);

constexpr int kVectorsPerBlock = 100;
static_assert(kVectorsPerBlock % 2 == 0);

struct __attribute__((packed)) VEC_BLOCK {
  FarPtr<VEC_BLOCK> next;
  VEC_ENTRY entry[kVectorsPerBlock];
};
static_assert(sizeof(VEC_BLOCK) == 604 && offsetof(VEC_BLOCK, entry) == 4);

constexpr std::uint8_t kVecFirstHalf = 0x40;
constexpr std::uint8_t kVecSecondHalf = 0x80;

// A label at a point (requests 30 and 31). Modules may change the text's characters
// and the colour, or point text at a block of their own after freeing the old one.
struct __attribute__((packed)) LABEL_REC {
  FarPtr<char> text;
  std::uint8_t color;
  std::uint8_t host5;
  std::int32_t point;
  std::uint8_t host10[2];
};
static_assert(sizeof(LABEL_REC) == 12);
static_assert(offsetof(LABEL_REC, color) == 4 && offsetof(LABEL_REC, point) == 6);

constexpr int kLabelsPerBlock = 50;

struct __attribute__((packed)) LABEL_BLOCK {
  FarPtr<LABEL_BLOCK> next;
  LABEL_REC label[kLabelsPerBlock];
};
static_assert(sizeof(LABEL_BLOCK) == 604 && offsetof(LABEL_BLOCK, label) == 4);

// A one-character marker at a point (request 33): pick marks and the twist handle.
struct __attribute__((packed)) MARKER_REC {
  std::int32_t point;
  std::uint8_t color;
  std::uint8_t character;
  std::uint8_t host6[2];
};
static_assert(sizeof(MARKER_REC) == 8 && offsetof(MARKER_REC, character) == 5);

constexpr int kMarkersPerBlock = 50;

struct __attribute__((packed)) MARKER_BLOCK {
  FarPtr<MARKER_BLOCK> next;
  MARKER_REC marker[kMarkersPerBlock];
};
static_assert(sizeof(MARKER_BLOCK) == 404 && offsetof(MARKER_BLOCK, marker) == 4);

// The host's record of a segment (request 21), which also serves as its handle.
// Modules use the number, the view and the first display block; the rest is the
// host's own bookkeeping, kept here so that every list lives in host memory.
struct __attribute__((packed)) SEG_RECORD {
  std::int32_t npoints;
  std::int16_t number;
  std::int16_t window;  // 0 not shown, 1 main, 2 small
  std::int32_t nvectors;
  std::int32_t nlabels;
  std::int32_t nmarkers;
  VIEW_XFORM view;
  FarPtr<VEC_BLOCK> vectors;
  FarPtr<LABEL_BLOCK> labels;
  FarPtr<MARKER_BLOCK> markers;
  std::uint8_t host80[4];
  FarPtr<DSP_BLOCK> points;
};
static_assert(sizeof(SEG_RECORD) == 88);
static_assert(offsetof(SEG_RECORD, number) == 4 && offsetof(SEG_RECORD, view) == 20);
static_assert(offsetof(SEG_RECORD, points) == 84);

// The label table (COMM_AREA label_table): a count at byte 4 and the entries at byte
// 8; an entry is 12 bytes with its text at byte 2.
struct __attribute__((packed)) LABEL_ENTRY {
  std::uint8_t host0[2];
  FarPtr<char> text;
  std::uint8_t host6[6];
};
static_assert(sizeof(LABEL_ENTRY) == 12 && offsetof(LABEL_ENTRY, text) == 2);

struct __attribute__((packed)) LABEL_TABLE {
  std::uint8_t host0[4];
  std::int16_t count;
  std::uint8_t host6[2];
  FarPtr<LABEL_ENTRY> entries;
};
static_assert(sizeof(LABEL_TABLE) == 12);
static_assert(offsetof(LABEL_TABLE, count) == 4 && offsetof(LABEL_TABLE, entries) == 8);

// Menus (requests 95 and 96).
struct MENU_BLOCK;

struct __attribute__((packed)) MENU_ITEM {
  FarPtr<char> text;  // null for a blank cell
  std::int16_t color;
  std::int32_t value;
  FarPtr<char> help;  // help file name, null for none
};
static_assert(sizeof(MENU_ITEM) == 14 && offsetof(MENU_ITEM, help) == 10);

constexpr int kItemsPerMenuBlock = 10;

struct __attribute__((packed)) MENU_BLOCK {
  FarPtr<MENU_BLOCK> next;
  MENU_ITEM item[kItemsPerMenuBlock];
};
static_assert(sizeof(MENU_BLOCK) == 144 && offsetof(MENU_BLOCK, item) == 4);

struct __attribute__((packed)) MENU_HDR {
  std::int16_t handle;
  std::int16_t a, b;  // the arguments of request 11
  std::int16_t count;
  std::uint8_t host8[6];
  FarPtr<MENU_BLOCK> items;
};
static_assert(sizeof(MENU_HDR) == 18);
static_assert(offsetof(MENU_HDR, count) == 6 && offsetof(MENU_HDR, items) == 14);

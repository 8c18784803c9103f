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

// The host's record of a segment (request 21), which also serves as its handle.
struct __attribute__((packed)) SEG_RECORD {
  std::uint8_t host0[4];
  std::int16_t number;
  std::uint8_t host6[14];
  VIEW_XFORM view;
  std::uint8_t host68[16];
  FarPtr<DSP_BLOCK> points;
};
static_assert(sizeof(SEG_RECORD) == 88);
static_assert(offsetof(SEG_RECORD, number) == 4 && offsetof(SEG_RECORD, view) == 20);
static_assert(offsetof(SEG_RECORD, points) == 84);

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

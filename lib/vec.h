// The vector and matrix records of the geometry routines: VEC3 is also the first
// 12 bytes of every atom record, so it is packed like the records it sits in.
#pragma once

struct __attribute__((packed)) VEC3 {
  float x, y, z;
};
static_assert(sizeof(VEC3) == 12);

// 3 x 3, row-major.
struct __attribute__((packed)) MAT3 {
  float m[3][3];
};
static_assert(sizeof(MAT3) == 36);

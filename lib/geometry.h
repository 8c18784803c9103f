// Three-dimensional vector and matrix routines on single-precision coordinates:
// lengths, products, bond and torsion angles in degrees, rotations about an axis and
// frames that turn given directions onto the axes. Every stored intermediate is a
// 32-bit float and scalar results come back as doubles, so that results agree with
// what the shared records hold. Degenerate input is signalled on the error stack
// (facility UTL) and answered with a neutral result; the caller decides what next.
#pragma once

#include <cstdint>

#include "lib/vec.h"

// Length of v in full double precision.
double UTL_GEOM_VLEN(const VEC3* v);
// Squared distance and distance of a and b (32-bit values).
double UTL_GEOM_DIST2(const VEC3* a, const VEC3* b);
double UTL_GEOM_DIST(const VEC3* a, const VEC3* b);
// a . b (32-bit value).
double UTL_GEOM_DOT(const VEC3* a, const VEC3* b);
// out = a x b (out distinct from a and b); returns the length of out.
double UTL_GEOM_CROSS(const VEC3* a, const VEC3* b, VEC3* out);
// out = v / |v| (out may be v); returns |v|. A zero vector gives (0, 0, 0) and
// ZERO_LENGTH_VECTOR.
double UTL_GEOM_VNORM(const VEC3* v, VEC3* out);
// out = unit vector from a to b; returns the distance. Equal points give (0, 0, 0) and
// ZERO_LENGTH_VECTOR.
double UTL_GEOM_VUNIT(const VEC3* a, const VEC3* b, VEC3* out);
// Angle a-b-c in degrees; 0.0 with SMALL_DIST when a bond is shorter than 0.001.
double UTL_GEOM_THETA(const VEC3* a, const VEC3* b, const VEC3* c);
// Torsion a-b-c-d in degrees, in (-180, 180], from the atan2 of the sine and cosine
// of the planes' normals, so as precise at 0 and 180 as anywhere (within 1e-4 degrees
// of them it reads exactly 0 or +180); positive when, seen along b->c, the bond b-a
// turns clockwise onto c-d. 0.0 with SMALL_DIST (a bond not longer than 0.01) or
// COLINEAR (three atoms in a line).
double UTL_GEOM_TAU(const VEC3* a, const VEC3* b, const VEC3* c, const VEC3* d);
// K, the cross-product matrix of the unit axis a->b (K v = v x u), and S = K^2.
void UTL_GEOM_AXISMAT(const VEC3* a, const VEC3* b, MAT3* K, MAT3* S);
// R turns points by angle degrees about the axis through a and b, counter-clockwise
// as seen from a looking towards b (apply with UTL_GEOM_XFORM about a point of the
// axis). A zero-length axis gives the identity.
void UTL_GEOM_ROTMAT(const VEC3* a, const VEC3* b, double angle, MAT3* R);
// p = c + M (p - c).
void UTL_GEOM_XFORM(const VEC3* c, const MAT3* M, VEC3* p);
// C = A B (C distinct from A and B).
void UTL_GEOM_MATMUL(const MAT3* A, const MAT3* B, MAT3* C);
// R whose rows are an orthonormal frame that turns the first direction (p1 -> p2, or
// p2 itself when p1 is null) onto +X and the second (p3 -> p4, or p4) into the XY
// plane on the +Y side. 1 on success; 0 with R untouched.
std::int16_t UTL_GEOM_ALIGN(const VEC3* p1, const VEC3* p2, const VEC3* p3, const VEC3* p4,
                            MAT3* R);
// A frame that turns one direction (p1 -> p2, or p2 itself) onto +X. 1 or 0.
std::int16_t UTL_GEOM_ALIGNX(const VEC3* p1, const VEC3* p2, MAT3* R);

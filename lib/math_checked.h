// Checked elementary math for the modules. The math library reports a failed call
// (sqrt of a negative, acos outside [-1, 1], an overflow) only through floating-point
// flags; these wrappers turn such a failure into one line on the report line, through
// the hook that a module installs, and go on with the library's result.
#pragma once

enum MathErrorKind {
  MATH_DOMAIN = 1,
  MATH_SINGULARITY = 2,
  MATH_OVERFLOW = 3,
  MATH_UNDERFLOW = 4,
  MATH_TOTAL_LOSS = 5,
  MATH_PARTIAL_LOSS = 6,
};

// Shows the failure's line on the report line; installed by UTL_MATH_INSTALL_HOOK.
void UTL_MATH_ERROR(int kind, const char* name, double argument, double result);
// The line UTL_MATH_ERROR shows, bounded to size bytes.
void utl_math_error_line(char* out, unsigned size, int kind, const char* name, double argument,
                         double result);
// The build module reports math failures; other modules leave them silent.
void UTL_MATH_INSTALL_HOOK();
void UTL_MATH_REMOVE_HOOK();

double UTL_SQRT(double x);
double UTL_SIN(double x);
double UTL_COS(double x);
double UTL_TAN(double x);
double UTL_ACOS(double x);
double UTL_ASIN(double x);
double UTL_ATAN(double x);
double UTL_ATAN2(double y, double x);
double UTL_EXP(double x);
double UTL_LOG(double x);
double UTL_POW(double x, double y);

#include "lib/math_checked.h"

#include <cfenv>
#include <cmath>
#include <cstdio>

#include "lib/runtime.h"

namespace {

bool g_hook_installed = false;

// Beyond this magnitude a sine's argument reduction has no significant digits left.
constexpr double kTotalLossArgument = 1.0e18;

template <typename F>
double checked(const char* name, double x, F f, bool periodic = false) {
  std::feclearexcept(FE_ALL_EXCEPT);
  double r = f();
  if (!g_hook_installed) return r;
  int kind = 0;
  if (periodic && std::fabs(x) > kTotalLossArgument)
    kind = MATH_TOTAL_LOSS;
  else if (std::fetestexcept(FE_INVALID) || (std::isnan(r) && !std::isnan(x)))
    kind = MATH_DOMAIN;
  else if (std::fetestexcept(FE_DIVBYZERO))
    kind = MATH_SINGULARITY;
  else if (std::fetestexcept(FE_OVERFLOW))
    kind = MATH_OVERFLOW;
  else if (std::fetestexcept(FE_UNDERFLOW) && r == 0.0)
    kind = MATH_UNDERFLOW;
  if (kind) UTL_MATH_ERROR(kind, name, x, r);
  return r;
}

}  // namespace

void utl_math_error_line(char* out, unsigned size, int kind, const char* name, double argument,
                         double result) {
  const char* what = nullptr;
  switch (kind) {
    case MATH_DOMAIN:
      what = "Argument Domain";
      break;
    case MATH_SINGULARITY:
      what = "Argument Singularity";
      break;
    case MATH_OVERFLOW:
      what = "Overflow range";
      break;
    case MATH_UNDERFLOW:
      what = "Underflow range";
      break;
    case MATH_TOTAL_LOSS:
      what = "Total loss of significance";
      break;
    case MATH_PARTIAL_LOSS:
      what = "Partial loss of significance";
      break;
    default:
      break;
  }
  if (what)
    std::snprintf(out, size, "** Error <%s> %s %.8f -> %.8f", what, name, argument, result);
  else
    std::snprintf(out, size, "** Error: %s %.8f -> %.8f", name, argument, result);
}

void UTL_MATH_ERROR(int kind, const char* name, double argument, double result) {
  // Bounded: a huge argument would otherwise print hundreds of digits.
  static char line[160];
  utl_math_error_line(line, sizeof line, kind, name, argument, result);
  UTL_MSG_REPORT(line);
}

void UTL_MATH_INSTALL_HOOK() {
  g_hook_installed = true;
}
void UTL_MATH_REMOVE_HOOK() {
  g_hook_installed = false;
}

double UTL_SQRT(double x) {
  return checked("sqrt", x, [&] { return std::sqrt(x); });
}
double UTL_SIN(double x) {
  return checked(
      "sin", x, [&] { return std::sin(x); }, true);
}
double UTL_COS(double x) {
  return checked(
      "cos", x, [&] { return std::cos(x); }, true);
}
double UTL_TAN(double x) {
  return checked(
      "tan", x, [&] { return std::tan(x); }, true);
}
double UTL_ACOS(double x) {
  return checked("acos", x, [&] { return std::acos(x); });
}
double UTL_ASIN(double x) {
  return checked("asin", x, [&] { return std::asin(x); });
}
double UTL_ATAN(double x) {
  return checked("atan", x, [&] { return std::atan(x); });
}
double UTL_ATAN2(double y, double x) {
  return checked("atan2", y, [&] { return std::atan2(y, x); });
}
double UTL_EXP(double x) {
  return checked("exp", x, [&] { return std::exp(x); });
}
double UTL_LOG(double x) {
  return checked("log", x, [&] { return std::log(x); });
}
double UTL_POW(double x, double y) {
  return checked("pow", x, [&] { return std::pow(x, y); });
}

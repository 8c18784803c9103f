// The table of the page's actions and their fields (see action_checks.h).
#include "host/web/action_checks.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <limits>
#include <string_view>

namespace molwb::web {

namespace {

enum class Kind { Int, Number, Text, Flag, Window, LoadWindow, Direction };

struct Field {
  const char* name;
  Kind kind;
  bool required = false;
  double lo = 0, hi = 0;  // for Int and Number
};

struct Action {
  const char* name;
  std::initializer_list<Field> fields;
};

constexpr double kInt16Min = std::numeric_limits<std::int16_t>::min();
constexpr double kInt16Max = std::numeric_limits<std::int16_t>::max();
constexpr double kInt32Min = std::numeric_limits<std::int32_t>::min();
constexpr double kInt32Max = std::numeric_limits<std::int32_t>::max();
// Drag angles in degrees and zoom factors beyond these are no user's.
constexpr double kMaxTurn = 3600, kMaxFactor = 1e6;
// A typed line or a path longer than this is no user's either.
constexpr std::size_t kMaxText = 4096;

const Action kActions[] = {
    {"start", {{"module", Kind::Text, true}, {"window", Kind::LoadWindow}}},
    {"menu", {{"item", Kind::Int, true, -1, kInt16Max}}},
    {"pick",
     {{"window", Kind::Window},
      {"seg", Kind::Int, false, kInt16Min, kInt16Max},
      {"point", Kind::Int, false, kInt32Min, kInt32Max}}},
    {"press",
     {{"window", Kind::Window},
      {"seg", Kind::Int, false, kInt16Min, kInt16Max},
      {"point", Kind::Int, false, kInt32Min, kInt32Max},
      {"dir", Kind::Direction}}},
    {"hold", {}},
    {"release", {}},
    {"line", {{"text", Kind::Text, true}}},
    {"eof", {}},
    {"stop", {}},
    {"ack", {}},
    {"undo", {}},
    {"redo", {}},
    {"load", {{"file", Kind::Text, true}, {"window", Kind::LoadWindow}}},
    {"smiles", {{"smiles", Kind::Text, true}, {"window", Kind::LoadWindow}}},
    {"configure", {{"fragpath", Kind::Text}, {"molpath", Kind::Text}}},
    {"rotate",
     {{"window", Kind::Window},
      {"ax", Kind::Number, false, -kMaxTurn, kMaxTurn},
      {"ay", Kind::Number, false, -kMaxTurn, kMaxTurn},
      {"reset", Kind::Flag}}},
    {"zoom", {{"window", Kind::Window}, {"factor", Kind::Number, true, 0, kMaxFactor}}},
};

bool one_of(const json& v, std::initializer_list<std::string_view> names) {
  if (!v.is_string()) return false;
  const std::string& s = v.get_ref<const std::string&>();
  for (std::string_view n : names)
    if (s == n) return true;
  return false;
}

// A whole number in [lo, hi], whether the parser kept it signed or unsigned.
bool whole_in(const json& v, double lo, double hi) {
  if (v.is_number_unsigned()) return static_cast<double>(v.get<std::uint64_t>()) <= hi;
  if (v.is_number_integer()) {
    const auto n = static_cast<double>(v.get<std::int64_t>());
    return n >= lo && n <= hi;
  }
  return false;
}

long lround(double v) {
  return std::lround(v);
}

std::optional<std::string> field_fault(const Field& f, const json& v) {
  const std::string name = f.name;
  switch (f.kind) {
    case Kind::Int:
      if (!whole_in(v, f.lo, f.hi))
        return name + " takes a whole number from " + std::to_string(static_cast<long>(f.lo)) +
               " to " + std::to_string(static_cast<long>(f.hi));
      return std::nullopt;
    case Kind::Number:
      // The zoom factor's lower bound is open: a factor of 0 is none.
      if (!v.is_number() || !std::isfinite(v.get<double>()) || v.get<double>() > f.hi ||
          v.get<double>() < f.lo || (f.lo == 0 && v.get<double>() <= 0))
        return name + " takes a number " +
               (f.lo == 0 ? std::string("above 0") : "from " + std::to_string(lround(f.lo))) +
               " up to " + std::to_string(lround(f.hi));
      return std::nullopt;
    case Kind::Text:
      if (!v.is_string() || v.get_ref<const std::string&>().size() > kMaxText)
        return name + " takes a text of at most " + std::to_string(kMaxText) + " characters";
      return std::nullopt;
    case Kind::Flag:
      if (!v.is_boolean()) return name + " takes true or false";
      return std::nullopt;
    case Kind::Window:
      if (!whole_in(v, 1, 2) && !one_of(v, {"main", "small"}))
        return "expected window 1 (main) or 2 (small)";
      return std::nullopt;
    case Kind::LoadWindow:
      if (!one_of(v, {"main", "small", "none"})) return "expected window main, small or none";
      return std::nullopt;
    case Kind::Direction:
      if (!one_of(v, {"+", "-"})) return "dir takes \"+\" or \"-\"";
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> action_fault(const json& a) {
  if (!a.is_object()) return "expected a JSON object";
  const auto what = a.find("do");
  if (what == a.end() || !what->is_string()) return "expected \"do\": the action's name";
  const std::string& name = what->get_ref<const std::string&>();
  for (const Action& act : kActions) {
    if (name != act.name) continue;
    for (const Field& f : act.fields) {
      const auto v = a.find(f.name);
      if (v == a.end()) {
        if (f.required) return std::string("expected ") + f.name;
        continue;
      }
      if (auto fault = field_fault(f, *v)) return fault;
    }
    return std::nullopt;
  }
  return "unknown action " + name.substr(0, 64);
}

}  // namespace molwb::web

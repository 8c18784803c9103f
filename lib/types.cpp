#include "lib/types.h"

#include <cstdio>
#include <cstring>

#include "lib/fields.h"
#include "lib/molstore.h"
#include "lib/runtime.h"

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

constexpr const char* kBondLabels[] = {"SINGLE", "DOUBLE", "TRIPLE", "AMIDE", "AROMATIC"};

}  // namespace

std::int16_t PC_ATYPE_ID(const char* name) {
  if (!g_comm || g_comm->atom_types.null() || g_comm->n_atom_types <= 0) {
    UTL_ERROR_SIGNAL(LIB_PC, FAC_GENERIC, SEV_F, ERR_NO_COMMPTR, "PC_ATYPE_ID");
    return 0;
  }
  char cand[5];
  UTL_GET_FIELD(name ? name : "", 4, cand);
  for (char& c : cand)
    if (is_space(c)) {
      c = '\0';
      break;
    }
  const std::int16_t n = g_comm->n_atom_types;
  FarPtr<ATYPE_REC> table = g_comm->atom_types;
  for (int id = 1; id <= n; ++id) {  // int: a count of 32767 must not wrap
    const ATYPE_REC* rec = table.at(id - 1).get();
    if (!rec) break;
    char rec_name[sizeof rec->name];
    std::memcpy(rec_name, rec->name, sizeof rec_name);
    if (std::strncmp(cand, rec_name, 4) == 0) return static_cast<std::int16_t>(id);
  }
  char text[40];
  std::snprintf(text, sizeof text, "PC_ATYPE_ID: atom type (%s)", cand);
  UTL_ERROR_SIGNAL(LIB_PC, FAC_GENERIC, SEV_F, ERR_BAD_ATYPE, text);
  return 0;
}

FarPtr<ATYPE_REC> find_atype(std::int16_t atype) {
  if (g_comm && g_comm->atom_types && atype >= 1 && atype <= g_comm->n_atom_types) {
    FarPtr<ATYPE_REC> rec = g_comm->atom_types.at(atype - 1);
    if (rec.get()) return rec;
  }
  char text[40];
  std::snprintf(text, sizeof text, "find_atype : ATYPE = (%d)", atype);
  UTL_ERROR_SIGNAL(LIB_PC, FAC_GENERIC, SEV_F, ERR_BAD_ATYPE, text);
  return {};
}

std::int16_t PC_BTYPE_ID(const char* label) {
  const char* src = label ? label : "";
  char word[10];
  int n = 0;
  for (; n < 9 && src[n] != '\0' && !is_space(src[n]); ++n) {
    char c = src[n];
    word[n] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  word[n] = '\0';
  for (std::int16_t code = 1; code <= 5; ++code)
    if (std::strcmp(word, kBondLabels[code - 1]) == 0) return code;
  // The label as passed, up to the end of its line: a line end is no part of it.
  int shown = 0;
  while (shown < 40 && src[shown] != '\0' && src[shown] != '\n' && src[shown] != '\r') ++shown;
  char text[80];
  std::snprintf(text, sizeof text, "PC_BTYPE_ID : blabel= (%.*s)", shown, src);
  UTL_ERROR_SIGNAL(LIB_PC, FAC_GENERIC, SEV_W, ERR_BAD_BTYPE, text);
  return 0;
}

void find_bond_params(std::int16_t t1, std::int16_t t2, float* length, std::int16_t* btype) {
  if (!g_comm || g_comm->bond_table.null()) {
    UTL_MSG_REPORT("Bond table pointer is bad");
    return;
  }
  BOND_PARAM p{-1.0f, BT_SINGLE};
  const std::int16_t n = g_comm->n_atom_types;
  if (t1 >= 1 && t1 <= n && t2 >= 1 && t2 <= n)
    if (const BOND_PARAM* e = g_comm->bond_table.at(bond_param_index(t1, t2)).get()) p = *e;
  if (length) *length = p.length;
  if (btype) *btype = p.btype;
}

#include "lib/geomtable.h"

#include <cstdio>
#include <cstring>

#include "lib/fields.h"
#include "lib/host_requests.h"
#include "lib/molstore.h"
#include "lib/runtime.h"
#include "lib/sets.h"
#include "lib/types.h"

namespace {

constexpr int kLineBuffer = 80;  // only the first 79 characters of a line count
constexpr int kNameChars = 3;
constexpr int kTextColumn = 5;  // columns 6-37
constexpr int kTextChars = 32;
constexpr int kIntChars = 5;
constexpr int kRealChars = 10;

std::int32_t g_lines_read = 0;

// A failure that a lower routine may already have signalled: the caller's name goes on
// its trace. When nothing is pending, the failure is signalled here, so that the
// report names what went wrong rather than a mishandled error.
void trace_or_signal(std::int16_t facility, std::int16_t code, const char* text) {
  if (UTL_ERROR_PENDING())
    UTL_ERROR_ADD_TRACE(text);
  else
    UTL_ERROR_SIGNAL(LIB_PC, facility, SEV_F, code, text);
}

// The next line into a zeroed buffer, so that a field past the end of a short line
// reads as empty rather than as what an earlier line left there.
bool next_line(char (&line)[kLineBuffer], std::FILE* file) {
  std::memset(line, 0, sizeof line);
  if (!UTL_READ_LINE(line, kLineBuffer, file)) return false;
  ++g_lines_read;
  return true;
}

FarPtr<GEOM_DESC> comm_table() {
  return g_comm ? g_comm->geom_types.as<GEOM_DESC>() : FarPtr<GEOM_DESC>();
}

// Frees the table the communication area holds, if any, and leaves it holding none.
void drop_comm_table() {
  if (!g_comm) return;
  FarPtr<GEOM_DESC> table = comm_table();
  std::int16_t n = g_comm->n_geom_types;
  g_comm->geom_types = FarAddr();
  g_comm->n_geom_types = 0;
  if (table) PC_GTAB_DELETE(table, n);
}

// The steps of the reader that can fail; the codes are those of its trace texts.
enum ReadStep : int {
  kEofBeforeCount = 0,
  kBadCount = 1,
  kTableAlloc = 2,
  kEofAtName = 2,
  kShortName = 3,
  kEofAtValenceCount = 5,
  kBadValenceCount = 6,
  kValenceAlloc = 8,
  kEofAtValence = 9,
  kBadBondType = 10,
  kBadCoordinate = 11,
};

}  // namespace

FarPtr<GEOM_DESC> PC_GTAB_FIND_DESCRIPTOR(std::int16_t k) {
  FarPtr<GEOM_DESC> table = comm_table();
  if (table && k >= 1 && k <= g_comm->n_geom_types) {
    FarPtr<GEOM_DESC> desc = table.at(k - 1);
    if (desc.get()) return desc;
  }
  UTL_ERROR_SIGNAL(LIB_PC, FAC_GTAB, SEV_F, ERR_INVALID_GTYPE, "PC_GTAB_FIND_DESCRIPTOR");
  return {};
}

FarPtr<GEOM_DESC> PC_GTAB_GET_HDR(std::int16_t mol, std::int16_t atom) {
  FarPtr<GEOM_DESC> desc;
  if (FarPtr<ATOM_REC> rec = PC_FIND_ATOM(mol, atom))
    if (FarPtr<ATYPE_REC> type = find_atype(rec->atype))
      desc = PC_GTAB_FIND_DESCRIPTOR(type->gtype);
  if (!desc) UTL_ERROR_ADD_TRACE("PC_GTAB_GET_HDR");
  return desc;
}

std::int16_t PC_GTAB_ATYPE(const char* name) {
  FarPtr<GEOM_DESC> table = comm_table();
  std::int16_t gid = 0;
  // int counters: counts of 32767 must not wrap them.
  for (int k = 1; table && name && gid == 0 && k <= g_comm->n_geom_types; ++k) {
    const GEOM_DESC* d = table.at(k - 1).get();
    if (!d) break;
    char gname[sizeof d->gname + 1] = {};
    std::memcpy(gname, d->gname, sizeof d->gname);
    if (std::strcmp(gname, name) == 0) gid = d->gid;
  }
  if (gid != 0 && g_comm->atom_types) {
    for (int t = 1; t <= g_comm->n_atom_types; ++t) {
      const ATYPE_REC* rec = g_comm->atom_types.at(t - 1).get();
      if (!rec) break;
      if (rec->gtype == gid) return static_cast<std::int16_t>(t);
    }
  }
  UTL_ERROR_SIGNAL(LIB_PC, FAC_GTAB, SEV_F, ERR_INVALID_GTYPE, "PC_GTAB_ATYPE");
  return 0;
}

std::int16_t PC_GTAB_DELETE(FarPtr<GEOM_DESC> table, std::int16_t n) {
  if (!table) return 1;
  int failed = -1;
  for (std::int16_t k = 0; k < n && failed < 0; ++k) {
    GEOM_DESC* d = table.at(k).get();
    if (!d) break;  // a count that runs past host memory: nothing more to free
    if (d->gtext && !HOST_FREE(d->gtext.as<void>()))
      failed = 0;
    else if (d->valences && !HOST_FREE(d->valences.as<void>()))
      failed = 1;
  }
  if (failed < 0 && !HOST_FREE(table.as<void>())) failed = 2;
  if (failed < 0) return 1;
  char text[32];
  std::snprintf(text, sizeof text, "PC_GTAB_DELETE (%d)", failed);
  trace_or_signal(FAC_GENERIC, ERR_CANT_FREE, text);
  return 0;
}

std::int32_t gtab_line_number() {
  return g_lines_read;
}

std::int16_t PC_GTAB_READ() {
  g_lines_read = 0;
  if (!g_comm) {
    UTL_ERROR_SIGNAL(LIB_PC, FAC_GENERIC, SEV_F, ERR_NO_COMMPTR, "PC_GTAB_READ");
    return 0;
  }
  std::FILE* file = std::fopen("GEOMDEF.TAB", "r");
  // Clean-up of every failure: the table goes, the communication area holds none, and
  // errors of the clean-up itself are dropped.
  auto clean_up = [&file]() -> std::int16_t {
    UTL_ERROR_PUSH();
    if (file) std::fclose(file);
    drop_comm_table();
    UTL_ERROR_POP();
    return 0;
  };
  auto fail = [&](int step, bool read_kind) -> std::int16_t {
    char text[32];
    std::snprintf(text, sizeof text, "PC_GTAB_READ (%d)", step);
    if (read_kind)
      UTL_ERROR_SIGNAL(LIB_PC, FAC_GTAB, SEV_F, ERR_FILE_READ_ERROR, text);
    else
      trace_or_signal(step == kBadCount ? FAC_GTAB : FAC_GENERIC,
                      step == kBadCount ? ERR_FILE_READ_ERROR : ERR_NO_MEMORY, text);
    return clean_up();
  };
  if (!file) {
    UTL_ERROR_SIGNAL(LIB_PC, FAC_GTAB, SEV_F, ERR_FILE_OPEN_ERROR, "PC_GTAB_READ");
    return clean_up();
  }

  char line[kLineBuffer];
  do {
    if (!next_line(line, file)) return fail(kEofBeforeCount, true);
  } while (line[0] == '/' && line[1] == '*');
  std::int16_t n = 0;
  // A negative count is no count: it would only surface later as a failed allocation.
  if (!UTL_GET_INT(line, kIntChars, &n) || n < 0) return fail(kBadCount, false);

  // A table read again replaces the one there, which would otherwise be lost.
  drop_comm_table();
  FarPtr<GEOM_DESC> table =
      HOST_ALLOC_ZERO(n, static_cast<std::int16_t>(sizeof(GEOM_DESC))).as<GEOM_DESC>();
  if (!table || !table.bytes(static_cast<std::uint32_t>(n) * sizeof(GEOM_DESC)))
    return fail(kTableAlloc, false);
  g_comm->geom_types = table.as<void>();
  g_comm->n_geom_types = n;

  for (std::int16_t i = 0; i < n; ++i) {
    FarPtr<GEOM_DESC> d = table.at(i);
    d->gid = static_cast<std::int16_t>(i + 1);

    if (!next_line(line, file)) return fail(kEofAtName, true);
    char name[kNameChars + 1];
    if (!UTL_GET_FIELD(line, kNameChars, name)) return fail(kShortName, true);
    UTL_STR_TRIM(name);
    UTL_STR_UPPER(name, name);
    std::memcpy(d->gname, name, sizeof d->gname);

    char text[kTextChars + 1];
    UTL_GET_FIELD(line + kTextColumn, kTextChars, text);
    UTL_STR_TRIM(text);
    if (text[0] != '\0') {
      FarPtr<char> saved = UTL_STR_SAVE(text);
      if (!saved) {
        // Not only a trace: the open file and the half-built table go as well.
        UTL_ERROR_ADD_TRACE("PC_GTAB_READ");
        return clean_up();
      }
      d->gtext = saved;
    }

    if (!next_line(line, file)) return fail(kEofAtValenceCount, true);
    std::int16_t nval = 0;
    if (!UTL_GET_INT(line, kIntChars, &nval) || nval < 0) return fail(kBadValenceCount, true);
    d->nval = nval;
    FarPtr<GEOM_VALENCE> vals =
        HOST_ALLOC_ZERO(nval, static_cast<std::int16_t>(sizeof(GEOM_VALENCE))).as<GEOM_VALENCE>();
    if (!vals || !vals.bytes(static_cast<std::uint32_t>(nval) * sizeof(GEOM_VALENCE)))
      return fail(kValenceAlloc, false);
    d->valences = vals;

    for (std::int16_t j = 0; j < nval; ++j) {
      if (!next_line(line, file)) return fail(kEofAtValence, true);
      std::int16_t btype = 0;
      if (!UTL_GET_INT(line, kIntChars, &btype)) return fail(kBadBondType, true);
      float c[3];
      for (int k = 0; k < 3; ++k)
        if (!UTL_GET_FLOAT(line + kIntChars + k * kRealChars, kRealChars, &c[k]))
          return fail(kBadCoordinate, true);
      GEOM_VALENCE* v = vals.at(j).get();
      v->reserved = 0;
      v->vdir = VEC3{c[0], c[1], c[2]};
      v->vbtype = btype;
    }
  }
  std::fclose(file);
  return 1;
}

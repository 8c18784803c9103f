#include "host/core/host_core.h"
#include "host/core/tables.h"

namespace molwb {

void load_geometry_table(HostCore&) {}

}  // namespace molwb

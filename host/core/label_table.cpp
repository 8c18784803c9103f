#include "host/core/host_core.h"
#include "host/core/tables.h"

namespace molwb {

void load_label_table(HostCore&) {}

}  // namespace molwb

// The pool of resident hosts on this machine: N workers, each in a process session of
// its own, fed one molecule at a time from chunks of records read ahead. A worker that
// dies or runs past the time limit costs only the molecule in hand: it is recorded
// (crashed with the signal, timeout) and the worker is started again.
#pragma once

#include "host/batch/batch_options.h"

namespace molwb::batch {

// Runs the job over the records not yet in the journal; the exit status.
int run_pool(const BatchOptions& opts);

}  // namespace molwb::batch

// A session's arena file is a plain file, which no seal keeps at its length: a module
// can cut its descriptor short, and the host's next touch of a page past the cut would
// end it (SIGBUS). The guard catches that touch in a mapped arena, gives the file its
// length back and lets the touch go on: the cut pages read as zeros, as if the module
// had written zeros over them, and the host stays up to check and mend what it finds.
#pragma once

#include <cstddef>
#include <cstdint>

namespace molwb {

// Watches [base, base + size) mapped from fd until forget_cut_arena(base).
void guard_cut_arena(std::uint8_t* base, std::size_t size, int fd);
void forget_cut_arena(std::uint8_t* base);

}  // namespace molwb

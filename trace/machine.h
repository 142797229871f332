// What the machine gives this process: the cores it may run on and the
// address space it uses, for the reader's thread count and its out-of-memory text.
#pragma once

#include <cstdint>

namespace trace {

// The cores of the process's affinity mask (taskset, start /affinity): what
// it may use, which may be far fewer than the machine has. At least 1.
unsigned Usable_Cores();

// The process's address space in use now, in bytes: what runs out first
// for a 32-bit process or under a limit (ulimit -v); 0 when it cannot be told.
uint64_t Address_Space_In_Use();

}  // namespace trace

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

// The most the process has held so far, in bytes (Linux: its address
// space's peak; Windows: its peak commit): after memory ran out and what was
// being made is let go, this still tells how far it went. 0 when unknown.
uint64_t Memory_Peak();

}  // namespace trace

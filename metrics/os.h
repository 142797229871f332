// What the metrics writer needs of the system, one file per platform
// (os_posix.cpp, os_win.cpp): a lock, a thread that wakes at a period,
// the clocks, and a file replaced whole.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The lock of the calls' buffer, taken on the host's threads for a copy only.
void Os_Buffer_Lock();
void Os_Buffer_Unlock();
bool Os_Buffer_Try_Lock();

// The lock of the model and the file: the writer's turn holds it; the last
// write at the process's end only tries, as a thread stopped holding it
// would never give it back.
void Os_Model_Lock();
bool Os_Model_Try_Lock();
void Os_Model_Unlock();

// Starts `loop` on a thread of its own; false when it cannot.
bool Os_Start_Thread(void (*loop)());
// Waits `ms` or until Os_Wake; true when woken.
bool Os_Wait(uint32_t ms);
void Os_Wake();
// Waits up to `ms` for the thread to have returned from `loop`.
void Os_Join_Thread(uint32_t ms);

uint64_t Os_Now_Ms();   // a steady clock
uint64_t Os_Wall_Ms();  // since 1970, UTC

uint32_t Os_Pid();
// The host program's file name (UTF-8), without its folder.
void Os_Program(char* out, size_t room);

enum Os_Replace_Result {
    OS_REPLACED,
    OS_BUSY,    // the file is held by a reader (Windows: no sharing of deletion): next turn
    OS_FAILED,  // the folder cannot take it: next turn too, but said once
};

// `folder`/`name` replaced whole by `n` bytes of `text`: written to a
// temporary name in the same folder, then renamed over, so that a reader
// sees the old file or the new one, never a part. On failure the old file
// stays. `more`: another replace follows (Windows keeps the temporary file
// ready for it; after the last one none is left). `error` gets the
// system's code.
Os_Replace_Result Os_Replace(const char* folder, const char* name, const char* text, size_t n, bool more,
                             uint32_t& error);

// No replace follows after all (the writer could not start): what was kept
// ready for one goes.
void Os_Replace_End();

// Removes `folder`/`name`; true when it is gone.
bool Os_Remove(const char* folder, const char* name);

// Each file of `folder` whose name begins with `prefix` and ends with
// `suffix`, up to `max` of them, into `names` (`room` bytes each); the count.
size_t Os_List(const char* folder, const char* prefix, const char* suffix, char (*names)[256], size_t max);

// The first `room` - 1 bytes of `folder`/`name`, NUL-terminated; the count, 0 when it cannot be read.
size_t Os_Read_Head(const char* folder, const char* name, char* out, size_t room);

// Tests: how many times a file or folder was opened here.
uint32_t Os_Files_Opened();

// What a DLL's file says about itself, read from its PE headers as bytes on
// disk: nothing in it is loaded or run. The tap decides from this whether a
// DLL it was pointed at can be a driver before calling anything in it, and
// the check tool (plctap.exe) whether a folder holds a tap. No heap: the
// file is mapped, read and unmapped.
#pragma once

#include <windows.h>

#include <stdint.h>

#include "driver/driver_ops.h"

namespace plctap {

// The tap's own entry, exported by name only beside the driver's ten
// operations: its check (check.h). Its presence tells a tap from a driver.
#define PLCTAP_CHECK_ENTRY "plctap_check"

struct DllImage {
    DWORD error;                  // 0 when read; else why not (a Windows error)
    bool pe;                      // a PE image at all
    bool dll;                     // ... marked as a DLL
    WORD machine;                 // IMAGE_FILE_MACHINE_I386, _AMD64, ...
    bool has_op[kDriverOpCount];  // exports the operation at the driver's ordinal
    char plclink_entry[24];       // an entry of plclink.dll it exports by name; "" none
    bool imports_driver;          // imports, or delay-loads, X_UTW2.dll
    bool tap;                     // exports PLCTAP_CHECK_ENTRY
};

// Reads the file at `path`; false (with `error` set) when it cannot be
// opened, or `pe` false when it is no PE image.
bool Read_Dll_Image(const wchar_t* path, DllImage* image);

// The machine this code is built for.
WORD Own_Machine();

// "x86", "x64", "ARM64" or "machine 0xNNNN" into `out` (room for 16).
void Machine_Name(WORD machine, char* out);

// Why the DLL plainly cannot be the driver (a library that calls the
// driver, a DLL of another architecture, no DLL at all), as text that
// follows the DLL's quoted path ("is plclink.dll..."), or null when nothing
// says so. `room` 256 is enough.
const char* Not_A_Driver(const DllImage& image, char* text, size_t room);

}  // namespace plctap

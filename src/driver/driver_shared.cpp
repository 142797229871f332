// The driver of the native shared build (libplclink.so): a shared library
// bound when the library is loaded, as plclink.dll binds X_UTW2.dll, so that
// swapping the driver's file swaps the driver. It is libX_UTW2.so beside
// libplclink.so, or the file named by PLCLINK_DRIVER. ELF has no ordinals:
// the ten operations are bound by their names.
//
// A driver that cannot be loaded, or lacks an operation, binds nothing: every
// operation then fails (so SetPLCTool and Open_Unite give -1), as no call may
// reach a half-bound driver.
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "driver/driver_table.h"
#include "link/link.h"

#define DRIVER_FILE "libX_UTW2.so"
#define DRIVER_PATH_MAX 4096
#define DRIVER_NO_DRIVER (-1)

static DriverTable driver_table;

// The driver's file: PLCLINK_DRIVER (a path; ignored in a set-id process, and
// never searched for on the library path), else beside this library.
static bool Get_Driver_Path(char* path, size_t size) {
    const char* named = secure_getenv("PLCLINK_DRIVER");
    if (named != nullptr && named[0] != '\0') {
        if (strchr(named, '/') == nullptr) {
            fprintf(stderr, "plclink: PLCLINK_DRIVER=%s is not a path (give it with a '/', e.g. ./%s)\n", named,
                    named);
            return false;
        }
        if (snprintf(path, size, "%s", named) >= static_cast<int>(size)) {
            fprintf(stderr, "plclink: PLCLINK_DRIVER is longer than %zu characters\n", size - 1);
            return false;
        }
        return true;
    }
    Dl_info self;
    if (dladdr(reinterpret_cast<void*>(&Get_Driver_Path), &self) == 0 || self.dli_fname == nullptr) {
        fprintf(stderr, "plclink: cannot tell where the driver %s is\n", DRIVER_FILE);
        return false;
    }
    const char* slash = strrchr(self.dli_fname, '/');
    int directory = slash == nullptr ? 0 : static_cast<int>(slash - self.dli_fname + 1);
    if (snprintf(path, size, "%.*s%s", directory, self.dli_fname, DRIVER_FILE) >= static_cast<int>(size)) {
        fprintf(stderr, "plclink: the path of %s beside %s is too long\n", DRIVER_FILE, self.dli_fname);
        return false;
    }
    return true;
}

static void Load_Driver(void) {
    char path[DRIVER_PATH_MAX];
    if (!Get_Driver_Path(path, sizeof path)) {
        return;
    }
    void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        fprintf(stderr, "plclink: cannot load the driver: %s\n", dlerror());
        return;
    }
    DriverOp missing = DriverOp::Count;
    if (!Bind_Driver(
            &driver_table, [module](DriverOp op) { return dlsym(module, Driver_Op_Name(op)); }, &missing)) {
        fprintf(stderr, "plclink: the driver %s has no %s (ordinal %d)\n", path, Driver_Op_Name(missing),
                static_cast<int>(Driver_Op_Ordinal(missing)));
        dlclose(module);
    }
}

// What the DLL's loader and DllMain do: bind the driver, start closed.
__attribute__((constructor)) static void Attach_Library(void) {
    Load_Driver();
    Link_Process_Attach();
}

// Each operation goes to the driver's, or fails when none is bound.
template <typename Fn, typename... Args>
static int32_t Call_Driver(Fn operation, Args... args) {
    return operation != nullptr ? operation(args...) : DRIVER_NO_DRIVER;
}

int32_t Drv_Open(const char* name, int32_t mode, int32_t port_count) {
    return Call_Driver(driver_table.Drv_Open, name, mode, port_count);
}

int32_t Drv_Close(void) { return Call_Driver(driver_table.Drv_Close); }

int32_t Drv_Open_Port(StationAddress* address, int16_t* port_out) {
    return Call_Driver(driver_table.Drv_Open_Port, address, port_out);
}

int32_t Drv_Fetch(int32_t port, StationAddress* address, DriverBuffer* answer) {
    return Call_Driver(driver_table.Drv_Fetch, port, address, answer);
}

int32_t Drv_Send(int32_t port, DriverBuffer* request) { return Call_Driver(driver_table.Drv_Send, port, request); }

int32_t Drv_Poll(int32_t port) { return Call_Driver(driver_table.Drv_Poll, port); }

int32_t Drv_Check(int32_t port) { return Call_Driver(driver_table.Drv_Check, port); }

int32_t Drv_Release_Port(int32_t port) { return Call_Driver(driver_table.Drv_Release_Port, port); }

int32_t Drv_Send_Long(int32_t port, LongDriverBuffer* request) {
    return Call_Driver(driver_table.Drv_Send_Long, port, request);
}

int32_t Drv_Send_Timed(int32_t port, DriverBuffer* request, int32_t timeout) {
    return Call_Driver(driver_table.Drv_Send_Timed, port, request, timeout);
}

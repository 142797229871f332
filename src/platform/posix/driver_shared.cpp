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

#include "driver/driver.h"
#include "link/link.h"

#define DRIVER_FILE "libX_UTW2.so"
#define DRIVER_PATH_MAX 4096
#define DRIVER_NO_DRIVER (-1)

typedef int32_t (*Open_Fn)(const char*, int32_t, int32_t);
typedef int32_t (*Close_Fn)(void);
typedef int32_t (*Open_Port_Fn)(StationAddress*, int16_t*);
typedef int32_t (*Fetch_Fn)(int32_t, StationAddress*, DriverBuffer*);
typedef int32_t (*Send_Fn)(int32_t, DriverBuffer*);
typedef int32_t (*Port_Fn)(int32_t);
typedef int32_t (*Send_Long_Fn)(int32_t, LongDriverBuffer*);
typedef int32_t (*Send_Timed_Fn)(int32_t, DriverBuffer*, int32_t);

struct DriverTable {
    Open_Fn open;
    Close_Fn close;
    Open_Port_Fn open_port;
    Fetch_Fn fetch;
    Send_Fn send;
    Port_Fn poll;
    Port_Fn check;
    Port_Fn release_port;
    Send_Long_Fn send_long;
    Send_Timed_Fn send_timed;
};

static_assert(sizeof(DriverTable) == 10 * sizeof(void*), "one pointer per operation");

// The driver's ordinals, for the reader; ELF binds the names.
struct DriverSymbol {
    int ordinal;
    const char* name;
    size_t offset;
};

static const DriverSymbol driver_symbols[10] = {
    {1, "Drv_Open", offsetof(DriverTable, open)},
    {2, "Drv_Close", offsetof(DriverTable, close)},
    {4, "Drv_Open_Port", offsetof(DriverTable, open_port)},
    {5, "Drv_Fetch", offsetof(DriverTable, fetch)},
    {6, "Drv_Send", offsetof(DriverTable, send)},
    {7, "Drv_Poll", offsetof(DriverTable, poll)},
    {8, "Drv_Check", offsetof(DriverTable, check)},
    {9, "Drv_Release_Port", offsetof(DriverTable, release_port)},
    {14, "Drv_Send_Long", offsetof(DriverTable, send_long)},
    {15, "Drv_Send_Timed", offsetof(DriverTable, send_timed)},
};

static DriverTable driver_table;

// The driver's file: PLCLINK_DRIVER (a path; ignored in a set-id process, and
// never searched for on the library path), else beside this library.
static bool Get_Driver_Path(char* path, size_t size) {
    const char* named = secure_getenv("PLCLINK_DRIVER");
    if (named != nullptr && named[0] != '\0') {
        if (strchr(named, '/') == nullptr) {
            fprintf(stderr, "plclink: PLCLINK_DRIVER=%s is not a path (give it with a '/', e.g. ./%s)\n",
                    named, named);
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

static void Bind_Driver(void) {
    char path[DRIVER_PATH_MAX];
    if (!Get_Driver_Path(path, sizeof path)) {
        return;
    }
    void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        fprintf(stderr, "plclink: cannot load the driver: %s\n", dlerror());
        return;
    }
    DriverTable bound;
    for (const DriverSymbol& symbol : driver_symbols) {
        void* address = dlsym(module, symbol.name);
        if (address == nullptr) {
            fprintf(stderr, "plclink: the driver %s has no %s (ordinal %d)\n", path, symbol.name,
                    symbol.ordinal);
            dlclose(module);
            return;
        }
        memcpy(reinterpret_cast<char*>(&bound) + symbol.offset, &address, sizeof address);
    }
    driver_table = bound;
}

// What the DLL's loader and DllMain do: bind the driver, start closed.
__attribute__((constructor)) static void Attach_Library(void) {
    Bind_Driver();
    Link_Process_Attach();
}

int32_t Drv_Open(const char* name, int32_t mode, int32_t port_count) {
    return driver_table.open != nullptr ? driver_table.open(name, mode, port_count) : DRIVER_NO_DRIVER;
}

int32_t Drv_Close(void) { return driver_table.close != nullptr ? driver_table.close() : DRIVER_NO_DRIVER; }

int32_t Drv_Open_Port(StationAddress* address, int16_t* port_out) {
    return driver_table.open_port != nullptr ? driver_table.open_port(address, port_out) : DRIVER_NO_DRIVER;
}

int32_t Drv_Fetch(int32_t port, StationAddress* address, DriverBuffer* answer) {
    return driver_table.fetch != nullptr ? driver_table.fetch(port, address, answer) : DRIVER_NO_DRIVER;
}

int32_t Drv_Send(int32_t port, DriverBuffer* request) {
    return driver_table.send != nullptr ? driver_table.send(port, request) : DRIVER_NO_DRIVER;
}

int32_t Drv_Poll(int32_t port) { return driver_table.poll != nullptr ? driver_table.poll(port) : DRIVER_NO_DRIVER; }

int32_t Drv_Check(int32_t port) {
    return driver_table.check != nullptr ? driver_table.check(port) : DRIVER_NO_DRIVER;
}

int32_t Drv_Release_Port(int32_t port) {
    return driver_table.release_port != nullptr ? driver_table.release_port(port) : DRIVER_NO_DRIVER;
}

int32_t Drv_Send_Long(int32_t port, LongDriverBuffer* request) {
    return driver_table.send_long != nullptr ? driver_table.send_long(port, request) : DRIVER_NO_DRIVER;
}

int32_t Drv_Send_Timed(int32_t port, DriverBuffer* request, int32_t timeout) {
    return driver_table.send_timed != nullptr ? driver_table.send_timed(port, request, timeout)
                                              : DRIVER_NO_DRIVER;
}

// SetPLCTool on arbitrary text. The text is rewritten in place, so what may
// change is checked byte by byte: only separators, only within the text, the
// length kept, and the name handed to the driver a prefix of at most 49
// characters.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/driver.h"
#include "fuzz_check.h"
#include "link/link.h"
#include "platform/platform.h"
#include "plclink.h"

namespace {
int open_calls;
int other_calls;
std::string opened_name;
int32_t open_result;
}  // namespace

extern "C" {
int32_t Drv_Open(const char* name, int32_t mode, int32_t port_count) {
    ++open_calls;
    CHECK(mode == 1 && port_count == 16);
    opened_name = name;
    return open_result;
}
int32_t Drv_Close(void) { return ++other_calls, 0; }
int32_t Drv_Open_Port(StationAddress*, int16_t*) { return ++other_calls, 0; }
int32_t Drv_Fetch(int32_t, StationAddress*, DriverBuffer*) { return ++other_calls, 0; }
int32_t Drv_Send(int32_t, DriverBuffer*) { return ++other_calls, 0; }
int32_t Drv_Poll(int32_t) { return ++other_calls, 0; }
int32_t Drv_Check(int32_t) { return ++other_calls, 0; }
int32_t Drv_Release_Port(int32_t) { return ++other_calls, 0; }
int32_t Drv_Send_Long(int32_t, LongDriverBuffer*) { return ++other_calls, 0; }
int32_t Drv_Send_Timed(int32_t, DriverBuffer*, int32_t) { return ++other_calls, 0; }
uint32_t Plat_Tick_Count(void) { return 0; }
void Plat_Sleep_Ms(uint32_t) {}
uint32_t Plat_Thread_Id(void) { return 1; }
int32_t Plat_Log_Off(void) { return 0; }
}

static bool Has_Network_Mark(const char* text) {
    for (const char* mark : {"FIP", "fip", "ETH", "eth", "FPP", "fpp"}) {
        if (strstr(text, mark) != nullptr) {
            return true;
        }
    }
    return false;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    open_result = input.ConsumeBool() ? 0 : input.ConsumeIntegral<int32_t>();
    std::string bytes = input.ConsumeRemainingBytesAsString();

    // Exactly the text and its NUL, so that any read past it is caught.
    size_t n = bytes.size() + 1;
    char* text = static_cast<char*>(malloc(n));
    memcpy(text, bytes.data(), bytes.size());
    text[n - 1] = '\0';
    std::string before(text, n);
    size_t length = strlen(text);

    memset(&link_state, 0, sizeof link_state);
    memset(link_state.driver_name, 'x', 8);  // an earlier name, to see it kept
    open_calls = 0;
    other_calls = 0;
    opened_name.clear();

    int16_t result = SetPLCTool(text);

    CHECK(result == 0 || result == -1);
    CHECK(other_calls == 0);
    CHECK(open_calls <= 1);
    CHECK(strlen(text) == length);
    size_t first_comma = before.find(',');
    int changed = 0;
    for (size_t i = 0; i < n; ++i) {
        if (text[i] == before[i]) {
            continue;
        }
        ++changed;
        // Only commas change: the first separator becomes a space (a space
        // left as it was), each later one a dot (a dot left as it was).
        CHECK(i < length);
        CHECK(before[i] == ',');
        CHECK(text[i] == '.' || (text[i] == ' ' && i == first_comma));
    }
    CHECK(changed <= 5);
    CHECK(link_state.address.bytes[0] == 0x20);

    if (open_calls == 0) {
        // Only a network text without its five numbers opens nothing.
        CHECK(result == -1);
        CHECK(Has_Network_Mark(before.c_str()));
        CHECK(memcmp(link_state.driver_name, "xxxxxxxx", 9) == 0);
    } else {
        CHECK(opened_name.size() <= LINK_NAME_MAX);
        CHECK(before.compare(0, opened_name.size(), opened_name) == 0);
        CHECK(opened_name.find(',') == std::string::npos);
        // A space ends the name unless a comma stands in its first 49 characters.
        CHECK(opened_name.find(' ') == std::string::npos ||
              before.substr(0, length < LINK_NAME_MAX ? length : LINK_NAME_MAX).find(',') != std::string::npos);
        CHECK((result == 0) == (open_result == 0));
        if (result == 0) {
            CHECK(opened_name == link_state.driver_name);
            CHECK(link_state.opened == 1);
        } else {
            CHECK(memcmp(link_state.driver_name, "xxxxxxxx", 9) == 0);
        }
    }
    free(text);
    return 0;
}

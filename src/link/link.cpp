#include "link/link.h"

#include <string.h>

#include "plclink.h"
#include "platform/platform.h"

LinkState link_state;

static const char* const network_marks[] = {"FIP", "fip", "ETH", "eth", "FPP", "fpp"};
static const char default_link_name[] = "com1: PLC Serial Link";
static const StationAddress default_address = {{0x20, 0x00, 0xFE, 0x00, 0x00, 0x00}};

void Link_Process_Attach(void) { link_state.opened = 0; }

bool Contains_Text(const char* text, const char* mark) { return strstr(text, mark) != nullptr; }

bool Is_Network_Driver(const char* tool) {
    for (const char* mark : network_marks) {
        if (Contains_Text(tool, mark)) {
            return true;
        }
    }
    return false;
}

// Decimal with optional sign after leading white space, as the hosts' tool
// texts have always been read. The value accumulates modulo 2^32, so a number
// past the 32-bit range still yields the low 8 bits of what was written.
static uint8_t Read_Number(const char* text) {
    while (*text == ' ' || (*text >= '\t' && *text <= '\r')) {
        ++text;
    }
    bool negative = false;
    if (*text == '+' || *text == '-') {
        negative = *text == '-';
        ++text;
    }
    uint32_t value = 0;
    while (*text >= '0' && *text <= '9') {
        value = value * 10u + static_cast<uint32_t>(*text - '0');
        ++text;
    }
    if (negative) {
        value = 0u - value;
    }
    return static_cast<uint8_t>(value);
}

// The first `primary` in `text`, or failing that the first `secondary`.
static char* Find_Separator(char* text, char primary, char secondary) {
    char* found = strchr(text, primary);
    return found != nullptr ? found : strchr(text, secondary);
}

bool Parse_Tool(char* tool, char* name, StationAddress* address_out) {
    // The name is cut from the first 49 characters alone, the most
    // driver_name keeps, while the address is looked for in the whole text:
    // a long name must not cost the numbers after it. So a ',' past the 49th
    // character ends the name at its first space yet still starts the address.
    char work[LINK_NAME_MAX + 1];
    size_t n = 0;
    while (n < LINK_NAME_MAX && tool[n] != '\0') {
        work[n] = tool[n];
        ++n;
    }
    work[n] = '\0';
    char* name_end = Find_Separator(work, ',', ' ');
    if (name_end != nullptr) {
        *name_end = '\0';
    }
    memcpy(name, work, strlen(work) + 1);

    uint8_t* address = address_out->bytes;
    address[0] = 0x20;
    char* separator = Find_Separator(tool, ',', ' ');
    if (separator == nullptr) {
        return false;
    }
    *separator = ' ';
    address[1] = Read_Number(separator + 1);
    for (int i = 2; i <= 5; ++i) {
        separator = Find_Separator(separator + 1, ',', '.');
        if (separator == nullptr) {
            return false;
        }
        *separator = '.';
        address[i] = Read_Number(separator + 1);
    }
    return true;
}

static void Store_Driver_Name(const char* name) {
    size_t n = strlen(name);
    if (n > LINK_NAME_MAX) {
        n = LINK_NAME_MAX;
    }
    memcpy(link_state.driver_name, name, n);
    link_state.driver_name[n] = '\0';
    // The name changes only here, so the waits need not search it each time.
    link_state.hsl =
        (Contains_Text(link_state.driver_name, "HSL") || Contains_Text(link_state.driver_name, "hsl")) ? 1 : 0;
}

static void Mark_Open(void) {
    link_state.opened = 1;
    if (link_state.owner_thread == 0) {
        link_state.owner_thread = Plat_Thread_Id();
    }
}

int16_t PLCLINK_CALL SetPLCTool(char* tool) {
    if (tool == nullptr) {
        return PLCLINK_OPEN_FAILED;
    }
    char name[LINK_NAME_MAX + 1];
    bool network = Is_Network_Driver(tool);
    if (!Parse_Tool(tool, name, &link_state.address)) {
        if (network) {
            return PLCLINK_OPEN_FAILED;
        }
        link_state.address = default_address;
    }
    if (Drv_Open(name, 1, LINK_PORT_COUNT) != 0) {
        return PLCLINK_OPEN_FAILED;
    }
    Store_Driver_Name(name);
    Mark_Open();
    return PLCLINK_OK;
}

int16_t PLCLINK_CALL Open_Unite(void) {
    if (link_state.owner_thread != 0 || link_state.opened == 1) {
        return PLCLINK_OK;
    }
    // On purpose no second Drv_Open while the default link's name is the one
    // recorded, even when a Close_Unite has closed the driver since: that is
    // the behaviour hosts were built against, and the link tests pin it.
    if (strcmp(link_state.driver_name, default_link_name) != 0) {
        link_state.address = default_address;
        if (Drv_Open(default_link_name, 1, LINK_PORT_COUNT) != 0) {
            return PLCLINK_OPEN_FAILED;
        }
        Store_Driver_Name(default_link_name);
    }
    Mark_Open();
    return PLCLINK_OK;
}

int16_t PLCLINK_CALL Close_Unite(void) {
    Drv_Close();
    if (Plat_Thread_Id() == link_state.owner_thread) {
        link_state.owner_thread = 0;
        link_state.opened = 0;
    }
    return PLCLINK_OK;
}

int32_t PLCLINK_CALL ShutDownPCNC(void) {
    Drv_Close();
    return Plat_Log_Off();
}

int16_t PLCLINK_CALL Get_Ident(void) { return 10; }

int32_t PLCLINK_CALL HPFS_Req(int32_t) { return 0; }

int32_t PLCLINK_CALL HPFS_Req3(int32_t, int32_t) { return 0; }

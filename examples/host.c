/*
 * A minimal plclink host: opens the link, sends one request, prints the
 * answer, and closes again.
 *
 *   host [TOOL]     TOOL defaults to "SIM,0,254,0,0,0"
 *
 * Build it from the kit's folder with MinGW-w64 (x86; for x64 take
 * x86_64-w64-mingw32-gcc and x64/libplclink.dll.a):
 *   i686-w64-mingw32-gcc examples/host.c -Iinclude x86/libplclink.dll.a -o host.exe
 * or with Visual Studio, from a Developer Command Prompt:
 *   cl /I include examples\host.c x64\plclink.lib
 * Run host.exe with plclink.dll of its architecture and the driver X_UTW2.dll
 * beside it (for a try, the kit's simulator/X_UTW2.dll with
 * examples/plcsim.conf as plcsim.conf beside it).
 */
#include <stdio.h>
#include <string.h>

#include "plclink.h"

int main(int argc, char** argv) {
    char tool[64] = "SIM,0,254,0,0,0";
    MessageRecord request;
    MessageRecord answer;
    int16_t port = 0;
    int16_t result;
    int status = 0;
    uint16_t i;

    if (argc > 1) {
        /* SetPLCTool rewrites its text in place, so it gets a copy. */
        snprintf(tool, sizeof tool, "%s", argv[1]);
    }
    if (SetPLCTool(tool) != PLCLINK_OK) {
        printf("SetPLCTool failed: the driver did not open\n");
        return 1;
    }
    result = Get_Port(&port);
    if (result != PLCLINK_OK) {
        printf("Get_Port: %d\n", result);
        Close_Unite();
        return 1;
    }

    /* Request: the bytes 36 06. */
    memset(&request, 0, sizeof request);
    request.length = 2;
    request.data[0] = 0x36;
    request.data[1] = 0x06;
    /* Answer: room for the length field and up to 128 data bytes. */
    memset(&answer, 0, sizeof answer);
    answer.capacity = 2 + PLCLINK_SHORT_DATA;

    result = UNITO(port, &request);
    if (result == PLCLINK_OK) {
        result = UNITI(port, &answer);
        if (result == PLCLINK_OK || result == PLCLINK_ANSWER_FF) {
            printf("answer: %u bytes:", answer.length);
            for (i = 0; i < answer.length; ++i) {
                printf(" %02X", answer.data[i]);
            }
            printf("\n");
        } else {
            printf("UNITI: %d\n", result);
            status = 1;
        }
    } else {
        printf("UNITO: %d\n", result);
        status = 1;
    }

    Free_Port(port);
    Close_Unite();
    return status;
}

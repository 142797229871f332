/*
 * A host built as Visual Studio builds one: the Microsoft target and
 * calling conventions, linked by lld-link against the kit's plclink.lib,
 * with no MinGW runtime. It imports only plclink.dll, msvcrt.dll (printf,
 * exit, the command line) and kernel32.dll, so it brings its own start-up.
 *
 *   msvc_host [TOOL]     TOOL defaults to "SIM,0,254,0,0,0"
 */
#include <stdio.h>

#include "plclink.h"

__declspec(noreturn) void __cdecl exit(int code);
int __cdecl __getmainargs(int* argc, char*** argv, char*** env, int wildcards, int* startup);

static int Exchange(const char* tool_text) {
    char tool[64];
    MessageRecord request, answer;
    int16_t port = 0;
    int16_t result;
    int status = 0;
    unsigned i;

    /* SetPLCTool rewrites its text in place, so it gets a copy. */
    for (i = 0; i + 1 < sizeof tool && tool_text[i] != '\0'; ++i) {
        tool[i] = tool_text[i];
    }
    tool[i] = '\0';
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
    request.capacity = 0;
    request.length = 2;
    request.data[0] = 0x36;
    request.data[1] = 0x06;
    answer.capacity = 2 + PLCLINK_SHORT_DATA;
    answer.length = 0;
    result = UNITO(port, &request);
    if (result == PLCLINK_OK) {
        result = UNITI(port, &answer);
    }
    if (result == PLCLINK_OK || result == PLCLINK_ANSWER_FF) {
        printf("msvc host: answer: %u bytes:", answer.length);
        for (i = 0; i < answer.length; ++i) {
            printf(" %02X", answer.data[i]);
        }
        printf("\n");
    } else {
        printf("msvc host: exchange failed: %d\n", result);
        status = 1;
    }
    printf("msvc host: resends %d\n", (int)UNITObis(-1));
    Free_Port(port);
    Close_Unite();
    return status;
}

void __cdecl mainCRTStartup(void) {
    int argc = 0;
    int startup = 0;
    char** argv = 0;
    char** env = 0;
    __getmainargs(&argc, &argv, &env, 0, &startup);
    exit(Exchange(argc > 1 ? argv[1] : "SIM,0,254,0,0,0"));
}

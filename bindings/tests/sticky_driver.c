/* A driver double for the bindings' tests, to stand in for libX_UTW2.so: it
 * answers every request with AA BB CC and keeps that answer until the next
 * send, so that a receive that fetches twice finds an answer both times (the
 * simulator forgets an answer once fetched). */
#include <stdint.h>
#include <string.h>

#define PORTS 16

static int answer_ready[PORTS + 1];
static int next_port = 1;
static const uint8_t answer[3] = {0xAA, 0xBB, 0xCC};

static int Valid(int32_t port) { return port >= 1 && port <= PORTS; }

int32_t Drv_Open(const char* name, int32_t mode, int32_t ports) {
    (void)name, (void)mode, (void)ports;
    return 0;
}
int32_t Drv_Close(void) { return 0; }
int32_t Drv_Open_Port(void* address, int16_t* port_out) {
    (void)address;
    *port_out = (int16_t)next_port;
    next_port = next_port % PORTS + 1;
    return 0;
}
int32_t Drv_Release_Port(int32_t port) { return Valid(port) ? 0 : 2; }
int32_t Drv_Fetch(int32_t port, void* address, uint8_t* buffer) {
    (void)address;
    if (!Valid(port) || !answer_ready[port]) {
        return 1;
    }
    memcpy(buffer, answer, sizeof answer);
    buffer[128] = sizeof answer;
    return 0;
}
static int32_t Take(int32_t port) {
    if (!Valid(port)) {
        return 2;
    }
    answer_ready[port] = 1;
    return 0;
}
int32_t Drv_Send(int32_t port, void* request) {
    (void)request;
    return Take(port);
}
int32_t Drv_Send_Long(int32_t port, void* request) {
    (void)request;
    return Take(port);
}
int32_t Drv_Send_Timed(int32_t port, void* request, int32_t timeout) {
    (void)request, (void)timeout;
    return Take(port);
}
int32_t Drv_Poll(int32_t port) { return Valid(port) && answer_ready[port] ? 0 : 1; }
int32_t Drv_Check(int32_t port) { return Valid(port) ? 0 : 2; }

// The driver calls and copies that any implementation of an exchange must
// make, and nothing else: no port table, no outstanding mark, no answer
// marker, no fit test. The yardstick the library is measured against.
#ifndef PLCLINK_BENCH_BARE_SEQUENCE_H
#define PLCLINK_BENCH_BARE_SEQUENCE_H

#include <stdint.h>

#include "plclink.h"

// Leftover fetch, check, copy in, send. 0 when sent.
int Bare_Send_Short(int32_t port, const MessageRecord* request);
int Bare_Send_Long(int32_t port, const MessageRecord* request);

// Leftover fetch, check, send of the request already in the buffer.
int Bare_Resend_Short(int32_t port);

// Poll, fetch, copy out. 0 when the answer is in the record.
int Bare_Receive(int32_t port, MessageRecord* answer);

#endif

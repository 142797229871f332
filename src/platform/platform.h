/* The operating-system seam: everything plclink asks of the OS. One
 * implementation per OS is linked in by the build; tests link a fake. */
#ifndef PLCLINK_PLATFORM_H
#define PLCLINK_PLATFORM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Milliseconds since some fixed start; wraps modulo 2^32. */
uint32_t Plat_Tick_Count(void);

/* Pause the calling thread for about `ms` milliseconds. */
void Plat_Sleep_Ms(uint32_t ms);

/* Identifier of the calling thread; never 0. */
uint32_t Plat_Thread_Id(void);

/* Start logging the interactive user off; non-zero when started. */
int32_t Plat_Log_Off(void);

#ifdef __cplusplus
}
#endif

#endif

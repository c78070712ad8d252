/* The system services that a library's load entry uses. */
#ifndef ZANBOK_KERNEL_H
#define ZANBOK_KERNEL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Sets up a local heap in the data block wSegment from wStart to wEnd.
 * Nonzero means done. */
int16_t LocalInit(uint16_t wSegment, uint16_t wStart, uint16_t wEnd);

/* Unlocks a data block; 0xFFFF (-1) names the caller's own. */
int16_t UnlockSegment(uint16_t wSegment);

#ifdef __cplusplus
}
#endif

#endif

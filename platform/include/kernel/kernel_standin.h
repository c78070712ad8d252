/* Controls and observations of the kernel stand-in, for tests and loaders. */
#ifndef ZANBOK_KERNEL_STANDIN_H
#define ZANBOK_KERNEL_STANDIN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KernelRecord {
    unsigned local_init_calls;
    uint16_t local_init_segment, local_init_start, local_init_end;
    unsigned unlock_segment_calls;
    uint16_t unlock_segment_arg;
} KernelRecord;

/* Makes LocalInit refuse (return 0) while `refuse` is nonzero. */
void KernelStandInRefuseHeap(int refuse);
/* Clears the record of calls. */
void KernelStandInReset(void);
KernelRecord KernelStandInRecord(void);

#ifdef __cplusplus
}
#endif

#endif

/* Stand-in for the system services a library's load entry uses.
 *
 * LocalInit sets up nothing real (the C heap serves the module) but keeps a
 * record of each call, and can be told to refuse so that a failed load can be
 * exercised. */
#include "zanbok/kernel.h"
#include "kernel/kernel_standin.h"

namespace {
KernelRecord record;
bool refuse_heap = false;
} // namespace

extern "C" {

int16_t LocalInit(uint16_t wSegment, uint16_t wStart, uint16_t wEnd)
{
    record.local_init_calls++;
    record.local_init_segment = wSegment;
    record.local_init_start = wStart;
    record.local_init_end = wEnd;
    return refuse_heap ? 0 : 1;
}

int16_t UnlockSegment(uint16_t wSegment)
{
    record.unlock_segment_calls++;
    record.unlock_segment_arg = wSegment;
    return 1;
}

void KernelStandInRefuseHeap(int refuse) { refuse_heap = refuse != 0; }
void KernelStandInReset(void) { record = KernelRecord{}; }
KernelRecord KernelStandInRecord(void) { return record; }
}

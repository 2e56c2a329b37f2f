// Work items: routines that the system's worker thread runs later at
// PASSIVE_LEVEL, in the order they were queued.
#ifndef DRIVER_KERNEL_WORK_ITEM_H
#define DRIVER_KERNEL_WORK_ITEM_H

#include "driver/kernel/nt_types.h"

typedef void (*PWORKER_THREAD_ROUTINE)(PVOID parameter);

enum WORK_QUEUE_TYPE { CriticalWorkQueue = 0, DelayedWorkQueue = 1 };

struct WORK_QUEUE_ITEM {
    LIST_ENTRY List;
    PWORKER_THREAD_ROUTINE WorkerRoutine;
    PVOID Parameter;
};

inline void ExInitializeWorkItem(WORK_QUEUE_ITEM* item, PWORKER_THREAD_ROUTINE routine,
                                 PVOID parameter) {
    item->WorkerRoutine = routine;
    item->Parameter = parameter;
    item->List.Flink = nullptr;
}
// The item must stay valid until its routine runs; the routine may free it.
void ExQueueWorkItem(WORK_QUEUE_ITEM* item, WORK_QUEUE_TYPE queue_type);

#endif

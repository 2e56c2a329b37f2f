// Interrupt request levels, spin locks, interlocked operations, events and
// fast mutexes. Every thread has its own IRQL; acquiring a spin lock raises
// it to DISPATCH_LEVEL. A wait above PASSIVE_LEVEL and pageable code above
// APC_LEVEL (where a fast mutex holder runs) are kernel faults (see
// simulation.h).
#ifndef DRIVER_KERNEL_SYNC_H
#define DRIVER_KERNEL_SYNC_H

#include "driver/kernel/nt_types.h"

typedef UCHAR KIRQL;
constexpr KIRQL PASSIVE_LEVEL = 0;
constexpr KIRQL APC_LEVEL = 1;
constexpr KIRQL DISPATCH_LEVEL = 2;

KIRQL KeGetCurrentIrql();
// Raising to a lower level, or lowering to a higher one, is a fault.
KIRQL KfRaiseIrql(KIRQL new_irql);
void KfLowerIrql(KIRQL new_irql);
inline void KeRaiseIrql(KIRQL new_irql, KIRQL* old_irql) {
    *old_irql = KfRaiseIrql(new_irql);
}
inline void KeLowerIrql(KIRQL new_irql) {
    KfLowerIrql(new_irql);
}

// Marks code that may be paged out: running it above APC_LEVEL is a fault.
void KeCheckPageable(const char* function);
#define PAGED_CODE() KeCheckPageable(__func__)

typedef ULONG_PTR KSPIN_LOCK;

void KeInitializeSpinLock(KSPIN_LOCK* lock);
KIRQL KfAcquireSpinLock(KSPIN_LOCK* lock);
void KfReleaseSpinLock(KSPIN_LOCK* lock, KIRQL old_irql);
// The DPC-level forms: the caller already runs at DISPATCH_LEVEL.
void KeAcquireSpinLockAtDpcLevel(KSPIN_LOCK* lock);
void KeReleaseSpinLockFromDpcLevel(KSPIN_LOCK* lock);
inline void KeAcquireSpinLock(KSPIN_LOCK* lock, KIRQL* old_irql) {
    *old_irql = KfAcquireSpinLock(lock);
}
inline void KeReleaseSpinLock(KSPIN_LOCK* lock, KIRQL old_irql) {
    KfReleaseSpinLock(lock, old_irql);
}

// Interlocked operations: full barriers.
inline LONG InterlockedIncrement(volatile LONG* value) {
    return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedDecrement(volatile LONG* value) {
    return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchange(volatile LONG* target, LONG value) {
    return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedCompareExchange(volatile LONG* target, LONG exchange, LONG comparand) {
    __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST,
                                __ATOMIC_SEQ_CST);
    return comparand;
}
template <typename T> inline T* InterlockedExchangePointer(T* volatile* target, T* value) {
    return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
// A read of a value that other processors change with interlocked operations.
inline LONG ReadLongAcquire(const volatile LONG* value) {
    return __atomic_load_n(value, __ATOMIC_ACQUIRE);
}
template <typename T> inline T* ReadPointerAcquire(T* const volatile* value) {
    return __atomic_load_n(value, __ATOMIC_ACQUIRE);
}

enum EVENT_TYPE { NotificationEvent = 0, SynchronizationEvent = 1 };
enum KWAIT_REASON { Executive = 0 };
enum KPROCESSOR_MODE { KernelMode = 0, UserMode = 1 };

// A notification event stays signalled until cleared; a synchronization
// event releases one waiter and clears itself.
struct KEVENT {
    LONG Type;
    LONG SignalState;
};

void KeInitializeEvent(KEVENT* event, EVENT_TYPE type, BOOLEAN state);
LONG KeSetEvent(KEVENT* event, LONG increment, BOOLEAN wait);
void KeClearEvent(KEVENT* event);
LONG KeReadStateEvent(KEVENT* event);
// Waits without a time limit (timeout must be null); only at PASSIVE_LEVEL.
NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON reason, KPROCESSOR_MODE mode,
                               BOOLEAN alertable, const LONGLONG* timeout);

// Raises to APC_LEVEL while held; acquiring above APC_LEVEL is a fault.
struct FAST_MUTEX {
    LONG Count; // 1 free, 0 owned
    KIRQL OldIrql;
};

void ExInitializeFastMutex(FAST_MUTEX* mutex);
void ExAcquireFastMutex(FAST_MUTEX* mutex);
void ExReleaseFastMutex(FAST_MUTEX* mutex);

#endif

/*
 * Simulates kernel IRQL, spin locks, events and fast mutexes on host threads and reports misuse
 * through KernelFault. Each thread keeps its own IRQL in a thread_local. Raising and lowering
 * check their direction, and the spin lock, wait, pageable and fast mutex paths check the level
 * first. Events and fast mutexes keep their state in the caller's record but guard it with the
 * lock and condition variable of a stripe chosen by address, so setters and releasers notify the
 * same condition a waiter sleeps on. KernelFault aborts unless a FaultRecorder is alive; while one
 * is, messages pile up until Take hands them over.
 */
#include "driver/kernel/kernel_internal.h"
#include "driver/kernel/simulation.h"

#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

// Every new thread starts at PASSIVE_LEVEL, whatever level the thread that created it runs at.
thread_local KIRQL current_irql = PASSIVE_LEVEL;

std::mutex fault_lock;
// Number of live FaultRecorder objects; nonzero makes faults recorded instead of fatal. It is
// guarded by fault_lock, as is recorded_faults.
int fault_recorders = 0;
std::vector<std::string> recorded_faults;

// Events and fast mutexes are plain records (drivers zero them), so their
// waiting is done by a lock and condition chosen by the object's address.
// Objects share a stripe only by chance, which keeps the synchronisation
// between unrelated objects (and what ThreadSanitizer takes from it) small.
struct Stripe {
    std::mutex lock;
    std::condition_variable changed;
};

Stripe& StripeOf(const void* object) {
    static Stripe stripes[64];
    // The low 4 bits are shifted out, so addresses in one 16-byte block share a stripe; e.g.
    // 0x1000 gives 0x100 % 64 = stripe 0 and 0x1010 gives stripe 1.
    return stripes[(reinterpret_cast<uintptr_t>(object) >> 4) % 64];
}

} // namespace

void KernelFault(const char* format, ...) {
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    // Messages longer than the buffer are cut to 511 characters by vsnprintf.
    vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    std::lock_guard<std::mutex> hold(fault_lock);
    // With no recorder the fault is fatal: it is printed and the program aborts while still
    // holding fault_lock.
    if (fault_recorders == 0) {
        fprintf(stderr, "kernel fault: %s\n", text);
        abort();
    }
    recorded_faults.emplace_back(text);
}

namespace ksim {

FaultRecorder::FaultRecorder() {
    std::lock_guard<std::mutex> hold(fault_lock);
    // Only the outermost of nested recorders clears old faults, so an inner one never erases
    // faults an outer one has not yet taken.
    if (fault_recorders++ == 0) {
        recorded_faults.clear();
    }
}

FaultRecorder::~FaultRecorder() {
    std::lock_guard<std::mutex> hold(fault_lock);
    --fault_recorders;
}

std::vector<std::string> FaultRecorder::Take() {
    std::lock_guard<std::mutex> hold(fault_lock);
    std::vector<std::string> faults;
    // Swapping under the lock returns every fault so far and leaves the store empty, so each fault
    // is returned once.
    faults.swap(recorded_faults);
    return faults;
}

} // namespace ksim

KIRQL KeGetCurrentIrql() {
    return current_irql;
}

KIRQL KfRaiseIrql(KIRQL new_irql) {
    KIRQL old = current_irql;
    // Raising to the same level passes; only a strictly lower target faults. The level is set even
    // after a recorded fault, so recording tests carry on.
    if (new_irql < old) {
        KernelFault("KfRaiseIrql to %d from the higher level %d", new_irql, old);
    }
    current_irql = new_irql;
    return old;
}

void KfLowerIrql(KIRQL new_irql) {
    // Lowering to the same level passes; a higher target faults but is still applied.
    if (new_irql > current_irql) {
        KernelFault("KfLowerIrql to %d from the lower level %d", new_irql, current_irql);
    }
    current_irql = new_irql;
}

void KeCheckPageable(const char* function) {
    // Passes at PASSIVE_LEVEL and at APC_LEVEL, where a fast mutex holder runs; faults at
    // DISPATCH_LEVEL.
    if (current_irql > APC_LEVEL) {
        KernelFault("pageable %s called at IRQL %d", function, current_irql);
    }
}

void KeInitializeSpinLock(KSPIN_LOCK* lock) {
    __atomic_store_n(lock, 0, __ATOMIC_RELEASE);
}

void KeAcquireSpinLockAtDpcLevel(KSPIN_LOCK* lock) {
    if (current_irql < DISPATCH_LEVEL) {
        KernelFault("spin lock acquired at DPC level from IRQL %d", current_irql);
    }
    // The exchange claims the lock. On failure the inner relaxed loop yields until the lock reads
    // free, then the exchange is retried.
    while (__atomic_exchange_n(lock, 1, __ATOMIC_ACQUIRE) != 0) {
        while (__atomic_load_n(lock, __ATOMIC_RELAXED) != 0) {
            std::this_thread::yield();
        }
    }
}

void KeReleaseSpinLockFromDpcLevel(KSPIN_LOCK* lock) {
    // The exchange returns the old value, which detects a release of an unheld lock while still
    // leaving the word at 0.
    if (__atomic_exchange_n(lock, 0, __ATOMIC_RELEASE) == 0) {
        KernelFault("spin lock released that was not held");
    }
}

KIRQL KfAcquireSpinLock(KSPIN_LOCK* lock) {
    // Raising before spinning lets the DPC-level check pass. The returned level is the one
    // KfReleaseSpinLock must be given.
    KIRQL old = KfRaiseIrql(DISPATCH_LEVEL);
    KeAcquireSpinLockAtDpcLevel(lock);
    return old;
}

void KfReleaseSpinLock(KSPIN_LOCK* lock, KIRQL old_irql) {
    // The lock is released before lowering, the reverse of the acquire order.
    KeReleaseSpinLockFromDpcLevel(lock);
    KfLowerIrql(old_irql);
}

void KeInitializeEvent(KEVENT* event, EVENT_TYPE type, BOOLEAN state) {
    std::lock_guard<std::mutex> hold(StripeOf(event).lock);
    event->Type = type;
    event->SignalState = state ? 1 : 0;
}

// The increment and wait arguments are ignored. The return is the state before setting, e.g. 1 if
// it was already signalled.
LONG KeSetEvent(KEVENT* event, LONG, BOOLEAN) {
    if (current_irql > DISPATCH_LEVEL) {
        KernelFault("KeSetEvent at IRQL %d", current_irql);
    }
    Stripe& stripe = StripeOf(event);
    std::lock_guard<std::mutex> hold(stripe.lock);
    LONG previous = event->SignalState;
    event->SignalState = 1;
    // Notifies all because the condition is shared by every object hashed to this stripe; each
    // waiter rechecks its own predicate.
    stripe.changed.notify_all();
    return previous;
}

void KeClearEvent(KEVENT* event) {
    std::lock_guard<std::mutex> hold(StripeOf(event).lock);
    event->SignalState = 0;
}

LONG KeReadStateEvent(KEVENT* event) {
    std::lock_guard<std::mutex> hold(StripeOf(event).lock);
    return event->SignalState;
}

NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON, KPROCESSOR_MODE, BOOLEAN,
                               const LONGLONG* timeout) {
    if (current_irql > PASSIVE_LEVEL) {
        KernelFault("wait at IRQL %d", current_irql);
    }
    if (timeout != nullptr) {
        KernelFault("wait with a time limit; the drivers wait without one");
    }
    // Only events are waited on: any object is treated as a KEVENT.
    auto* event = static_cast<KEVENT*>(object);
    Stripe& stripe = StripeOf(event);
    std::unique_lock<std::mutex> hold(stripe.lock);
    // The predicate absorbs wakeups meant for other objects on the stripe, as well as spurious
    // ones.
    stripe.changed.wait(hold, [event] { return event->SignalState != 0; });
    // The reset happens under the same lock that saw the signal, so each KeSetEvent lets one
    // SynchronizationEvent waiter through; notification events stay set.
    if (event->Type == SynchronizationEvent) {
        event->SignalState = 0;
    }
    return STATUS_SUCCESS;
}

void ExInitializeFastMutex(FAST_MUTEX* mutex) {
    std::lock_guard<std::mutex> hold(StripeOf(mutex).lock);
    mutex->Count = 1;
    mutex->OldIrql = PASSIVE_LEVEL;
}

void ExAcquireFastMutex(FAST_MUTEX* mutex) {
    if (current_irql > APC_LEVEL) {
        KernelFault("fast mutex acquired at IRQL %d", current_irql);
    }
    // The waiter raises before blocking. OldIrql is stored only after ownership is taken, so it
    // always belongs to the current owner.
    KIRQL old = KfRaiseIrql(APC_LEVEL);
    Stripe& stripe = StripeOf(mutex);
    std::unique_lock<std::mutex> hold(stripe.lock);
    stripe.changed.wait(hold, [mutex] { return mutex->Count == 1; });
    mutex->Count = 0;
    mutex->OldIrql = old;
}

void ExReleaseFastMutex(FAST_MUTEX* mutex) {
    KIRQL old;
    {
        Stripe& stripe = StripeOf(mutex);
        std::lock_guard<std::mutex> hold(stripe.lock);
        if (mutex->Count != 0) {
            KernelFault("fast mutex released that was not held");
        }
        // OldIrql is read under the lock before the mutex is freed, because the next owner
        // overwrites it. Lowering waits until the lock is left.
        old = mutex->OldIrql;
        mutex->Count = 1;
        stripe.changed.notify_all();
    }
    KfLowerIrql(old);
}

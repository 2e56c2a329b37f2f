/*
 * Ends each test by draining queued work, then fails on unexamined faults, unfreed pool
 * allocations, or an IRQL left above PASSIVE_LEVEL.
 */
#include "driver/kernel/tests/kernel_test.h"

void KernelTest::TearDown() {
    ksim::DrainWorkQueue();
    for (const std::string& fault : faults_.Take()) {
        ADD_FAILURE() << "kernel fault: " << fault;
    }
    for (const ksim::PoolAllocation& left : ksim::OutstandingAllocations()) {
        ADD_FAILURE() << "pool not freed: tag '" << left.tag << "', " << left.bytes << " bytes";
    }
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
}

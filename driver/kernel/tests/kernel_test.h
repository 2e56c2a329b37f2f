// Base fixture of the driver tests: kernel faults are recorded instead of
// ending the program, and at the end of every test none may be left
// unexamined and every pool allocation must have been freed.
#ifndef DRIVER_KERNEL_TESTS_KERNEL_TEST_H
#define DRIVER_KERNEL_TESTS_KERNEL_TEST_H

#include "driver/kernel/simulation.h"

#include <gtest/gtest.h>

class KernelTest : public ::testing::Test {
  protected:
    void TearDown() override;
    // The faults recorded so far (the test examines them; they are forgotten).
    std::vector<std::string> TakeFaults() { return faults_.Take(); }

  private:
    ksim::FaultRecorder faults_;
};

#endif

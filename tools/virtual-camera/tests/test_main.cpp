// The tests see the virtual buses through umockdev's preload library: the
// program restarts itself under it first.
#include "tools/virtual-camera/mock_environment.h"

#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv) {
    std::string error;
    if (!vusb::EnsureMockEnvironment(argv, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

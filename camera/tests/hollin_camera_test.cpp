// The facade's promise: no exception crosses it, and a failed allocation is
// reported as such, never as a camera that is not there.
#include "camera/camera_context.h"
#include "camera/camera_storage.h"
#include "camera/hollin_camera.h"
#include "camera/tests/fake_transport.h"
#include "camera/wire/usb_device.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

namespace {

// A second-generation camera whose every transfer throws.
template <typename Exception> class ThrowingTransport : public FakeTransport {
  public:
    ThrowingTransport() : FakeTransport({FakeDevice{"a", wire::kMakerVendorId, 0x0010, 1, true}}) {}
    int32_t Transfer(uint8_t*, size_t, bool, size_t*) override { throw Exception(); }
};

class LogicError : public std::logic_error {
  public:
    LogicError() : std::logic_error("a programming error") {}
};

TEST(HollinCamera, FailedAllocationIsReportedAsOutOfMemory) {
    HollinCamera camera(std::make_unique<ThrowingTransport<std::bad_alloc>>());
    EXPECT_EQ(camera.Refresh(), kStatusOutOfMemory);
    EXPECT_EQ(camera.SetProperty(kPropertyBeep, 0), kStatusOutOfMemory);
    EXPECT_EQ(camera.FormatMedium(kMediumCard), kStatusOutOfMemory);
}

TEST(HollinCamera, ProgrammingErrorsAreNotDisguisedAsAMissingCamera) {
    HollinCamera camera(std::make_unique<ThrowingTransport<LogicError>>());
    EXPECT_THROW(camera.Refresh(), LogicError);
}

} // namespace

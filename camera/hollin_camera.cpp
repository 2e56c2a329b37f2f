/*
 * Forwards each camera call to a CameraStorage or CameraContext held in Impl. Every call runs
 * through Guarded or GuardedStatus, so a std::bad_alloc becomes the call's fallback value or
 * kStatusOutOfMemory instead of an exception. MakeImpl builds Impl, using a UsbTransport when none
 * is passed. If that allocation fails, impl_ stays null and each method returns its no-camera
 * fallback. Exceptions other than bad_alloc are not caught.
 */
#include "camera/hollin_camera.h"

#include "camera/camera_context.h"
#include "camera/camera_status.h"
#include "camera/camera_storage.h"
#include "camera/usb_transport.h"

#include <algorithm>
#include <cstdlib>
#include <new>

// context is declared before storage, so it is constructed first. storage is built from it and
// needs it to exist already.
struct HollinCamera::Impl {
    Impl(std::unique_ptr<CameraTransport> transport, RawConverter converter)
        : context(std::move(transport)), storage(context, converter) {}
    CameraContext context;
    CameraStorage storage;
};

namespace {

// Nothing may throw across the facade. The one exception the layer expects
// is a failed allocation: a query then gives its empty answer (and *status,
// when asked for, says why), an operation answers kStatusOutOfMemory. Any
// other exception is a programming error and is not disguised as a camera
// status. A facade whose context could not be made answers as if no camera
// were there.
template <typename Result, typename Call>
Result Guarded(HollinCamera::Impl* impl, Result fallback, Call call, int32_t* status = nullptr) {
    // A null Impl means construction failed, so the fallback is returned without calling anything.
    if (impl == nullptr) {
        return fallback;
    }
    try {
        return call(*impl);
    } catch (const std::bad_alloc&) {
        if (status != nullptr) {
            *status = kStatusOutOfMemory;
        }
        return fallback;
    }
}

// failure changes only when bad_alloc is caught. For example, an allocation failure inside
// DeleteFile answers kStatusOutOfMemory, while a null Impl answers no_camera.
template <typename Call>
int32_t GuardedStatus(HollinCamera::Impl* impl, int32_t no_camera, Call call) {
    int32_t failure = kStatusOk;
    const int32_t result = Guarded(impl, no_camera, call, &failure);
    return failure != kStatusOk ? failure : result;
}

// Returning null rather than throwing is what leaves the facade answering as if no camera were
// there.
std::unique_ptr<HollinCamera::Impl> MakeImpl(std::unique_ptr<CameraTransport> transport,
                                             RawConverter converter) {
    try {
        if (!transport) {
            transport = std::make_unique<UsbTransport>();
        }
        return std::make_unique<HollinCamera::Impl>(std::move(transport), converter);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

} // namespace

HollinCamera::HollinCamera(RawConverter converter) : impl_(MakeImpl(nullptr, converter)) {}

HollinCamera::HollinCamera(std::unique_ptr<CameraTransport> transport, RawConverter converter)
    : impl_(MakeImpl(std::move(transport), converter)) {}

HollinCamera::~HollinCamera() = default;

int32_t HollinCamera::SetParameterFile(const std::string& path) {
    // Even with no Impl this answers kStatusOk, because no_camera is kStatusOk here.
    return GuardedStatus(impl_.get(), kStatusOk, [&](Impl& impl) {
        impl.storage.SetParameterFile(path);
        return int32_t{kStatusOk};
    });
}

int32_t HollinCamera::Refresh() {
    return GuardedStatus(impl_.get(), kStatusNotConnected,
                         [](Impl& impl) { return impl.storage.Refresh(); });
}

int32_t HollinCamera::GetFileCount() {
    // Without an Impl the answer is -1, the same as before the first Refresh.
    return Guarded(impl_.get(), int32_t{-1},
                   [](Impl& impl) { return impl.storage.GetFileCount(); });
}

bool HollinCamera::IsFileValid(int32_t index) {
    return Guarded(impl_.get(), false, [&](Impl& impl) { return impl.storage.IsFileValid(index); });
}

std::string HollinCamera::GetFileName(int32_t index) {
    return Guarded(impl_.get(), std::string(),
                   [&](Impl& impl) { return impl.storage.GetFileName(index); });
}

std::string HollinCamera::GetFilePath(int32_t index) {
    return Guarded(impl_.get(), std::string(),
                   [&](Impl& impl) { return impl.storage.GetFilePath(index); });
}

int32_t HollinCamera::GetFileMedium(int32_t index) {
    return Guarded(impl_.get(), int32_t{kStatusBadFileIndex},
                   [&](Impl& impl) { return impl.storage.GetFileMedium(index); });
}

int32_t HollinCamera::GetFileKind(int32_t index) {
    return Guarded(impl_.get(), int32_t{kStatusBadFileIndex},
                   [&](Impl& impl) { return impl.storage.GetFileKind(index); });
}

int32_t HollinCamera::GetFileSize(int32_t index) {
    return Guarded(impl_.get(), int32_t{kStatusBadFileIndex},
                   [&](Impl& impl) { return impl.storage.GetFileSize(index); });
}

int32_t HollinCamera::GetFileReadStatus(int32_t index) {
    return Guarded(impl_.get(), int32_t{kStatusBadFileIndex},
                   [&](Impl& impl) { return impl.storage.GetFileReadStatus(index); });
}

int32_t HollinCamera::CountFiles(int32_t medium, int32_t kind) {
    return Guarded(impl_.get(), int32_t{0},
                   [&](Impl& impl) { return impl.storage.CountFiles(medium, kind); });
}

int32_t HollinCamera::DeleteFile(int32_t index) {
    return GuardedStatus(impl_.get(), kStatusNotConnected,
                         [&](Impl& impl) { return impl.storage.DeleteFile(index); });
}

int32_t HollinCamera::DeleteAllImages(int32_t medium) {
    return GuardedStatus(impl_.get(), kStatusNotConnected,
                         [&](Impl& impl) { return impl.storage.DeleteAllImages(medium); });
}

int32_t HollinCamera::FormatMedium(int32_t medium) {
    return GuardedStatus(impl_.get(), kStatusNotConnected,
                         [&](Impl& impl) { return impl.storage.FormatMedium(medium); });
}

int32_t HollinCamera::DownloadFile(int32_t index, const std::string& destination, uint32_t flags) {
    // MakeImpl returns a null Impl only after a failed allocation, so that case answers
    // kStatusOutOfMemory here.
    return GuardedStatus(impl_.get(), kStatusOutOfMemory, [&](Impl& impl) {
        return impl.storage.DownloadFile(index, destination, flags);
    });
}

int32_t HollinCamera::GetProperty(int32_t id, int32_t* status) {
    // *status is preset before forwarding. The context may overwrite it, and Guarded sets
    // kStatusOutOfMemory if allocation fails.
    if (status != nullptr) {
        *status = impl_ ? kStatusOk : kStatusNotConnected;
    }
    return Guarded(
        impl_.get(), int32_t{0}, [&](Impl& impl) { return impl.context.GetProperty(id, status); },
        status);
}

int32_t HollinCamera::SetProperty(int32_t id, int32_t value) {
    return GuardedStatus(impl_.get(), kStatusNotConnected,
                         [&](Impl& impl) { return impl.context.SetProperty(id, value); });
}

std::wstring HollinCamera::GetPropertyText(int32_t id, int32_t* status) {
    if (status != nullptr) {
        *status = impl_ ? kStatusOk : kStatusNotConnected;
    }
    return Guarded(
        impl_.get(), std::wstring(),
        [&](Impl& impl) {
            std::string narrow = impl.context.GetPropertyText(id, status);
            // Widened from the local code page, at most 260 characters.
            std::wstring wide(narrow.size() + 1, L'\0');
            // A multibyte string never gives more wide characters than it has bytes, so
            // narrow.size() + 1 leaves room for the terminator. If conversion fails, the bytes are
            // widened one per character.
            size_t length = std::mbstowcs(&wide[0], narrow.c_str(), wide.size());
            if (length == static_cast<size_t>(-1)) {
                wide.assign(narrow.begin(), narrow.end());
                length = wide.size();
            }
            // The length is capped at 260 characters. Resizing to it also drops the spare
            // terminator slot.
            wide.resize(std::min<size_t>(length, 260));
            return wide;
        },
        status);
}

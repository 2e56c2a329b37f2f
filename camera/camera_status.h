// 32-bit results of the camera layer: 0 for success, otherwise a code whose
// high byte names the layer that produced it (0x12 transport, 0x13 camera).
#ifndef CAMERA_CAMERA_STATUS_H
#define CAMERA_CAMERA_STATUS_H

#include <cstdint>

constexpr int32_t kStatusOk = 0;

constexpr int32_t kStatusNotProvided = 0x12000001;     // operation not provided by this transport
constexpr int32_t kStatusPipeOpenFailed = 0x12000002;  // a pipe failed to open after the retries
constexpr int32_t kStatusTransferTooLong = 0x12000003; // a transfer moved more bytes than requested
constexpr int32_t kStatusTransferTooShort =
    0x12000004; // a transfer moved fewer bytes than requested
constexpr int32_t kStatusUnknownReplyKind = 0x12000005; // first-generation reply of an unknown kind
constexpr int32_t kStatusRequestNotSupported = 0x12000008;
constexpr int32_t kStatusNoDevice = 0x12000009; // no such device, or it cannot be opened

constexpr int32_t kStatusWrongGeneration = 0x13000001; // not available for this camera generation
constexpr int32_t kStatusUnknownGeneration = 0x13000002;
constexpr int32_t kStatusBadFileIndex = 0x13000003;
constexpr int32_t kStatusUnknownProperty = 0x13000004;
constexpr int32_t kStatusNotConnected = 0x13000005;
constexpr int32_t kStatusNotPermitted = 0x13000006; // not in the current firmware mode or version
constexpr int32_t kStatusFileTooLarge = 0x13000008;
constexpr int32_t kStatusUnexpectedReplyKind = 0x1300000A;
constexpr int32_t kStatusUnknownDirectoryFormat = 0x1300000B;
constexpr int32_t kStatusNotDownloadable = 0x1300000C;
constexpr int32_t kStatusDecodeFailed = 0x1300000D;
constexpr int32_t kStatusSendFailed = 0x13000013;
constexpr int32_t kStatusReceiveFailed = 0x13000014;
constexpr int32_t kStatusTagMismatch = 0x13000015;
constexpr int32_t kStatusCameraRefused = 0x13000016;
constexpr int32_t kStatusOutOfMemory = 0x1300001D;
constexpr int32_t kStatusDamagedVolume = 0x13000020; // the medium's boot sector does not add up
constexpr int32_t kStatusDamagedFolder = 0x13000021; // a folder's entries or chain are corrupt

constexpr int32_t kStatusProcessingFailed = -1;
constexpr int32_t kStatusWriteFailed = 1;

// A failed pipe read or write reports the system error code of the failure
// (a positive value). These are the codes the transports use, with the
// numbers the camera's original platform gives them.
constexpr int32_t kTransferErrorFailed = 31;         // the device did not accept the request
constexpr int32_t kTransferErrorTimedOut = 121;      // the device stopped answering
constexpr int32_t kTransferErrorDisconnected = 1167; // the device is gone

// True when an exchange failed because the camera stopped answering (a
// transfer failed, stalled or found no device), as against a camera that
// answered and refused.
bool IsTransferFailure(int32_t status);

// An English description of a status code, for messages; the caller translates it.
const char* CameraStatusText(int32_t status);

#endif

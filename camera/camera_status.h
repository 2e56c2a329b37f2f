// 32-bit results of the camera layer: 0 for success, otherwise a code whose
// high byte names the layer that produced it (0x12 transport, 0x13 camera).
#ifndef CAMERA_CAMERA_STATUS_H
#define CAMERA_CAMERA_STATUS_H

#include <cstdint>

enum CameraStatus : int32_t {
    kStatusOk = 0,

    kStatusNotProvided = 0x12000001,      // operation not provided by this transport
    kStatusPipeOpenFailed = 0x12000002,   // a pipe failed to open after the retries
    kStatusTransferTooLong = 0x12000003,  // a transfer moved more bytes than requested
    kStatusTransferTooShort = 0x12000004, // a transfer moved fewer bytes than requested
    kStatusUnknownReplyKind = 0x12000005, // first-generation reply of an unknown kind
    kStatusRequestNotSupported = 0x12000008,
    kStatusNoDevice = 0x12000009, // no such device, or it cannot be opened

    kStatusWrongGeneration = 0x13000001, // not available for this camera generation
    kStatusUnknownGeneration = 0x13000002,
    kStatusBadFileIndex = 0x13000003,
    kStatusUnknownProperty = 0x13000004,
    kStatusNotConnected = 0x13000005,
    kStatusNotPermitted = 0x13000006, // not in the current firmware mode or version
    kStatusFileTooLarge = 0x13000008,
    kStatusUnexpectedReplyKind = 0x1300000A,
    kStatusUnknownDirectoryFormat = 0x1300000B,
    kStatusNotDownloadable = 0x1300000C,
    kStatusDecodeFailed = 0x1300000D,
    kStatusSendFailed = 0x13000013,
    kStatusReceiveFailed = 0x13000014,
    kStatusTagMismatch = 0x13000015,
    kStatusCameraRefused = 0x13000016,
    kStatusOutOfMemory = 0x1300001D,

    kStatusProcessingFailed = -1,
    kStatusWriteFailed = 1,
};

// A failed pipe read or write reports the system error code of the failure
// (a positive value). These are the codes the transports use, with the
// numbers the camera's original platform gives them.
enum TransferErrorCode : int32_t {
    kTransferErrorFailed = 31,        // the device did not accept the request
    kTransferErrorTimedOut = 121,     // the device stopped answering
    kTransferErrorDisconnected = 1167 // the device is gone
};

// An English description of a status code, for messages; the caller translates it.
const char* CameraStatusText(int32_t status);

#endif

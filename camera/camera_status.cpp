/*
 * Gives English text for status codes, for use in messages, and picks out the codes that mean an
 * exchange with the camera broke down. CameraStatusText handles every code the header names in a
 * single switch, including the plain values -1 and 1 and the system error codes the transports
 * use. IsTransferFailure separates a camera that stopped answering from one that answered and
 * refused.
 */
#include "camera/camera_status.h"

const char* CameraStatusText(int32_t status) {
    // Case labels must be distinct, so a new code that reuses an existing value fails to compile
    // once it is added to this switch.
    switch (status) {
    case kStatusOk:
        return "success";
    case kStatusNotProvided:
        return "operation not provided by this transport";
    case kStatusPipeOpenFailed:
        return "the camera could not be opened";
    case kStatusTransferTooLong:
        return "the camera sent more data than requested";
    case kStatusTransferTooShort:
        return "the camera sent less data than requested";
    case kStatusUnknownReplyKind:
        return "the camera sent a reply of an unknown kind";
    case kStatusRequestNotSupported:
        return "request not supported by the transport";
    case kStatusNoDevice:
        return "no camera found";
    case kStatusWrongGeneration:
        return "not available on this camera";
    case kStatusUnknownGeneration:
        return "the camera speaks an unknown protocol";
    case kStatusBadFileIndex:
        return "no such file";
    case kStatusUnknownProperty:
        return "the camera does not report this value";
    case kStatusNotConnected:
        return "camera not connected";
    case kStatusNotPermitted:
        return "not permitted in the camera's firmware mode or version";
    case kStatusFileTooLarge:
        return "file too large for the camera's transfers";
    case kStatusUnexpectedReplyKind:
        return "unexpected reply from the camera";
    case kStatusUnknownDirectoryFormat:
        return "the camera sent an unknown directory format";
    case kStatusNotDownloadable:
        return "this kind of file cannot be downloaded";
    case kStatusDecodeFailed:
        return "the raw picture could not be decoded";
    case kStatusSendFailed:
        return "sending a command to the camera failed";
    case kStatusReceiveFailed:
        return "receiving the camera's answer failed";
    case kStatusTagMismatch:
        return "the camera answered out of step";
    case kStatusCameraRefused:
        return "the camera refused the operation";
    case kStatusOutOfMemory:
        return "out of memory";
    case kStatusDamagedVolume:
        return "the medium's file system is damaged";
    case kStatusDamagedFolder:
        return "the folder is damaged";
    case kStatusProcessingFailed:
        return "processing the picture failed";
    case kStatusWriteFailed:
        return "writing the picture failed";
    case kTransferErrorTimedOut:
        return "the camera stopped answering";
    case kTransferErrorDisconnected:
        return "the camera was disconnected";
    case kTransferErrorFailed:
        return "a transfer to or from the camera failed";
    // Any other value, such as a system error code that has no case of its own, gets the generic
    // text.
    default:
        return "unknown failure";
    }
}

// Only the two exchange-level codes count; the system error codes 31, 121 and 1167 and
// kStatusTagMismatch all give false.
bool IsTransferFailure(int32_t status) {
    return status == kStatusSendFailed || status == kStatusReceiveFailed;
}

// What the camera context does differently on the two protocol generations
// (refresh, battery, storage status, settings): one object per generation
// behind one interface, so CameraContext picks the camera's generation once
// per call instead of switching in every operation. Private to the
// context's sources.
#ifndef CAMERA_CONTEXT_GENERATIONS_H
#define CAMERA_CONTEXT_GENERATIONS_H

#include "camera/camera_context.h"

class CameraContext::Protocol {
  public:
    explicit Protocol(CameraContext& context) : context_(context) {}
    virtual ~Protocol() = default;
    Protocol(const Protocol&) = delete;
    Protocol& operator=(const Protocol&) = delete;

    // Reads device information and settings into the context.
    virtual int32_t Refresh() = 0;
    // The battery status byte, read from the camera now.
    virtual int32_t ReadBatteryByte(uint8_t* status_byte) = 0;
    // The storage status of one selector; kStatusWrongGeneration for a
    // camera that has no such command.
    virtual int32_t ReadStorageStatus(uint8_t selector, wire::StorageStatus* storage) = 0;
    virtual int32_t SetProperty(int32_t id, int32_t value) = 0;

  protected:
    CameraContext& context_;
};

class CameraContext::FirstGeneration final : public CameraContext::Protocol {
  public:
    using Protocol::Protocol;
    int32_t Refresh() override;
    int32_t ReadBatteryByte(uint8_t* status_byte) override;
    int32_t ReadStorageStatus(uint8_t selector, wire::StorageStatus* storage) override;
    int32_t SetProperty(int32_t id, int32_t value) override;
};

class CameraContext::SecondGeneration final : public CameraContext::Protocol {
  public:
    using Protocol::Protocol;
    int32_t Refresh() override;
    int32_t ReadBatteryByte(uint8_t* status_byte) override;
    int32_t ReadStorageStatus(uint8_t selector, wire::StorageStatus* storage) override;
    int32_t SetProperty(int32_t id, int32_t value) override;
};

#endif

// The camera transport over a simulated camera: the same bytes as over USB,
// handed to the camera's firmware side in this process.
#ifndef CONNECT_SIMULATED_TRANSPORT_H
#define CONNECT_SIMULATED_TRANSPORT_H

#include "camera/camera_transport.h"

#include <memory>

namespace sim {
class SimulatedCamera;
}

class SimulatedTransport : public CameraTransport {
  public:
    // The camera kept in DIR (DIR/camera.conf, DIR/internal, DIR/card);
    // null with a one-line reason when DIR cannot serve as one.
    static std::unique_ptr<SimulatedTransport> Open(const std::string& dir, std::string* error);
    ~SimulatedTransport() override;

    int32_t Transfer(uint8_t* buffer, size_t length, bool write, size_t* count) override;
    void EnumerateDevices() override;
    int32_t TestOpen() override;
    void ReadDeviceDescriptor() override;
    int32_t GetDevicePath(char* buffer, size_t capacity) override;
    int32_t GetDriverVersion(char* buffer, size_t capacity) override;
    int32_t SetOption(bool flag) override;

  private:
    SimulatedTransport(std::unique_ptr<sim::SimulatedCamera> camera, std::string path);

    std::unique_ptr<sim::SimulatedCamera> camera_;
    std::string path_;
};

#endif

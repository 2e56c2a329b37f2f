// virtual-camera: runs a command with simulated cameras plugged into a
// virtual USB bus, so that the command's libusb finds them as real cameras.
//
//   virtual-camera [--port BUS-PORT] DIR... -- COMMAND [ARGUMENT...]
#include "tools/virtual-camera/mock_environment.h"
#include "tools/virtual-camera/virtual_usb_bus.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kUsageError = 2;
constexpr int kCommandNotRun = 127;

void PrintUsage(FILE* out) {
    std::fputs("Usage: virtual-camera [--port BUS-PORT] DIR... -- COMMAND [ARGUMENT...]\n"
               "Runs COMMAND with the simulated camera of every DIR (camera.conf,\n"
               "internal/, card/) plugged into a virtual USB bus; COMMAND's libusb\n"
               "sees them as attached cameras (imageharbor-cli --camera usb).\n"
               "--port BUS-PORT plugs the next camera in there (such as 2-1); the\n"
               "others take the free ports of bus 1 in order. The exit status is\n"
               "COMMAND's.\n",
               out);
}

bool ParsePort(const std::string& text, vusb::Port* port) {
    int bus = 0;
    int number = 0;
    char end = 0;
    if (std::sscanf(text.c_str(), "%d-%d%c", &bus, &number, &end) != 2)
        return false;
    *port = {bus, number};
    return true;
}

// Runs the command, which inherits the preload library and the test bed's
// UMOCKDEV_DIR, and waits for it.
int RunCommand(char** command) {
    const pid_t child = fork();
    if (child < 0) {
        std::perror("virtual-camera: fork");
        return kCommandNotRun;
    }
    if (child == 0) {
        execvp(command[0], command);
        std::fprintf(stderr, "virtual-camera: %s: %s\n", command[0], std::strerror(errno));
        _exit(kCommandNotRun);
    }
    // An interrupt from the terminal reaches the command; this side stays
    // to clean up after it.
    std::signal(SIGINT, SIG_IGN);
    std::signal(SIGQUIT, SIG_IGN);
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return kCommandNotRun;
    }
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

} // namespace

int main(int argc, char** argv) {
    // The test bed itself is made through the preload library's view of
    // /sys and /dev.
    std::string error;
    if (!vusb::EnsureMockEnvironment(argv, &error)) {
        std::fprintf(stderr, "virtual-camera: %s\n", error.c_str());
        return 1;
    }
    std::vector<std::pair<std::string, vusb::Port>> cameras; // bus 0: the next free port
    int first_command = 0;
    vusb::Port chosen{0, 0};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") {
            first_command = i + 1;
            break;
        }
        if (arg == "--help" || arg == "-h") {
            PrintUsage(stdout);
            return 0;
        }
        if (arg == "--port") {
            if (i + 1 >= argc || !ParsePort(argv[i + 1], &chosen)) {
                std::fprintf(stderr, "virtual-camera: --port needs BUS-PORT, such as 1-3\n");
                return kUsageError;
            }
            ++i;
            continue;
        }
        cameras.emplace_back(arg, chosen);
        chosen = {0, 0};
    }
    for (auto& camera : cameras) {
        for (int port = 1; camera.second.bus == 0; ++port) {
            const bool taken =
                std::any_of(cameras.begin(), cameras.end(), [port](const auto& other) {
                    return other.second.bus == 1 && other.second.port == port;
                });
            if (!taken)
                camera.second = {1, port};
        }
    }
    if (first_command == 0 || first_command >= argc || cameras.empty()) {
        PrintUsage(stderr);
        return kUsageError;
    }

    std::unique_ptr<vusb::VirtualUsbBus> bus = vusb::VirtualUsbBus::Create(&error);
    if (bus == nullptr) {
        std::fprintf(stderr, "virtual-camera: %s\n", error.c_str());
        return 1;
    }
    for (const auto& camera : cameras) {
        if (bus->Plug(camera.first, camera.second, &error) < 0) {
            std::fprintf(stderr, "virtual-camera: %s: %s\n", camera.first.c_str(), error.c_str());
            return 1;
        }
    }
    return RunCommand(argv + first_command);
}

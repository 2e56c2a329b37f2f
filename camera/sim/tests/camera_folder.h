// A simulated camera's folder for tests (DIR/camera.conf, DIR/internal,
// DIR/card) in a fresh temporary folder, and the whole-file helpers the
// camera tests share.
#ifndef CAMERA_SIM_TESTS_CAMERA_FOLDER_H
#define CAMERA_SIM_TESTS_CAMERA_FOLDER_H

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

// The file's bytes; empty when it cannot be read.
inline std::vector<uint8_t> ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Writes bytes to path, making its folders first.
inline void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// camera.conf lines for small media, whose FAT volumes are made quickly.
inline std::vector<std::string> SmallMedia(std::vector<std::string> lines = {}) {
    lines.insert(lines.begin(), {"camera.internal.size_kib = 256", "camera.card.size_kib = 512"});
    return lines;
}

// Both media present and empty; removed with everything in it at the end.
class CameraFolder {
  public:
    CameraFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "camera-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot make a temporary camera folder");
        }
        path_ = pattern;
        std::filesystem::create_directories(path_ / "internal");
        std::filesystem::create_directories(path_ / "card");
    }
    // With camera.conf made of lines.
    explicit CameraFolder(const std::vector<std::string>& lines) : CameraFolder() {
        Configure(lines);
    }
    ~CameraFolder() { std::filesystem::remove_all(path_); }
    CameraFolder(const CameraFolder&) = delete;
    CameraFolder& operator=(const CameraFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // camera.conf: the property file's first line, then lines.
    void Configure(const std::vector<std::string>& lines) const {
        std::ofstream conf(path_ / "camera.conf");
        conf << "# zarnstuff Configuration File\n";
        for (const std::string& line : lines) {
            conf << line << '\n';
        }
    }

    // A file at a path relative to the folder, such as "card/DCIM/IMG0001.RAW".
    void WriteFile(const std::filesystem::path& relative, const std::vector<uint8_t>& bytes) const {
        ::WriteFile(path_ / relative, bytes);
    }

  private:
    std::filesystem::path path_;
};

#endif

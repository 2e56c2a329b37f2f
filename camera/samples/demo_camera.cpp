/*
 * Builds the demo camera's folder on disk. Each picture-table entry is drawn as a sample scene,
 * turned into a compressed raw file and stored under its medium's picture folder, and a
 * configuration file records the generation and picture count. EnsureDemoCamera does nothing when
 * the target exists. Otherwise it fills a uniquely named sibling made by mkdtemp, renames that
 * into place, and removes whatever is left of it.
 */
#include "camera/samples/demo_camera.h"

#include "camera/samples/raw_synthesis.h"
#include "camera/samples/sample_scenes.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct DemoPicture {
    const char* medium; // "internal" or "card"
    SampleScene scene;
    uint32_t width; // picture area; the sensor adds two dark columns
    uint32_t height;
};

// Both of the camera's picture sizes (642 x 482 and 322 x 242 sensors).
constexpr DemoPicture kDemoPictures[] = {
    {"internal", SampleScene::ColourChart, 640, 482},
    {"internal", SampleScene::ResolutionTarget, 640, 482},
    {"card", SampleScene::Landscape, 640, 482},
    {"card", SampleScene::Gradients, 640, 482},
    {"card", SampleScene::Landscape, 320, 242},
};

constexpr char kPictureFolder[] = "DCIM/100_NOVA";

// The stream is checked after close, so a failure while flushing also counts as a write error.
bool WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes, std::string* error) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    out.close();
    if (!out) {
        *error = "cannot write " + path.string();
        return false;
    }
    return true;
}

// Pictures are numbered from 1 upward across both media, giving IMG0001.RAW to IMG0005.RAW for the
// five table entries. The first failure returns at once and leaves the half-filled folder for the
// caller to remove.
bool FillDemoCamera(const fs::path& dir, std::string* error) {
    std::error_code ec;
    int number = 0;
    for (const DemoPicture& picture : kDemoPictures) {
        const fs::path folder = dir / picture.medium / kPictureFolder;
        fs::create_directories(folder, ec);
        if (ec) {
            *error = "cannot create " + folder.string() + ": " + ec.message();
            return false;
        }
        // Sixteen bytes hold IMG, four digits, .RAW and the terminator, with room to spare.
        char name[16];
        std::snprintf(name, sizeof name, "IMG%04d.RAW", ++number);
        RawSynthesisOptions options;
        options.compressed = true;
        std::vector<uint8_t> raw;
        if (!SynthesizeRaw(DrawSampleScene(picture.scene, picture.width, picture.height), options,
                           &raw)) {
            *error = std::string("cannot synthesise the demo picture ") + name;
            return false;
        }
        if (!WriteBytes(folder / name, raw, error)) {
            return false;
        }
    }
    // The counter written here equals the number of pictures made, which is 5 for the table above.
    std::string conf = "# zarnstuff Configuration File\n"
                       "# The demo camera of MP Image Harbor; remove this folder to start afresh.\n"
                       "camera.generation = 2\n"
                       "camera.picture_counter = " +
                       std::to_string(number) + "\n";
    return WriteBytes(dir / "camera.conf", std::vector<uint8_t>(conf.begin(), conf.end()), error);
}

} // namespace

std::string DemoCameraFolder() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    fs::path base;
    if (cache != nullptr && fs::path(cache).is_absolute()) {
        base = cache;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        base = fs::path(home) / ".cache";
    } else {
        return "";
    }
    return (base / "imageharbor" / "demo-camera").string();
}

bool EnsureDemoCamera(const std::string& folder, std::string* error) {
    const fs::path target(folder);
    std::error_code ec;
    // Anything already at the path counts as made, even a plain file. An error from exists reads
    // as absent, so the camera is built.
    if (fs::exists(target, ec)) {
        return true;
    }
    // A bare folder name has no parent, so the current directory is used.
    const fs::path parent = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    fs::create_directories(parent, ec);
    if (ec) {
        *error = "cannot create " + parent.string() + ": " + ec.message();
        return false;
    }
    std::string pattern = (parent / (target.filename().string() + ".partial-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) {
        *error = "cannot create a folder in " + parent.string() + ": " + std::strerror(errno);
        return false;
    }
    const fs::path partial(pattern);
    bool made = FillDemoCamera(partial, error);
    if (made) {
        fs::rename(partial, target, ec);
        // Another process may have made the camera meanwhile: theirs is as good.
        std::error_code exists_ec;
        if (ec && !fs::exists(target, exists_ec)) {
            *error = "cannot create " + target.string() + ": " + ec.message();
            made = false;
        }
    }
    // This runs on every path. After a successful rename the partial name no longer exists;
    // otherwise this deletes the half-filled folder. Its own error is ignored.
    fs::remove_all(partial, ec);
    return made;
}

bool PrepareDemoCamera(std::string* folder, std::string* error) {
    *folder = DemoCameraFolder();
    if (folder->empty()) {
        *error = "no cache folder for the demo camera: set HOME or XDG_CACHE_HOME";
        return false;
    }
    return EnsureDemoCamera(*folder, error);
}

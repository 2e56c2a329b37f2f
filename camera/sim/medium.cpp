/*
 * Serves a host folder as a simulated FAT medium. Load derives the geometry from size_kib and
 * builds the image. Every change to the host tree is followed by Changed, which rebuilds the image
 * and reports any build failure as kStatusMediumFull. When that rebuild fails, write operations
 * undo their host change and rebuild again, so image and folder stay in step. current_ is the
 * folder that file commands use, while picture commands search the root and then DCIM/100_NOVA.
 */
#include "camera/sim/medium.h"

#include "camera/sim/status_codes.h"

#include <algorithm>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace sim {
namespace {

constexpr char kPictureFolder[] = "DCIM";
constexpr char kPictureSubfolder[] = "100_NOVA";
// Not short names, so never part of the image while they exist.
constexpr char kNewFileName[] = ".zarnsim-new";
constexpr char kOldFileName[] = ".zarnsim-old";

// The entry of `folder` that a FAT lookup of `name` finds (names compare
// ignoring case; of clashing names the image holds the first by name).
fs::path FindEntry(const fs::path& folder, const std::string& name) {
    // A name that is not a short name never matches; every caller treats an empty path as not
    // found.
    if (!IsShortName(name))
        return {};
    std::error_code ec;
    std::vector<fs::path> matches;
    // An iteration error ends the scan, keeping whatever matched so far.
    for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        std::string entry = it->path().filename().string();
        if (IsShortName(entry) && ShortNameKey(entry) == ShortNameKey(name))
            matches.push_back(it->path());
    }
    if (matches.empty())
        return {};
    // Picks the smallest path, so of "A.TXT" and "a.txt" the uppercase one wins in byte order.
    return *std::min_element(matches.begin(), matches.end());
}

bool IsRealFolder(const fs::path& path) {
    std::error_code ec;
    // A symbolic link to a folder does not count, matching the image, which leaves such links out.
    return !path.empty() && fs::is_directory(path, ec) && !fs::is_symlink(path, ec);
}

bool IsFile(const fs::path& path) {
    std::error_code ec;
    return !path.empty() && fs::is_regular_file(path, ec);
}

// Files above limit are refused unread; data is replaced only when the whole read succeeds.
bool ReadWholeFile(const fs::path& path, uint64_t limit, std::vector<uint8_t>* data) {
    std::error_code ec;
    uint64_t size = fs::file_size(path, ec);
    if (ec || size > limit)
        return false;
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
    if (!in)
        return false;
    data->swap(bytes);
    return true;
}

bool WriteWholeFile(const fs::path& path, const std::vector<uint8_t>& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
    out.flush();
    return static_cast<bool>(out);
}

} // namespace

Medium::Medium(fs::path root, const MediumSettings& settings)
    : root_(std::move(root)), current_(root_), settings_(settings) {}

bool Medium::Load(std::string* error) {
    // An absent medium loads without a folder or an image.
    if (!settings_.present)
        return true;
    std::error_code ec;
    fs::create_directories(root_, ec);
    if (!IsRealFolder(root_)) {
        *error = root_.string() + ": not a folder";
        return false;
    }
    // There are two 512-byte sectors per KiB, so 64 KiB gives 128 sectors.
    if (!ComputeFatGeometry(settings_.size_kib * 2, settings_.fat_bits, settings_.partitioned,
                            &geometry_, error)) {
        *error = root_.string() + ": " + *error;
        return false;
    }
    return Rebuild(error);
}

uint64_t Medium::capacity_bytes() const {
    // Counts only data clusters, not the reserved, FAT or root sectors; an absent medium has none.
    return settings_.present ? static_cast<uint64_t>(geometry_.clusters) * geometry_.ClusterBytes()
                             : 0;
}

bool Medium::Rebuild(std::string* error) {
    return BuildFatImage(root_, geometry_, &disk_, &usage_, error, settings_.damage);
}

// Every build failure, an unreadable tree included, is reported as kStatusMediumFull and its text
// is dropped.
uint8_t Medium::Changed() {
    std::string error;
    return Rebuild(&error) ? kStatusOk : kStatusMediumFull;
}

uint8_t Medium::Writable() const {
    if (!settings_.present)
        return kStatusNoMedium;
    return settings_.write_protected ? kStatusWriteProtected : kStatusOk;
}

uint8_t Medium::ChangeFolder(const std::string& name) {
    if (!settings_.present)
        return kStatusNoMedium;
    // Only a lone backslash goes to the root; any other name is one entry of the current folder,
    // never a path.
    if (name == "\\") {
        current_ = root_;
        return kStatusOk;
    }
    fs::path folder = FindEntry(current_, name);
    if (!IsRealFolder(folder))
        return kStatusNoSuchFolder;
    current_ = folder;
    return kStatusOk;
}

uint8_t Medium::MakeFolder(const std::string& name) {
    if (uint8_t status = Writable(); status != kStatusOk)
        return status;
    if (!IsShortName(name))
        return kStatusInvalidCommand;
    fs::path existing = FindEntry(current_, name);
    // An existing folder with the same name ignoring case counts as success; a file of that name
    // is an error.
    if (!existing.empty())
        return IsRealFolder(existing) ? kStatusOk : kStatusInvalidCommand;
    std::error_code ec;
    fs::path folder = current_ / name;
    if (!fs::create_directory(folder, ec))
        return kStatusIoError;
    // If the tree no longer fits, the new folder is removed again and a second rebuild restores
    // the image.
    uint8_t status = Changed();
    if (status != kStatusOk) {
        fs::remove(folder, ec);
        Changed();
    }
    return status;
}

uint8_t Medium::ReadFile(const std::string& name, std::vector<uint8_t>* data) const {
    if (!settings_.present)
        return kStatusNoMedium;
    fs::path file = FindEntry(current_, name);
    if (!IsFile(file))
        return kStatusNotFound;
    return ReadWholeFile(file, capacity_bytes(), data) ? kStatusOk : kStatusIoError;
}

uint8_t Medium::WriteFile(const std::string& name, const std::vector<uint8_t>& data) {
    if (uint8_t status = Writable(); status != kStatusOk)
        return status;
    if (!IsShortName(name))
        return kStatusInvalidCommand;
    // This is only an early size check; whether the data really fits is decided by the rebuild
    // below.
    if (data.size() > capacity_bytes())
        return kStatusMediumFull;
    fs::path target = FindEntry(current_, name);
    if (!target.empty() && !IsFile(target))
        return kStatusInvalidCommand;
    bool replacing = !target.empty();
    // A replaced file keeps its host name whatever the case of name; a new file takes name as
    // given.
    if (!replacing)
        target = current_ / name;

    // Write beside the target, keep the old file until the new one fits.
    std::error_code ec;
    fs::path fresh = current_ / kNewFileName, old = current_ / kOldFileName;
    if (!WriteWholeFile(fresh, data)) {
        fs::remove(fresh, ec);
        return kStatusIoError;
    }
    // Order matters here. The new data is fully written before the target is moved aside, and the
    // old file is deleted only after the rebuild, so every failure can put the old file back.
    if (replacing)
        fs::rename(target, old, ec);
    if (!ec)
        fs::rename(fresh, target, ec);
    if (ec) {
        fs::remove(fresh, ec);
        if (replacing)
            fs::rename(old, target, ec);
        return kStatusIoError;
    }
    // Data that does not fit removes the new file, restores the old one and rebuilds again.
    uint8_t status = Changed();
    if (status != kStatusOk) {
        fs::remove(target, ec);
        if (replacing)
            fs::rename(old, target, ec);
        Changed();
        return status;
    }
    if (replacing)
        fs::remove(old, ec);
    return kStatusOk;
}

uint8_t Medium::DeleteFile(const std::string& name) {
    if (uint8_t status = Writable(); status != kStatusOk)
        return status;
    fs::path file = FindEntry(current_, name);
    if (!IsFile(file))
        return kStatusNotFound;
    std::error_code ec;
    if (!fs::remove(file, ec))
        return kStatusIoError;
    return Changed();
}

uint8_t Medium::Format() {
    if (uint8_t status = Writable(); status != kStatusOk)
        return status;
    std::error_code ec;
    std::vector<fs::path> entries;
    // Entries are collected first, so removing them does not disturb the iteration.
    for (fs::directory_iterator it(root_, ec); !ec && it != fs::directory_iterator();
         it.increment(ec))
        entries.push_back(it->path());
    for (const fs::path& entry : entries)
        fs::remove_all(entry, ec); // a link goes, not what it points to
    // The current folder may have been removed, so file commands start again at the root.
    current_ = root_;
    return Changed() == kStatusOk && !ec ? kStatusOk : kStatusIoError;
}

std::vector<fs::path> Medium::PictureFolders() const {
    // The root always comes first; DCIM/100_NOVA follows only when both levels are real folders,
    // found ignoring case.
    std::vector<fs::path> folders = {root_};
    fs::path dcim = FindEntry(root_, kPictureFolder);
    if (IsRealFolder(dcim)) {
        fs::path pictures = FindEntry(dcim, kPictureSubfolder);
        if (IsRealFolder(pictures))
            folders.push_back(pictures);
    }
    return folders;
}

std::vector<Picture> Medium::Pictures() const {
    std::vector<Picture> pictures;
    if (!settings_.present)
        return pictures;
    for (const fs::path& folder : PictureFolders()) {
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator();
             it.increment(ec)) {
            std::string name = it->path().filename().string();
            if (!IsShortName(name) || !IsFile(it->path()))
                continue;
            // A name seen already, ignoring case, is skipped, so a root picture hides one of the
            // same name in DCIM/100_NOVA.
            bool known = std::any_of(pictures.begin(), pictures.end(), [&](const Picture& p) {
                return ShortNameKey(p.name) == ShortNameKey(name);
            });
            if (!known)
                pictures.push_back({name, fs::file_size(it->path(), ec)});
        }
    }
    // Names are sorted in byte order, so uppercase names come before lowercase ones.
    std::sort(pictures.begin(), pictures.end(),
              [](const Picture& a, const Picture& b) { return a.name < b.name; });
    return pictures;
}

fs::path Medium::FindPicture(const std::string& name) const {
    if (!settings_.present)
        return {};
    // Searches the root first, as Pictures does, so both resolve a name to the same file.
    for (const fs::path& folder : PictureFolders()) {
        fs::path file = FindEntry(folder, name);
        if (IsFile(file))
            return file;
    }
    return {};
}

bool Medium::ReadPicture(const std::string& name, std::vector<uint8_t>* data) const {
    fs::path file = FindPicture(name);
    return !file.empty() && ReadWholeFile(file, capacity_bytes(), data);
}

bool Medium::DeletePicture(const std::string& name) {
    if (Writable() != kStatusOk)
        return false;
    fs::path file = FindPicture(name);
    std::error_code ec;
    if (file.empty() || !fs::remove(file, ec))
        return false;
    return Changed() == kStatusOk;
}

bool Medium::DeleteAllPictures() {
    if (Writable() != kStatusOk)
        return false;
    // Each listed name removes only the file FindPicture resolves, so a same-named file hidden in
    // DCIM/100_NOVA stays. Failed removals are ignored, and only the rebuild decides the result.
    for (const Picture& picture : Pictures()) {
        std::error_code ec;
        fs::remove(FindPicture(picture.name), ec);
    }
    return Changed() == kStatusOk;
}

} // namespace sim

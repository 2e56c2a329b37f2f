/*
 * Keeps a flat list of FileEntry items, numbered from 1, in which tree links are stored as
 * indices. Roots are chained through next_sibling using last_root_, and each folder's children are
 * chained through first_child and next_sibling. AddNodes copies a DirNode tree into this list
 * below a parent, working out each child's kind and its backslash-separated camera path.
 */
#include "camera/storage/file_list.h"

void FileList::Reset() {
    // Slot 0 is a placeholder, so index 0 never names an entry and -1 can stand for "none".
    entries_.assign(1, FileEntry{});
    last_root_ = -1;
}

bool FileList::IsValid(int32_t index) const {
    const FileEntry* entry = At(index);
    return entry != nullptr && !entry->deleted;
}

FileEntry* FileList::At(int32_t index) {
    // Only indices from 1 to Count() are valid; anything else, including 0 and negative values,
    // gives null.
    return index >= 1 && index <= Count() ? &entries_[index] : nullptr;
}

const FileEntry* FileList::At(int32_t index) const {
    return index >= 1 && index <= Count() ? &entries_[index] : nullptr;
}

int32_t FileList::CountFiles(int32_t medium, int32_t kind) const {
    int32_t count = 0;
    for (int32_t i = 1; i <= Count(); ++i) {
        const FileEntry& entry = entries_[i];
        if (!entry.deleted && entry.medium == medium && entry.kind == kind) {
            ++count;
        }
    }
    return count;
}

int32_t FileList::AddRoot(int32_t medium, const std::string& name) {
    // Creates slot 0 if the list has never been reset, so that the first root gets index 1.
    if (entries_.empty()) {
        Reset();
    }
    FileEntry root;
    root.medium = medium;
    root.kind = kFileKindRoot;
    root.name = name;
    entries_.push_back(std::move(root));
    int32_t index = Count();
    // The new root is linked after the previous root, so all roots form one sibling chain.
    if (last_root_ > 0) {
        entries_[last_root_].next_sibling = index;
    }
    last_root_ = index;
    return index;
}

int32_t FileList::AddChild(int32_t parent, int32_t previous, FileEntry entry) {
    entries_.push_back(std::move(entry));
    int32_t index = Count();
    // A previous index of -1 means the new entry is the parent's first child.
    if (previous == -1) {
        entries_[parent].first_child = index;
    } else {
        entries_[previous].next_sibling = index;
    }
    return index;
}

int32_t KindOfFile(const std::string& name, const std::string& parent_name) {
    size_t dot = name.rfind('.');
    std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
    // The extension is taken from the last dot and compared case-sensitively. Example:
    // "IMG_0001.RAW" is raw in any folder, "A.JPG" is JPEG only inside "100_NOVA", and "A.jpg" is
    // other everywhere.
    if (extension == ".JPG" && parent_name == "100_NOVA") {
        return kFileKindJpeg;
    }
    if (extension == ".RAW" && name.compare(0, 3, "IMG") == 0) {
        return kFileKindRaw;
    }
    return kFileKindOther;
}

void FileList::AddNodes(int32_t parent, const DirNode* first) {
    int32_t previous = -1;
    for (const DirNode* node = first; node != nullptr; node = node->next.get()) {
        FileEntry entry;
        entry.medium = entries_[parent].medium;
        entry.name = node->name;
        // Each path is the parent's path followed by a backslash and the name, so a root's
        // camera_path is the prefix for every entry below it.
        entry.camera_path = entries_[parent].camera_path + "\\" + node->name;
        if (node->IsFolder()) {
            entry.kind = kFileKindFolder;
            entry.read_status = node->read_status;
        } else {
            entry.size = node->FileSize();
            entry.kind = KindOfFile(node->name, entries_[parent].name);
        }
        // previous now holds the new entry's index. That index chains the next sibling and, for a
        // folder, becomes the parent of its own children.
        previous = AddChild(parent, previous, std::move(entry));
        if (node->IsFolder()) {
            AddNodes(previous, node->child.get());
        }
    }
}

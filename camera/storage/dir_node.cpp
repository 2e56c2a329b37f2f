/*
 * Turns raw 32-byte FAT directory entries into DirNode objects and frees the trees those nodes
 * form. MakeDirNode keeps a copy of the entry and builds the "BASE.EXT" name from its blank-padded
 * 8.3 fields. FileSize and FirstCluster read their little-endian fields from that copy. The
 * destructor frees a whole list or tree one node at a time.
 */
#include "camera/storage/dir_node.h"

#include <cstring>
#include <vector>

DirNode::~DirNode() {
    // Each link is moved out of a node before that node dies, so every destructor run here finds
    // next and child already empty. The stack depth stays the same however long or deep the tree
    // is.
    std::vector<std::unique_ptr<DirNode>> pending;
    if (next) {
        pending.push_back(std::move(next));
    }
    if (child) {
        pending.push_back(std::move(child));
    }
    while (!pending.empty()) {
        std::unique_ptr<DirNode> node = std::move(pending.back());
        pending.pop_back();
        if (node->next) {
            pending.push_back(std::move(node->next));
        }
        if (node->child) {
            pending.push_back(std::move(node->child));
        }
    }
}

uint32_t DirNode::FileSize() const {
    // Bytes 28 to 31 of the entry hold the file size, least significant byte first.
    return uint32_t{entry[28]} | uint32_t{entry[29]} << 8 | uint32_t{entry[30]} << 16 |
           uint32_t{entry[31]} << 24;
}

uint16_t DirNode::FirstCluster() const {
    // Bytes 26 and 27 hold the first cluster, low byte first; a 16-bit value is enough for FAT12
    // and FAT16.
    return static_cast<uint16_t>(entry[26] | entry[27] << 8);
}

namespace {

// Bytes of a blank-padded field up to the first blank.
std::string Trimmed(const uint8_t* field, size_t size) {
    size_t length = 0;
    while (length < size && field[length] != ' ') {
        ++length;
    }
    return std::string(reinterpret_cast<const char*>(field), length);
}

} // namespace

std::unique_ptr<DirNode> MakeDirNode(const uint8_t* entry) {
    auto node = std::make_unique<DirNode>();
    std::memcpy(node->entry, entry, sizeof node->entry);
    node->name = Trimmed(entry, 8);
    // The extension is added only when its first byte is not blank. Example: "DCIM    " with "   "
    // gives "DCIM", and "IMG_0001" with "JPG" gives "IMG_0001.JPG".
    if (entry[8] != ' ') {
        node->name += '.';
        node->name += Trimmed(entry + 8, 3);
    }
    return node;
}

// Little- and big-endian integer (de)serialisers for the camera's wire formats.
// Every multi-byte field on the wire goes through these, never through casts,
// so the layouts are independent of the host's byte order and alignment.
#ifndef CAMERA_WIRE_BYTE_ORDER_H
#define CAMERA_WIRE_BYTE_ORDER_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace wire {

inline uint16_t ReadLe16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t ReadLe32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint16_t ReadBe16(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
inline uint32_t ReadBe32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

inline void WriteLe16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void WriteLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void WriteBe16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
inline void WriteBe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// Name fields: at most max_chars characters, the rest of the field zero.
inline void WriteNameField(uint8_t* field, size_t field_size, size_t max_chars,
                           const std::string& name) {
    for (size_t i = 0; i < field_size; ++i)
        field[i] = i < max_chars && i < name.size() ? static_cast<uint8_t>(name[i]) : 0;
}
// The field up to its first zero byte, at most max_chars characters.
inline std::string ReadNameField(const uint8_t* field, size_t max_chars) {
    std::string name;
    for (size_t i = 0; i < max_chars && field[i] != 0; ++i)
        name.push_back(static_cast<char>(field[i]));
    return name;
}

} // namespace wire

#endif

// How a JPEG picture carries the camera's raw file: APP2 markers in order,
// each a header and at most RAW_CHUNK_PAYLOAD bytes of the file. The header
// of chunk i is RAW_CHUNK_TAG, then i in decimal with a leading zero below
// 10, then one blank ("Zarnraw00 ", ..., "Zarnraw10 ", "Zarnraw100 ").
// The writer and every reader of such pictures share these.
#ifndef ZARNIMG_RAW_ATTACHMENT_H
#define ZARNIMG_RAW_ATTACHMENT_H

#include <cstddef>

constexpr size_t RAW_CHUNK_PAYLOAD = 63000;
constexpr char RAW_CHUNK_TAG[] = "Zarnraw";
constexpr size_t RAW_CHUNK_TAG_LENGTH = sizeof RAW_CHUNK_TAG - 1;
constexpr unsigned char RAW_CHUNK_MARKER = 0xE2; // APP2

#endif

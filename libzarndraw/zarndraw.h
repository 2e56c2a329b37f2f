// libzarndraw: lossless JPEG rotation and resizing of RGB pictures.
#ifndef ZARNDRAW_H
#define ZARNDRAW_H

#include "libzarnimg/zarnimg.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Turns the JPEG file at path clockwise by 90, 180 or 270 degrees without
// recompressing it; every APPn and COM marker is kept. The turned copy is
// written to a new scratch file beside it and renamed over it only once
// complete, so a failure leaves the picture, and every other file, as it was.
// Always returns 0: failures show only on the error list.
int rotateJPEG(const char* path, int angle);

// rotateJPEG for callers that must know the outcome: 1 when the file was
// turned, 0 when it was left as it was, with the reason in last_error().
int rotate_jpeg_file(const char* path, int angle);

// The transformation of rotateJPEG on bytes in memory: 1 with out filled, or
// 0 with the failure recorded under "rotateJPEG".
int rotate_jpeg_bytes(const uint8_t* jpeg, size_t length, int angle, std::vector<uint8_t>* out);

// Scales one row of packed words from src_width to dst_width pixels.
void resample_row(uint32_t* dst, const uint32_t* src, int src_width, int dst_width);

// Scales the IMAGE_RGB picture src to the size of dst, whose pixels are
// already allocated; dst becomes IMAGE_RGB. 1 on success, 0 on failure.
int resize(const image_buffer* src, image_buffer* dst);

const char* zarndraw_version(); // "libzarndraw 1.0.0"

#endif

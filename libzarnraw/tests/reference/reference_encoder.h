// The straightforward form of encode_samples, the reference of its fast form.
#ifndef ZARNRAW_TESTS_REFERENCE_ENCODER_H
#define ZARNRAW_TESTS_REFERENCE_ENCODER_H

#include <cstddef>
#include <cstdint>
#include <vector>

void reference_encode_samples(const uint8_t* samples, size_t count, std::vector<uint8_t>& stream);

#endif

// The straightforward form of decoder_decode, the reference of its fast form.
#ifndef ZARNRAW_TESTS_REFERENCE_DECODER_H
#define ZARNRAW_TESTS_REFERENCE_DECODER_H

#include "libzarnraw/zarnraw.h"

#include <string>

int reference_decoder_decode(decoder* dec, int count, int length);

// The first difference between two decoders after decoding count samples:
// samples, interval, window, loader and models; empty when they agree.
std::string decoder_difference(const decoder* fast, const decoder* reference, int count);

#endif

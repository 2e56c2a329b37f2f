// The straightforward form of decoder_decode, the reference of its fast form.
#ifndef ZARNRAW_TESTS_REFERENCE_DECODER_H
#define ZARNRAW_TESTS_REFERENCE_DECODER_H

#include "libzarnraw/zarnraw.h"

int reference_decoder_decode(decoder* dec, int count, int length);

#endif

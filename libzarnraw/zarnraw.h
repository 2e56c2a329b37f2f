// libzarnraw: the camera's raw picture files and the adaptive arithmetic
// decoder of their compressed pixel data.
#ifndef ZARNRAW_H
#define ZARNRAW_H

#include <array>
#include <cstddef>
#include <cstdint>

#include "libzarnimg/zarnimg.h"

// ---------------------------------------------------------------------------
// Adaptive frequency models

constexpr int CDF_NAME_SIZE = 200;

// An adaptive model of top_symbol + 1 symbols. Symbol k owns the span from
// cum[k + 1] up to cum[k]; cum[0] = total and cum[top_symbol + 1] = 0 always.
struct cdf {
    int32_t top_symbol;
    int32_t total;    // (1 << bits) - 1, the scale of cum
    int32_t cursor;   // the symbol that currently donates frequency
    int32_t counter;  // symbols coded since the cursor last moved
    int32_t interval; // symbols to code before the cursor moves on
    char name[CDF_NAME_SIZE];
    int32_t* cum; // top_symbol + 2 entries, strictly falling
    int32_t adapt_shift;
};

// A model with total (1 << bits) - 1 and symbols 0..top_symbol (top_symbol + 1
// a power of two), not yet reset. Null when memory runs out.
cdf* cdf_create(int bits, int top_symbol, const char* name);
void cdf_reset(cdf* model);
// Gives the coded symbol one unit of frequency, taken from the cursor symbol.
void cdf_update(cdf* model, int symbol);
// Returns 1; a null model records "null pointer" and returns 0.
int cdf_free(cdf* model);

// ---------------------------------------------------------------------------
// Arithmetic decoder

constexpr int DECODER_OUTPUT_SIZE = 2000000;

// shift_table[v]: the left shift that brings v (1..255) into 128..255; 0 for 0.
extern const std::array<int32_t, 256> shift_table;
// delta_table[d * 32 + e * 4 + s]: the signed sample difference (as a byte)
// coded by the symbols d (cdf1), e (cdf2) and s (cdf3).
extern const std::array<int32_t, 256> delta_table;

struct decoder {
    uint32_t low;   // only the low 16 bits take part in comparisons
    uint32_t range; // 128..255 after every step
    uint32_t code;  // 16-bit window onto the coded bits
    int32_t skip;   // bits still to come before the next stuffing check (<= 0)
    uint32_t bit_buffer;
    int32_t bit_count;
    // The compressed stream, set by the caller. Reads at or past input_size
    // (the bytes the caller owns from input on) yield zero bytes.
    const uint8_t* input;
    size_t input_size;
    uint8_t* output; // DECODER_OUTPUT_SIZE decoded samples
    cdf* cdf1;
    cdf* cdf2;
    cdf* cdf3;
    int32_t position; // input bytes loaded into the bit buffer so far
    // When set, decoder_decode calls progress(progress_context, n) on its
    // thread whenever output samples 0 .. n - 1 are final: at least every
    // progress_step samples, and with the whole count at the end.
    void (*progress)(void* context, int samples);
    void* progress_context;
    int32_t progress_step;
};

// A decoder with its models and output array; null when memory runs out.
decoder* decoder_create();
// Decodes up to count samples (at most DECODER_OUTPUT_SIZE) from a stream of
// length bytes into output; samples after the end of the stream are 0.
// Returns length, or 0 after recording a failure (no input, bad count).
int decoder_decode(decoder* dec, int count, int length);
void decoder_free(decoder* dec);

// The next n bits (0..8) of the input, most significant first.
uint32_t get_bits(decoder* dec, int n);
// Removes a stuffed bit, if any, after n new bits entered code.
void unstuff(decoder* dec, int n);
// Decodes one symbol with the model and renormalises the interval.
int decode_symbol(decoder* dec, cdf* model);

// ---------------------------------------------------------------------------
// Raw files

// Fills a fresh img with the raw file of length bytes: 12-bit Bayer samples,
// dark samples, the FPN row and the header's properties. Returns 1, or 0
// after recording the failure under "zarnraw"/"decode" (img may then be
// partly filled; the caller frees it).
int decode(image_buffer* img, const uint8_t* bytes, size_t length);

// Told of the rows of a compressed picture as the decoder finishes them, so
// that a caller can work on the first rows on another thread while the
// later ones are still being decoded. Both calls come on the decoding
// thread; a plain file's rows are stored at once and the observer is not
// called.
struct decoded_rows_observer {
    // Before the first row: img has its final type, size, metadata and
    // FPN row, and decode changes no more of it than its pixel and dark rows.
    void (*started)(void* context, image_buffer* img);
    // Rows 0 .. rows - 1 of pixels and dark samples are final; the last call
    // gives the picture's height.
    void (*rows_final)(void* context, uint32_t rows);
    void* context;
};

// decode, telling the observer (when not null) of the finished rows.
int decode_observed(image_buffer* img, const uint8_t* bytes, size_t length,
                    const decoded_rows_observer* observer);

#endif

// Decompression of the camera's companded codes into linear values.
#include "libzarnprocess/decompress_tables.h"
#include "libzarnprocess/stages.h"
#include "libzarnprocess/vector_clones.h"

#include <algorithm>

namespace {

// Gives, for each sensor group, the first and last gamma codes that have calibration tables.
struct table_block_range {
    int group;
    int first_gamma; // GAMMACODEs with calibration data
    int last_gamma;
};

// Fixes the order of the tables: group after group, each made of gain blocks of consecutive gamma
// codes.
const table_block_range RANGES[] = {{1, 4, 31}, {2, 4, 11}, {4, 4, 7}, {5, 4, 7}};

// Returned for gamma codes that the group lacks; it maps every code to 0.
const int32_t ZERO_TABLE[DECOMPRESS_TABLE_SIZE] = {};

} // namespace

// Types 2, 4 and 5 have their own tables, and every other type uses group 1.
int decompress_sensor_group(int imgr_type) {
    return imgr_type == 2 || imgr_type == 4 || imgr_type == 5 ? imgr_type : 1;
}

int decompress_gain_blocks(int group) {
    return group == 2 ? 2 : 3;
}

// Returns null for codes out of range, which callers treat as no table.
const int32_t* decompress_table(int group, int gaincode, int gammacode) {
    if (gammacode < 0 || gammacode >= DECOMPRESS_GAMMA_CODES || gaincode < 0) {
        return nullptr;
    }
    int index = 0; // first data table of the group
    for (const table_block_range& range : RANGES) {
        // For example, group 4, gain 1, gamma 5 skips 3 × 28 tables of group 1 and 2 × 8 of group
        // 2, giving 100, then adds 1 × 4 + 1 to reach table 105.
        int per_block = range.last_gamma - range.first_gamma + 1;
        if (range.group == group) {
            // A gain beyond the group's blocks gives null, so the caller can fall back to the last
            // block.
            if (gaincode >= decompress_gain_blocks(group)) {
                return nullptr;
            }
            if (gammacode < range.first_gamma || gammacode > range.last_gamma) {
                return ZERO_TABLE;
            }
            return decompress_table_data[index + gaincode * per_block + gammacode -
                                         range.first_gamma];
        }
        index += decompress_gain_blocks(range.group) * per_block;
    }
    return nullptr;
}

const int32_t* decompress_table_of(const raw_metadata_cache* cache) {
    // Outside gamma codes 4..31 and gains 0..2 there is no table, and the samples are only
    // clamped.
    if (cache->gammacode < 4 || cache->gammacode > 31 || cache->gaincode < 0 ||
        cache->gaincode > 2) {
        return nullptr;
    }
    int group = decompress_sensor_group(cache->imgr_type);
    const int32_t* table = decompress_table(group, cache->gaincode, cache->gammacode);
    if (table == nullptr) {
        // Sensor type 2 has no 4x gain calibration: its 2x tables are the
        // closest there are.
        table = decompress_table(group, decompress_gain_blocks(group) - 1, cache->gammacode);
    }
    return table;
}

ZARN_VECTOR_CLONES
void decompress_samples(int32_t* p, size_t begin, size_t end, const int32_t* table) {
    for (size_t i = begin; i < end; ++i) {
        // The clamp to 0..4095 keeps p >> 4 within 0..255 for the lookup.
        p[i] = std::clamp(p[i], 0, 4095);
    }
    if (table != nullptr) {
        for (size_t i = begin; i < end; ++i) {
            p[i] = table[p[i] >> 4];
        }
    }
}

void log_decompress(image_buffer* image, const int32_t* table) {
    if (table != nullptr) {
        // The entry for the top code, divided by 4095, is logged as the factor.
        append_log(image, "REMAP - DECOMPRESS FACTOR %.2f\n", table[255] / 4095.0);
    }
}

int decompress(int flag, image_buffer* image) {
    if (flag == 0) {
        return 1;
    }
    const int32_t* table = decompress_table_of(raw_metadata());
    int32_t* p = samples(image);
    parallel_pixels(image,
                    [&](size_t begin, size_t end) { decompress_samples(p, begin, end, table); });
    log_decompress(image, table);
    return 1;
}

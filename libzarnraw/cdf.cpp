// The adaptive frequency models shared by the decoder and the encoder.
#include "libzarnraw/zarnraw.h"

#include "libzarnerror/zarnerror.h"

#include <cstdlib>
#include <cstring>

cdf* cdf_create(int bits, int top_symbol, const char* name) {
    // calloc starts cursor, counter and interval at 0 and zeroes the name buffer. cum gets
    // top_symbol + 2 entries, so cum[top_symbol + 1] exists and stays 0 as the lower edge of the
    // last symbol.
    cdf* model = static_cast<cdf*>(std::calloc(1, sizeof(cdf)));
    if (model == nullptr) {
        return nullptr;
    }
    model->cum = static_cast<int32_t*>(std::calloc(size_t(top_symbol) + 2, sizeof(int32_t)));
    if (model->cum == nullptr) {
        std::free(model);
        return nullptr;
    }
    model->top_symbol = top_symbol;
    model->total = (1 << bits) - 1;
    model->adapt_shift = 2;
    // At most CDF_NAME_SIZE − 1 bytes are copied, and calloc has already zeroed the last byte, so
    // the name stays terminated even when it is cut short.
    std::strncpy(model->name, name, CDF_NAME_SIZE - 1);
    return model;
}

void cdf_reset(cdf* model) {
    const int32_t n = model->top_symbol;
    model->cursor = n;
    model->counter = 0;
    model->interval = 0;
    for (int32_t i = 0; i <= n; ++i) {
        // This splits the range into equal, falling spans. With n = 3 and total 32767, cum[0..3]
        // become 32767, 24575, 16383 and 8191.
        model->cum[i] = ((n - i + 1) * model->total) / (n + 1);
    }
}

void cdf_update(cdf* model, int symbol) {
    int32_t* cum = model->cum;
    const int n = model->top_symbol;
    const int32_t donor = model->cursor;
    const bool moves = model->counter >= model->interval;
    // The mask wraps the cursor from n back to 0 when n + 1 is a power of two, as with n = 255.
    // The new interval is the next symbol's span shifted right by adapt_shift, which is a quarter
    // at the default of 2.
    const int32_t next = (donor + 1) & n;
    const int32_t next_interval = (cum[next] - cum[next + 1]) >> model->adapt_shift;
    model->cursor = moves ? next : donor;
    model->interval = moves ? next_interval : model->interval;
    model->counter = moves ? 1 : model->counter + 1;
    // The coded symbol's span grows by one and the donor's shrinks by one,
    // unless the donor has no more than one unit left.
    const int32_t gives = cum[donor] - cum[donor + 1] > 1;
    for (int k = 1; k <= n; ++k) {
        // This is done without branches. With donor 2 and symbol 5, cum[3..5] each rise by one:
        // symbol 5's span widens and symbol 2's narrows. cum[0] and cum[n + 1] never change.
        cum[k] += gives * (int32_t(k > donor && k <= symbol) - int32_t(k > symbol && k <= donor));
    }
}

int cdf_free(cdf* model) {
    if (model == nullptr) {
        record_error(TAG_ZARNRAW, "cdf_free", "null pointer");
        return 0;
    }
    std::free(model->cum);
    std::free(model);
    return 1;
}

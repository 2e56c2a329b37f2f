// The adaptive frequency models shared by the decoder and the encoder.
#include "libzarnraw/zarnraw.h"

#include "libzarnerror/zarnerror.h"

#include <cstdlib>
#include <cstring>

cdf* cdf_create(int bits, int top_symbol, const char* name) {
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
    std::strncpy(model->name, name, CDF_NAME_SIZE - 1);
    return model;
}

void cdf_reset(cdf* model) {
    const int32_t n = model->top_symbol;
    model->cursor = n;
    model->counter = 0;
    model->interval = 0;
    for (int32_t i = 0; i <= n; ++i) {
        model->cum[i] = ((n - i + 1) * model->total) / (n + 1);
    }
}

void cdf_update(cdf* model, int symbol) {
    int32_t* cum = model->cum;
    const int32_t donor = model->cursor;
    if (model->counter >= model->interval) {
        model->cursor = (donor + 1) & model->top_symbol;
        model->interval = (cum[model->cursor] - cum[model->cursor + 1]) >> model->adapt_shift;
        model->counter = 1;
    } else {
        model->counter += 1;
    }
    if (cum[donor] - cum[donor + 1] <= 1) {
        return;
    }
    // The coded symbol's span grows by one and the donor's shrinks by one.
    for (int k = donor + 1; k <= symbol; ++k) {
        cum[k] += 1;
    }
    for (int k = symbol + 1; k <= donor; ++k) {
        cum[k] -= 1;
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

// The adaptive frequency models shared by the decoder and the encoder.
#include "libzarnraw/coder.h"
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
    update_model(model, symbol);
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

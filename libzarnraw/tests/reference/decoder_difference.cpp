/*
 * Compares a fast decoder with the reference one after both have decoded count samples and names
 * the first difference as "field: fast (reference value)". The samples are checked first, then the
 * interval, code window, skip and bit loader, then each of the three models in order; an empty
 * string means everything agreed.
 */
#include "reference_decoder.h"

#include <cstring>

namespace {

// Both values arrive as int64_t, which holds every compared uint32_t and int32_t field unchanged.
std::string differs(const char* field, int64_t fast, int64_t reference) {
    return std::string(field) + ": " + std::to_string(fast) + " (reference " +
           std::to_string(reference) + ")";
}

} // namespace

std::string decoder_difference(const decoder* fast, const decoder* reference, int count) {
    for (int i = 0; i < count; ++i) {
        if (fast->output[i] != reference->output[i]) {
            return differs(("sample " + std::to_string(i)).c_str(), fast->output[i],
                           reference->output[i]);
        }
    }
    // Widening each field into one table lets a single loop check and report them in a fixed
    // order.
    const struct {
        const char* name;
        int64_t fast, reference;
    } fields[] = {{"low", fast->low, reference->low},
                  {"range", fast->range, reference->range},
                  {"code", fast->code, reference->code},
                  {"skip", fast->skip, reference->skip},
                  {"position", fast->position, reference->position},
                  {"bit_count", fast->bit_count, reference->bit_count},
                  {"bit_buffer", fast->bit_buffer, reference->bit_buffer}};
    for (const auto& field : fields) {
        if (field.fast != field.reference) {
            return differs(field.name, field.fast, field.reference);
        }
    }
    const cdf* fast_models[] = {fast->cdf1, fast->cdf2, fast->cdf3};
    const cdf* reference_models[] = {reference->cdf1, reference->cdf2, reference->cdf3};
    for (int m = 0; m < 3; ++m) {
        const cdf* a = fast_models[m];
        const cdf* b = reference_models[m];
        const std::string model = b->name;
        // Covers all top_symbol + 2 entries of cum, from cum[0] = total down to the final 0, with
        // the bound and name taken from the reference model.
        for (int k = 0; k < b->top_symbol + 2; ++k) {
            if (a->cum[k] != b->cum[k]) {
                return differs((model + " cum[" + std::to_string(k) + "]").c_str(), a->cum[k],
                               b->cum[k]);
            }
        }
        if (a->cursor != b->cursor) {
            return differs((model + " cursor").c_str(), a->cursor, b->cursor);
        }
        if (a->counter != b->counter) {
            return differs((model + " counter").c_str(), a->counter, b->counter);
        }
        if (a->interval != b->interval) {
            return differs((model + " interval").c_str(), a->interval, b->interval);
        }
    }
    return "";
}

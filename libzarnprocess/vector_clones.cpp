// Which vector form the loops run in.
#include "libzarnprocess/vector_clones.h"

#include <atomic>

namespace {

// Starts at the widest form, so unless limit_vector_form is called, the processor's own widest
// form runs.
std::atomic<int> form_limit{static_cast<int>(vector_form::avx512)};

vector_form widest_form_of_processor() {
#if ZARN_VECTOR_FORMS
    __builtin_cpu_init();
    // The AVX-512 form needs all four subsets that its target attribute names; if any is missing,
    // AVX2 is tried next.
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl"))
        return vector_form::avx512;
    if (__builtin_cpu_supports("avx2"))
        return vector_form::avx2;
#endif
    return vector_form::baseline;
}

} // namespace

bool processor_runs(vector_form form) {
    // Detected once, on the first call; initialisation of a function-local static is thread-safe.
    static const vector_form widest = widest_form_of_processor();
    return form <= widest;
}

vector_form vector_form_in_use() {
    // Counts down from the limit using the enum order baseline < avx2 < avx512. For example, a
    // limit of avx512 on an AVX2-only processor tries 2, then returns avx2.
    for (int form = form_limit.load(std::memory_order_relaxed); form > 0; form--)
        if (processor_runs(static_cast<vector_form>(form)))
            return static_cast<vector_form>(form);
    return vector_form::baseline;
}

void limit_vector_form(vector_form widest) {
    form_limit.store(static_cast<int>(widest), std::memory_order_relaxed);
}

const char* vector_form_name(vector_form form) {
    switch (form) {
    case vector_form::baseline:
        return "baseline";
    case vector_form::avx2:
        return "avx2";
    case vector_form::avx512:
        return "avx512";
    }
    return "";
}

// The pipeline's stages take their multiversioning from the helper that
// libzarnraw shares, and their heaviest loops from vector forms of their
// own.
//
// A vector form is a loop compiled for one level of x86-64: the baseline,
// AVX2, and AVX-512 with 512-bit vectors (which GCC's own clones leave at
// 256 bits, halving what a wide unit does per instruction). The pipeline
// runs the widest form the processor has; tests and benchmarks may hold it
// to a narrower one so that every form is run on a processor that has it.
// None of the forms uses FMA contraction (the library is built with
// -ffp-contract=off), so they all give the same bits.
#ifndef ZARNPROCESS_VECTOR_CLONES_H
#define ZARNPROCESS_VECTOR_CLONES_H

#include "cmake/target_clones.h"

enum class vector_form { baseline, avx2, avx512 };

// Whether this build and this processor run form.
bool processor_runs(vector_form form);
// The form the loops run in: the widest the processor runs, at most the limit.
vector_form vector_form_in_use();
// Holds every later run to forms no wider than widest (the widest the
// processor runs, by default).
void limit_vector_form(vector_form widest);
// "baseline", "avx2" or "avx512".
const char* vector_form_name(vector_form form);

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define ZARN_VECTOR_FORMS 1
#define ZARN_FORM_AVX2 __attribute__((target("avx2")))
#define ZARN_FORM_AVX512                                                                           \
    __attribute__((target("avx2,avx512f,avx512bw,avx512dq,avx512vl,prefer-vector-width=512")))
#else
#define ZARN_VECTOR_FORMS 0
#define ZARN_FORM_AVX2
#define ZARN_FORM_AVX512
#endif

// A loop with vector forms: a type whose static run is marked
// ZARN_VECTOR_LOOP, so that each form compiles the loop into itself.
#define ZARN_VECTOR_LOOP __attribute__((always_inline)) inline

template <typename Loop, typename... Args> ZARN_FORM_AVX512 void run_avx512(Args... args) {
    Loop::run(args...);
}
template <typename Loop, typename... Args> ZARN_FORM_AVX2 void run_avx2(Args... args) {
    Loop::run(args...);
}
template <typename Loop, typename... Args> void run_baseline(Args... args) {
    Loop::run(args...);
}

// Loop::run(args...) in the form in use.
template <typename Loop, typename... Args> void run_vector_form(Args... args) {
    switch (vector_form_in_use()) {
    case vector_form::avx512:
        run_avx512<Loop>(args...);
        return;
    case vector_form::avx2:
        run_avx2<Loop>(args...);
        return;
    case vector_form::baseline:
        run_baseline<Loop>(args...);
        return;
    }
}

#endif

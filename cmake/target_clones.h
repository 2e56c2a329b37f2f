// Hot loops compiled twice, for a newer x86-64 and for the baseline, with
// the loader picking the form the processor runs, so one program is fast on
// every x86-64 (GCC's function multiversioning; clang, which cannot clone
// templates, builds the baseline form alone, and so does a ThreadSanitizer
// build, whose instrumented resolvers would run before its runtime is
// ready).
//
// ZARN_VECTOR_CLONES: AVX2 for the pipeline's vectorised loops (without FMA,
// which would change the rounding of their real arithmetic).
// ZARN_SCALAR_CLONES: x86-64-v3 for integer bit work (BMI2 shifts by a
// register in one step, LZCNT).
#ifndef ZARN_TARGET_CLONES_H
#define ZARN_TARGET_CLONES_H

#if defined(__x86_64__) && defined(__ELF__) && defined(__GNUC__) && !defined(__clang__) &&         \
    !defined(__SANITIZE_THREAD__)
#define ZARN_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#define ZARN_SCALAR_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define ZARN_VECTOR_CLONES
#define ZARN_SCALAR_CLONES
#endif

#endif

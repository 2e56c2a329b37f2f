// The hot loops of the stages are compiled twice, for AVX2 and for the
// x86-64 baseline, and the loader picks the form the processor runs, so one
// program is fast on every x86-64 (GCC's function multiversioning; clang,
// which cannot clone templates, builds the baseline form alone, and so does a
// ThreadSanitizer build, whose instrumented resolvers would run before its
// runtime is ready).
#ifndef ZARNPROCESS_VECTOR_CLONES_H
#define ZARNPROCESS_VECTOR_CLONES_H

#if defined(__x86_64__) && defined(__ELF__) && defined(__GNUC__) && !defined(__clang__) &&         \
    !defined(__SANITIZE_THREAD__)
#define ZARN_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define ZARN_VECTOR_CLONES
#endif

#endif

// Bands of rows run on the pipeline's worker threads: a small pool made on
// first use and kept for the life of the process.
#ifndef ZARNPROCESS_PARALLEL_H
#define ZARNPROCESS_PARALLEL_H

using band_function = void (*)(const void* context, int begin, int end);

// Calls band(context, begin, end) for consecutive bands that together cover
// the rows first..end - 1, on as many threads as processing_threads() allows,
// and returns when every band is done. Bands are at least min_rows long; a
// range too short to share runs whole on the calling thread.
void run_bands(int first, int end, int min_rows, band_function band, const void* context);

// The same for any callable band(begin, end), without allocating. The bands
// must be independent: no band may read what another writes.
template <typename Band> void parallel_rows(int first, int end, int min_rows, const Band& band) {
    run_bands(
        first, end, min_rows,
        [](const void* context, int begin, int stop) {
            (*static_cast<const Band*>(context))(begin, stop);
        },
        &band);
}

#endif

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

using wave_function = void (*)(const void* context, int row, int first, int end);

// For stages that work in place in raster order where a unit of work (a
// pixel, a site) reads and writes only what the units of the rows next to
// it at most one unit to either side touch: calls run(context, row, first,
// end) for the units first..end - 1 of every row in runs of run_units,
// each row's runs in order, and each run only once the row before has done
// the units up to one beyond it. Rows go out to the threads as a wave, a
// run behind one another, so every unit sees what it would see on one
// thread.
void run_wave(int rows, int units, int run_units, wave_function run, const void* context);

// The same for any callable run(row, first, end), without allocating.
template <typename Run> void wave_rows(int rows, int units, int run_units, const Run& run) {
    run_wave(
        rows, units, run_units,
        [](const void* context, int row, int first, int end) {
            (*static_cast<const Run*>(context))(row, first, end);
        },
        &run);
}

#endif

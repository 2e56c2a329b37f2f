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

using chunk_function = void (*)(const void* context, int row, int begin, int end);

// Calls chunk(context, row, begin, end) for the rows first..end_row - 1 and,
// in each, for the columns 0..columns - 1 in chunks of chunk_columns, in
// raster order for any one row: a stage that works in place in raster order
// and reads at most reach rows and columns around a pixel. Several threads
// take rows in order; a row's chunk starts only when the row above has
// finished reach columns beyond it, and so sees exactly what the one-thread
// order shows it: the rows above final, the rows below untouched.
void run_wavefront(int first, int end_row, int columns, int chunk_columns, int reach,
                   chunk_function chunk, const void* context);

template <typename Chunk>
void wavefront_rows(int first, int end_row, int columns, int chunk_columns, int reach,
                    const Chunk& chunk) {
    run_wavefront(
        first, end_row, columns, chunk_columns, reach,
        [](const void* context, int row, int begin, int stop) {
            (*static_cast<const Chunk*>(context))(row, begin, stop);
        },
        &chunk);
}

#endif

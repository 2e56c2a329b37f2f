// A picture's JPEG data compressed while its rows are still being made: a
// thread of the stream's own compresses each row once its maker reports it
// final, into memory. Written out, the data follows the file's start and
// markers exactly where compress_rgb_words would have put them, so the file
// is the same byte for byte.
#include "libzarnimg/jpeg_encode.h"
#include "libzarnimg/zarnimg.h"

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
// clang-format off
#include <jerror.h>
// clang-format on

namespace {

// A destination that grows in memory as libjpeg fills it; the first member
// is libjpeg's view of it.
struct memory_sink {
    jpeg_destination_mgr manager;
    unsigned char* data = nullptr;
    size_t capacity = 0;

    size_t length() const { return capacity - manager.free_in_buffer; }
};

constexpr size_t FIRST_CAPACITY = 1 << 16;
constexpr unsigned char START_OF_IMAGE = 0xD8;

void start_memory(j_compress_ptr cinfo) {
    memory_sink* sink = reinterpret_cast<memory_sink*>(cinfo->dest);
    sink->data = static_cast<unsigned char*>(std::malloc(FIRST_CAPACITY));
    if (sink->data == nullptr)
        ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
    sink->capacity = FIRST_CAPACITY;
    sink->manager.next_output_byte = sink->data;
    sink->manager.free_in_buffer = sink->capacity;
}

// Called when the memory is full: doubles it.
boolean grow_memory(j_compress_ptr cinfo) {
    memory_sink* sink = reinterpret_cast<memory_sink*>(cinfo->dest);
    unsigned char* grown =
        static_cast<unsigned char*>(std::realloc(sink->data, 2 * sink->capacity));
    if (grown == nullptr)
        ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 1);
    sink->data = grown;
    sink->manager.next_output_byte = grown + sink->capacity;
    sink->manager.free_in_buffer = sink->capacity;
    sink->capacity *= 2;
    return TRUE;
}

void end_memory(j_compress_ptr) {}

void use_memory(j_compress_ptr cinfo, memory_sink* sink) {
    sink->manager.init_destination = start_memory;
    sink->manager.empty_output_buffer = grow_memory;
    sink->manager.term_destination = end_memory;
    cinfo->dest = &sink->manager;
}

} // namespace

struct jpeg_stream {
    const uint32_t* pixels;
    uint32_t width, height;
    std::mutex lock;
    std::condition_variable more;
    uint32_t rows_final = 0;   // under lock
    bool no_more_rows = false; // under lock
    memory_sink sink;          // the compressor thread's until it ends
    bool complete = false;     // read after the thread is joined
    std::thread compressor;

    // The rows final so far, once there are more than done; 0 when no more
    // will come.
    uint32_t wait_beyond(uint32_t done) {
        std::unique_lock<std::mutex> hold(lock);
        more.wait(hold, [&] { return no_more_rows || rows_final > done; });
        return rows_final > done ? rows_final : 0;
    }

    // Tells the compressor that no more rows come and waits for it: the
    // data is complete when every row came.
    void end() {
        {
            std::lock_guard<std::mutex> hold(lock);
            no_more_rows = true;
        }
        more.notify_one();
        if (compressor.joinable())
            compressor.join();
    }

    void compress() {
        JSAMPLE* row = static_cast<JSAMPLE*>(std::malloc(3 * static_cast<size_t>(width) + 1));
        if (row == nullptr)
            return;
        jpeg_compress_struct cinfo;
        jpeg_error_trap trap;
        trap_errors(&cinfo, &trap);
        if (setjmp(trap.resume) != 0) {
            jpeg_destroy_compress(&cinfo);
            std::free(row);
            return;
        }
        jpeg_create_compress(&cinfo);
        use_memory(&cinfo, &sink);
        set_picture_parameters(&cinfo, width, height);
        jpeg_start_compress(&cinfo, TRUE);
        while (cinfo.next_scanline < height) {
            const uint32_t ready = wait_beyond(cinfo.next_scanline);
            if (ready == 0)
                break;
            while (cinfo.next_scanline < ready) {
                JSAMPROW rows[1] = {row_samples(
                    pixels + static_cast<size_t>(cinfo.next_scanline) * width, width, row)};
                jpeg_write_scanlines(&cinfo, rows, 1);
            }
        }
        if (cinfo.next_scanline == height) {
            jpeg_finish_compress(&cinfo);
            complete = true;
        }
        jpeg_destroy_compress(&cinfo);
        std::free(row);
    }
};

jpeg_stream* jpeg_stream_start(const uint32_t* pixels, uint32_t width, uint32_t height) {
    jpeg_stream* stream = new (std::nothrow) jpeg_stream;
    if (stream == nullptr)
        return nullptr;
    stream->pixels = pixels;
    stream->width = width;
    stream->height = height;
    try {
        stream->compressor = std::thread([stream] { stream->compress(); });
    } catch (const std::system_error&) {
        delete stream;
        return nullptr;
    }
    return stream;
}

void jpeg_stream_rows_final(jpeg_stream* stream, uint32_t rows) {
    {
        std::lock_guard<std::mutex> hold(stream->lock);
        stream->rows_final = rows;
    }
    stream->more.notify_one();
}

int jpeg_stream_finish(jpeg_stream* stream) {
    stream->end();
    return stream->complete ? 1 : 0;
}

void jpeg_stream_free(jpeg_stream* stream) {
    if (stream == nullptr)
        return;
    stream->end();
    std::free(stream->sink.data);
    delete stream;
}

bool jpeg_stream_fits(const jpeg_stream* stream, const image_buffer* img) {
    return stream != nullptr && stream->complete && stream->width == img->width &&
           stream->height == img->height;
}

jpeg_encode_result write_streamed_picture(FILE* file, const jpeg_stream* stream,
                                          marker_callback write_markers, void* context) {
    // The compressed data begins with the file's start (SOI); the markers
    // come right after it.
    const unsigned char* data = stream->sink.data;
    const size_t length = stream->sink.length();
    if (length < 2 || data[0] != 0xFF || data[1] != START_OF_IMAGE)
        return jpeg_encode_result::library_error;
    memory_sink start;
    jpeg_compress_struct cinfo;
    jpeg_error_trap trap;
    trap_errors(&cinfo, &trap);
    if (setjmp(trap.resume) != 0) {
        jpeg_destroy_compress(&cinfo);
        std::free(start.data);
        return jpeg_encode_result::library_error;
    }
    jpeg_create_compress(&cinfo);
    use_memory(&cinfo, &start);
    set_picture_parameters(&cinfo, stream->width, stream->height);
    jpeg_start_compress(&cinfo, TRUE);
    if (write_markers != nullptr)
        write_markers(&cinfo, context);
    const bool written = std::fwrite(start.data, 1, start.length(), file) == start.length() &&
                         std::fwrite(data + 2, 1, length - 2, file) == length - 2;
    jpeg_destroy_compress(&cinfo);
    std::free(start.data);
    return written ? jpeg_encode_result::ok : jpeg_encode_result::library_error;
}

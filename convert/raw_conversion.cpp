#include "convert/raw_conversion.h"
#include "convert/catalog_text.h"

#include "libzarnerror/zarnerror.h"
#include "libzarnimg/large_pages.h"
#include "libzarnimg/zarnimg.h"
#include "libzarnprocess/zarnprocess.h"
#include "libzarnraw/zarnraw.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

// The reason the libraries recorded for the failure of the step just run
// (each step starts with last_error_reset()).
std::string recorded_reason() {
    const char* message = last_error().message;
    return message != nullptr ? message : "";
}

ConversionResult failure(ConversionStatus status, const char* message, std::string detail = "") {
    return ConversionResult{status, message, std::move(detail)};
}

// The output name must pick a writer that can hold the picture: the decoded
// Bayer picture goes to PPM or PNG, a processed one to anything but PPM.
ConversionResult check_output_name(const RawConversion& request) {
    const picture_format format = picture_format_for_path(request.output_path);
    if (format == PICTURE_NONE) {
        return failure(ConversionStatus::bad_output_name,
                       N_("the output name must contain .jpg, .png, .bmp or .ppm"));
    }
    if (!request.process && format != PICTURE_PPM && format != PICTURE_PNG) {
        return failure(ConversionStatus::bad_output_name,
                       N_("an unprocessed picture can only be written as .ppm or .png"));
    }
    if (request.process && format == PICTURE_PPM) {
        return failure(ConversionStatus::bad_output_name,
                       N_("a processed picture cannot be written as .ppm; use .jpg, .png or .bmp"));
    }
    return ConversionResult{};
}

// A fresh record with the 2,048-byte log text that the pipeline appends to.
image_buffer* create_record() {
    image_buffer* img = image_create();
    if (img == nullptr) {
        return nullptr;
    }
    img->text = static_cast<char*>(std::calloc(IMAGE_TEXT_CAPACITY, 1));
    if (img->text == nullptr) {
        image_free(img);
        return nullptr;
    }
    std::strcpy(img->text, "\r\n");
    return img;
}

// The JPEG picture data of a conversion, compressed on a second thread while
// the pipeline's last stages finish the rows, when the pipeline may use more
// than one thread and the picture goes to a JPEG file.
class overlapped_jpeg {
  public:
    explicit overlapped_jpeg(const RawConversion& request)
        : wanted_(request.process && processing_threads() >= 2 &&
                  picture_format_for_path(request.output_path) == PICTURE_JPG) {}
    ~overlapped_jpeg() { jpeg_stream_free(stream_); }
    overlapped_jpeg(const overlapped_jpeg&) = delete;
    overlapped_jpeg& operator=(const overlapped_jpeg&) = delete;

    // Null when the picture is compressed when it is written.
    const finished_rows_observer* observer() const { return wanted_ ? &observer_ : nullptr; }

    // Waits for the compression; the stream, or null when there is none.
    const jpeg_stream* finish() {
        if (stream_ != nullptr && jpeg_stream_finish(stream_) == 0) {
            jpeg_stream_free(stream_);
            stream_ = nullptr;
        }
        return stream_;
    }

  private:
    static void started(void* context, const uint32_t* pixels, uint32_t width, uint32_t height) {
        static_cast<overlapped_jpeg*>(context)->stream_ = jpeg_stream_start(pixels, width, height);
    }
    static void rows_final(void* context, uint32_t rows) {
        jpeg_stream* stream = static_cast<overlapped_jpeg*>(context)->stream_;
        if (stream != nullptr)
            jpeg_stream_rows_final(stream, rows);
    }

    bool wanted_;
    jpeg_stream* stream_ = nullptr;
    const finished_rows_observer observer_{started, rows_final, this};
};

// The pipeline's parameters and scratch buffers for one picture. A
// compressed picture gets them as soon as its size is known, and the first
// raw stages then follow its decoder row by row on a second thread.
class pipeline_run {
  public:
    explicit pipeline_run(const RawConversion& request) : request_(request) {}
    ~pipeline_run() { release(); }
    pipeline_run(const pipeline_run&) = delete;
    pipeline_run& operator=(const pipeline_run&) = delete;

    // On one thread the first stages would only run after the decoder all
    // the same: the decoder is then left to run without reporting.
    const decoded_rows_observer* observer() const {
        return request_.process && processing_threads() >= 2 ? &observer_ : nullptr;
    }

    ConversionResult run(image_buffer* img, overlapped_jpeg& jpeg) {
        ConversionResult prepared = prepare(img);
        if (prepared.status != ConversionStatus::ok) {
            return prepared;
        }
        last_error_reset();
        const int processed =
            process_raw_image_after(img, &params_, plane_, line_, jpeg.observer(), early_);
        jpeg.finish();
        release(); // before the picture is written, which needs memory of its own
        if (processed == 0) {
            return failure(ConversionStatus::processing_failed,
                           N_("the raw picture could not be processed"), recorded_reason());
        }
        // The sensor's side data has served its purpose.
        image_alloc(img, img->width, img->height, 0, 0);
        return ConversionResult{};
    }

  private:
    void release() {
        early_raw_stages_free(early_);
        early_ = nullptr;
        std::free(plane_);
        plane_ = nullptr;
        std::free(line_);
        line_ = nullptr;
    }

    // Loads the parameters (once) and allocates the buffers for the
    // picture's size.
    ConversionResult prepare(const image_buffer* img) {
        if (!loaded_) {
            init_processing_params(&params_);
            if (request_.parameter_file != nullptr) {
                // A missing or unreadable file leaves the defaults.
                load_params(request_.parameter_file, &params_);
            }
            params_.ycbcr_resize = 0;
            params_.upsample = 1;
            params_.downsample = 1;
            loaded_ = true;
        }
        if (plane_ == nullptr) {
            const size_t bytes =
                sizeof(int32_t) * scratch_plane_ints(img->width, img->height, &params_);
            plane_ = static_cast<int32_t*>(std::malloc(bytes));
            prefer_large_pages(plane_, bytes);
        }
        if (plane_ == nullptr) {
            return failure(ConversionStatus::no_memory_for_plane,
                           N_("not enough memory for the picture's work buffer"));
        }
        if (line_ == nullptr) {
            line_ = static_cast<int32_t*>(std::malloc(
                sizeof(int32_t) * scratch_line_ints(img->width, img->height, &params_)));
        }
        if (line_ == nullptr) {
            return failure(ConversionStatus::no_memory_for_line,
                           N_("not enough memory for the picture's row buffer"));
        }
        return ConversionResult{};
    }

    static void started(void* context, image_buffer* img) {
        pipeline_run& run = *static_cast<pipeline_run*>(context);
        if (run.prepare(img).status == ConversionStatus::ok) {
            run.early_ = early_raw_stages_start(img, &run.params_, run.plane_);
        }
    }
    static void rows_final(void* context, uint32_t rows) {
        early_raw_stages* early = static_cast<pipeline_run*>(context)->early_;
        if (early != nullptr) {
            early_raw_stages_rows_final(early, rows);
        }
    }

    const RawConversion& request_;
    processing_params params_{};
    bool loaded_ = false;
    int32_t* plane_ = nullptr;
    int32_t* line_ = nullptr;
    early_raw_stages* early_ = nullptr;
    const decoded_rows_observer observer_{started, rows_final, this};
};

ConversionResult write_outputs(image_buffer* img, const RawConversion& request,
                               const jpeg_stream* compressed) {
    // The attachment is counted in 32-bit words: a file whose length is not a
    // multiple of 4 is padded with zero bytes rather than cut, so that the
    // picture carries all of it. The decoder reads the padding as it reads
    // what lies past any file's end.
    std::vector<uint8_t> padded;
    if (request.attach_raw) {
        const size_t words = (request.raw_size + 3) / 4;
        uint8_t* bytes = const_cast<uint8_t*>(request.raw);
        if (words * 4 != request.raw_size) {
            padded.assign(request.raw, request.raw + request.raw_size);
            padded.resize(words * 4, 0);
            bytes = padded.data();
        }
        img->raw_kind = RAW_ATTACHMENT_RAWFILE;
        img->raw_xsize = static_cast<int32_t>(words);
        img->raw_ysize = 1;
        img->raw_bytes = bytes; // lent: cleared before the record goes
    }
    last_error_reset();
    const int written = write_with_jpeg_stream(request.output_path, img, compressed);
    img->raw_kind = RAW_ATTACHMENT_NONE;
    img->raw_xsize = 0;
    img->raw_ysize = 0;
    img->raw_bytes = nullptr;
    if (written == 0) {
        return failure(ConversionStatus::write_failed, N_("cannot write the picture file"),
                       recorded_reason());
    }
    if (request.second_output_path != nullptr) {
        last_error_reset();
        if (write_with_jpeg_stream(request.second_output_path, img, compressed) == 0) {
            return failure(ConversionStatus::write_failed,
                           N_("cannot write the second picture file"), recorded_reason());
        }
    }
    return ConversionResult{};
}

// The request's dates, else the moment of the conversion for all three.
void set_picture_dates(const RawConversion& request) {
    char now[EXIF_DATE_SIZE];
    format_exif_date(std::time(nullptr), now);
    const auto date = [&now](const char* given) { return given != nullptr ? given : now; };
    set_exif_dates(date(request.date_time), date(request.date_time_original),
                   date(request.date_time_digitized));
}

ConversionResult convert(image_buffer* img, const RawConversion& request) {
    pipeline_run pipeline(request);
    last_error_reset();
    if (decode_observed(img, request.raw, request.raw_size, pipeline.observer()) == 0) {
        return failure(ConversionStatus::decode_failed, N_("the raw file cannot be decoded"),
                       recorded_reason());
    }
    overlapped_jpeg jpeg(request);
    if (request.process) {
        ConversionResult processed = pipeline.run(img, jpeg);
        if (processed.status != ConversionStatus::ok) {
            return processed;
        }
        set_exif_identity(request.make, request.model, request.software);
        set_picture_dates(request);
    }
    ConversionResult written = write_outputs(img, request, jpeg.finish());
    set_exif_dates(nullptr, nullptr, nullptr); // the next picture's are its own
    return written;
}

} // namespace

ConversionResult convert_raw(const RawConversion& request) {
    if (request.raw == nullptr || request.output_path == nullptr) {
        return failure(ConversionStatus::decode_failed, N_("no raw data or no output name"));
    }
    ConversionResult named = check_output_name(request);
    if (named.status != ConversionStatus::ok) {
        return named;
    }
    image_buffer* img = create_record();
    if (img == nullptr) {
        return failure(ConversionStatus::no_memory, N_("not enough memory for the picture"));
    }
    ConversionResult result = convert(img, request);
    image_free(img);
    return result;
}

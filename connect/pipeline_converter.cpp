/*
 * Runs a raw picture job through the conversion pipeline and maps its result to a camera status
 * code. Some failures also print a fixed line on stderr.
 */
#include "connect/pipeline_converter.h"

#include "camera/camera_status.h"
#include "convert/raw_conversion.h"

#include <cstdio>

namespace {

int32_t StatusOf(ConversionStatus status) {
    switch (status) {
    case ConversionStatus::ok:
        return kStatusOk;
    case ConversionStatus::decode_failed:
        return kStatusDecodeFailed;
    // Both allocation failures print different lines but give the same status as no_memory, which
    // prints nothing.
    case ConversionStatus::no_memory_for_plane:
        std::fputs("err: unable to allocate buf\n", stderr);
        return kStatusOutOfMemory;
    case ConversionStatus::no_memory_for_line:
        std::fputs("err: unable to allocate subbuf\n", stderr);
        return kStatusOutOfMemory;
    case ConversionStatus::no_memory:
        return kStatusOutOfMemory;
    case ConversionStatus::processing_failed:
        std::fputs("error in processing!\n", stderr);
        return kStatusProcessingFailed;
    // These two cases leave the switch and reach the write-failed status below. Any value not
    // listed here reaches that status as well.
    case ConversionStatus::bad_output_name:
    case ConversionStatus::write_failed:
        break;
    }
    return kStatusWriteFailed;
}

} // namespace

int32_t ConvertWithPipeline(const RawPictureJob& job) {
    // The request is filled field by field from the job, so a field added to both types has to be
    // copied here as well.
    RawConversion request;
    request.raw = job.raw;
    request.raw_size = job.raw_size;
    request.parameter_file = job.parameter_file;
    request.make = job.make;
    request.model = job.model;
    request.software = job.software;
    request.attach_raw = job.attach_raw;
    request.output_path = job.output_path;
    request.second_output_path = job.second_output_path;
    return StatusOf(convert_raw(request).status);
}

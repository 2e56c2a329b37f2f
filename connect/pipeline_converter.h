// The conversion the programs give their camera: a downloaded raw picture
// goes through the maker's decoder, pipeline and writers (convert/), and the
// outcome becomes a camera status.
#ifndef CONNECT_PIPELINE_CONVERTER_H
#define CONNECT_PIPELINE_CONVERTER_H

#include "camera/raw_converter.h"

int32_t ConvertWithPipeline(const RawPictureJob& job);

#endif

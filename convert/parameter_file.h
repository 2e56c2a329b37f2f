// Whether a conversion will use a processing parameter file. The loader
// quietly keeps the defaults for a file it cannot use; the programs say so,
// and why, with these texts.
#ifndef CONVERT_PARAMETER_FILE_H
#define CONVERT_PARAMETER_FILE_H

#include <string>

// Why convert_raw would keep the default parameters instead of loading the
// file at path, or null when it will load it. The reasons are constant
// English texts for the message catalog; a missing file gives
// PARAMETER_FILE_MISSING (callers that only look for an optional file,
// such as "correction.dat" in the picture folder, need not warn then).
const char* parameter_file_problem(const std::string& path);
extern const char* const PARAMETER_FILE_MISSING;

// The warning about such a file, its texts passed through translate (the
// message catalog): 'The processing parameters in "PATH" were not used
// (REASON); the default parameters were used instead.'
std::string parameter_file_warning(const std::string& path, const char* reason,
                                   const char* (*translate)(const char*));

#endif

// Golden outputs of the whole conversion: raw files of many sizes and
// contents, plain and arithmetic-coded, decoded and processed under header
// values and parameter files that reach every stage and mode. The hashes in
// golden_hashes.txt were made by the straightforward forms of the decoder and
// the stages; any faster form must reproduce every byte.
//
// ZARN_GOLDEN_WRITE=FILE writes the hashes of the current code to FILE
// instead of comparing (only for adding cases: existing lines must not move).
#include "libzarnimg/zarnimg.h"
#include "libzarnprocess/zarnprocess.h"
#include "libzarnraw/zarnraw.h"
#include "libzarnraw/zarnraw_encode.h"
#include "followed_decode.h"
#include "test_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// FNV-1a, 64 bits.
class Hash {
  public:
    // Folds each byte into the 64-bit state by XOR and then a multiply that wraps modulo 2^64, so
    // the hash depends on both the bytes and their order.
    void bytes(const void* data, size_t n) {
        const auto* p = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < n; i++)
            value_ = (value_ ^ p[i]) * 0x100000001b3ull;
    }
    // Splits the word into its bytes lowest first, so a word hashes the same on hosts of either
    // byte order and the golden hashes stay portable.
    void word(uint32_t v) {
        const uint8_t le[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        bytes(le, 4);
    }
    // Hashes the terminating NUL as well, so consecutive texts keep their boundaries: "ab" then
    // "c" hashes differently from "a" then "bc".
    void text(const std::string& s) { bytes(s.data(), s.size() + 1); }
    // Sixteen hex digits with leading zeros plus the NUL fill the 17 chars exactly.
    std::string hex() const {
        char out[17];
        std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(value_));
        return out;
    }

  private:
    // The state every hash starts from; hashing no bytes at all returns it unchanged.
    uint64_t value_ = 0xcbf29ce484222325ull;
};

// Deterministic on every platform: integer arithmetic only.
class Lcg {
  public:
    explicit Lcg(uint32_t seed) : state_(seed) {}
    // Updates the state and returns it; unsigned arithmetic wraps modulo 2^32, so the sequence for
    // a seed is the same on every compiler. The high bits vary most, which is why callers take
    // them with shifts such as >> 24.
    uint32_t next() { return state_ = state_ * 1664525u + 1013904223u; }

  private:
    uint32_t state_;
};

// A smaller set than the fast-form tests use; each value gives a different code pattern in
// sensor_codes.
enum class Content { noise, flat, saturated, scene };

// 8-bit sensor codes of the whole sensor (dark columns included).
std::vector<uint8_t> sensor_codes(Content content, uint32_t w, uint32_t h) {
    // One code per sensor sample, in rows of w, including the columns raw_file later splits off as
    // dark.
    std::vector<uint8_t> codes(size_t{w} * h);
    // The seed comes from the size alone, so the same picture size and content always give the
    // same codes.
    Lcg random(w * 7919u + h);
    for (uint32_t r = 0; r < h; r++) {
        for (uint32_t c = 0; c < w; c++) {
            int v = 0;
            switch (content) {
            case Content::noise:
                v = int(random.next() >> 24);
                break;
            case Content::flat:
                v = 131;
                break;
            case Content::saturated:
                v = 255;
                break;
            case Content::scene: {
                // Gradients, a bright disc, patches of colour, edges and grain.
                const int colour = int(r & 1) + int(c & 1);
                // A base that rises from 40 across columns by up to 120 and down rows by up to 50.
                v = 40 + int(c * 120 / w) + int(r * 50 / h);
                const int dx = int(c) - int(w * 2 / 3), dy = int(r) - int(h / 3);
                // A disc of radius h/6 centred two thirds across and a third down. For w=40, h=34,
                // the sample at (0, 0) has dx=-26, dy=-11, and 797 is not below 32, so it gets no
                // disc.
                if (dx * dx + dy * dy < int(h * h / 36))
                    v += 140;
                // Blocks of 24 rows by 32 columns where this holds become a flat patch whose value
                // depends on the cell position; the patch replaces the gradient and the disc.
                if ((r / 24 + c / 32) % 5 == 0)
                    v = colour == 0 ? 200 : (colour == 1 ? 80 : 50);
                if ((r / 24 + c / 32) % 7 == 1)
                    v = colour == 2 ? 230 : 120;
                // Scales by cell position (10/12 up to 14/12) and adds grain from -4 to 3. At (0,
                // 0) of a 40x34 scene the patch gives 200, the scale gives 166, and the grain
                // leaves 162 to 169.
                v = v * (10 + 2 * colour) / 12 + int(random.next() >> 29) - 4;
                break;
            }
            }
            // Clamps to the 8-bit range, so gradients plus the disc that pass 255 saturate instead
            // of wrapping.
            codes[size_t{r} * w + c] = uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
        }
    }
    return codes;
}

// Header values of an exposure: they choose tables and branches in the stages.
struct Exposure {
    // The exposure's part of every hash key, as in "small-scene/daylight/defaults".
    const char* name;
    // Each is copied into the raw file's header by raw_file.
    uint8_t sensor_type, gain_code, gamma_code, lighting, image_average;
    uint16_t tint;
};

// Index 0 is the one whose JPEG is hashed and the only exposure for the largest pictures; the
// tests below pick entries by index, so reordering changes which runs they make.
const Exposure EXPOSURES[] = {
    {"daylight", 1, 0, 8, 0, 100, 0}, {"indoor", 5, 1, 7, 1, 60, 3},  {"dark", 99, 2, 5, 2, 40, 85},
    {"sensor2", 2, 0, 11, 1, 120, 0}, {"sensor4", 4, 0, 6, 0, 90, 0},
};

struct Picture {
    const char* name;
    Content content;
    // Includes the dark columns: raw_file takes two when the width is over 4, none otherwise.
    uint32_t width, height; // the sensor's, with two dark columns
    // Only compressed pictures are also run with the first stages following the decoder.
    bool compressed;
};

std::vector<uint8_t> raw_file(const Picture& picture, const Exposure& exposure) {
    // Pictures of width 4 or less get no dark columns, and raw.dark is then null.
    const uint32_t dark_columns = picture.width > 4 ? 2 : 0;
    const std::vector<uint8_t> codes = sensor_codes(picture.content, picture.width, picture.height);
    std::vector<uint8_t> pixels, dark, fpn(picture.width);
    for (uint32_t r = 0; r < picture.height; r++) {
        const uint8_t* row = codes.data() + size_t{r} * picture.width;
        // Each sensor row splits: its leading columns become the picture's pixels, and the last
        // dark_columns become the dark samples.
        pixels.insert(pixels.end(), row, row + picture.width - dark_columns);
        dark.insert(dark.end(), row + picture.width - dark_columns, row + picture.width);
    }
    for (uint32_t c = 0; c < picture.width; c++)
        fpn[c] = uint8_t((c * 37 + 11) % 23);
    // The remaining header fields are fixed for every picture, so only the exposure, size, content
    // and compression vary between files.
    raw_picture raw;
    raw.width = picture.width;
    raw.height = picture.height;
    raw.dark_columns = dark_columns;
    raw.compressed = picture.compressed;
    raw.firmware_version = 0x105;
    raw.hardware_version = 3;
    raw.serial_number = 9;
    raw.sensor_type = exposure.sensor_type;
    raw.tint = exposure.tint;
    raw.gamma_code = exposure.gamma_code;
    raw.gain_code = exposure.gain_code;
    raw.frame_rate_divider = 3;
    raw.image_average = exposure.image_average;
    raw.top_bin_count = 4;
    raw.saturation_count = 321;
    raw.lighting = exposure.lighting;
    raw.border_top = 2;
    raw.border_bottom = 2;
    raw.border_left = 4;
    raw.border_right = 3;
    raw.pixels = pixels.data();
    // Null when the picture has no dark columns, rather than a pointer into the empty vector.
    raw.dark = dark_columns ? dark.data() : nullptr;
    raw.fpn = fpn.data();
    std::vector<uint8_t> file;
    // A failed write adds a test failure but still returns the file, which may then be empty.
    EXPECT_EQ(write_raw_file(raw, file), 1);
    return file;
}

// Parameter files, each reaching stages and modes the defaults leave out.
struct ParameterFile {
    const char* name;
    // The lines follow a fixed two-line preamble that load writes before them.
    const char* lines; // null: the defaults, no file
};

// Index 0 must stay the defaults: the JPEG, the largest pictures and the side-by-side runs refer
// to entries by index, and the names are part of the golden keys.
const ParameterFile PARAMETER_FILES[] = {
    {"defaults", nullptr},
    {"all-noise", "processing.noise.removefpn = 1\nprocessing.noise.rowcolumn = 1\n"
                  "processing.remap.picnic = 1\nprocessing.remap.crosstalk = 2\n"},
    {"manual", "processing.remap.crosstalk = 1\nprocessing.remap.whitebalance = 2\n"
               "processing.remap.whitebalance.manual.r = 1.3\n"
               "processing.remap.whitebalance.manual.b = 1.7\n"
               "processing.remap.blackpoint.manual = 1\n"
               "processing.remap.blackpoint.manual.value = 90\n"
               "processing.remap.whitepoint.manual = 1\n"
               "processing.remap.whitepoint.manual.value = 3000\n"
               "processing.rgb.gamma.manual = 1\nprocessing.rgb.gamma.manual.value = 2.2\n"
               "processing.rgb.matrix.manual = 1\nprocessing.rgb.matrix.manual.value = 0.7\n"
               "processing.ycbcr.sharpen.value = 2.5\n"},
    {"bilinear-resize",
     "processing.rgb.interpolation = 2\nprocessing.ycbcr.resize = 1\n"
     "processing.ycbcr.starkiller = 0\nprocessing.remap.whitebalance.bermuda = 0\n"},
    {"shrink", "processing.ycbcr.resize = 1\nprocessing.ycbcr.resize.upsample = 2\n"
               "processing.ycbcr.resize.downsample = 3\nprocessing.noise.rowcolumn = 1\n"},
    {"hdr", "processing.hdr = 1\nprocessing.remap.crosstalk = 1\n"},
    {"no-ycbcr", "processing.ycbcr = 0\nprocessing.noise.starkiller = 0\n"},
    {"no-interpolation", "processing.rgb.interpolation = 0\n"},
    {"all-off", "processing.noise.starkiller = 0\nprocessing.noise.directional = 0\n"
                "processing.remap.decompress = 0\nprocessing.remap.darkcurrent = 0\n"
                "processing.remap.crosstalk = 0\nprocessing.remap.whitebalance = 0\n"
                "processing.rgb.matrix = 0\nprocessing.ycbcr.sharpen = 0\n"},
};

// A file name of this call alone: the golden tests run side by side, in
// processes and in threads.
std::string temp_path(const std::string& name) {
    // The counter is shared by every thread of the process and the pid separates processes, so no
    // two calls return the same path while the tests run.
    static std::atomic<int> calls{0};
    // testing::TempDir() ends in a path separator, so the name is appended directly.
    return testing::TempDir() + "zarn_golden_" + std::to_string(getpid()) + "_" +
           std::to_string(calls++) + "_" + name;
}

// The defaults come from init_processing_params; a file only overrides the keys its lines set.
processing_params load(const ParameterFile& file) {
    processing_params params;
    init_processing_params(&params);
    if (file.lines != nullptr) {
        const std::string path = temp_path(std::string(file.name) + ".dat");
        // The temporary stream is flushed and closed at the end of this statement, before
        // load_params opens the path.
        std::ofstream(path) << "# zarnstuff Configuration File\nprocessing.version = 4.0\n"
                            << file.lines;
        EXPECT_EQ(load_params(path.c_str(), &params), 1) << file.name;
        // Removed straight after loading, whether or not the load succeeded.
        std::remove(path.c_str());
    }
    return params;
}

// Hashes everything a stage can change: type, size, pixels, dark and fixed-pattern samples,
// metadata listing and log text, each in a fixed order.
void hash_record(Hash& hash, const image_buffer* img) {
    hash.word(uint32_t(img->type));
    hash.word(img->width);
    hash.word(img->height);
    // pixels are hashed as unsigned words; dark and fpn samples below are cast to uint32_t for the
    // same little-endian form.
    for (size_t i = 0; i < size_t{img->width} * img->height; i++)
        hash.word(img->pixels[i]);
    for (size_t i = 0; i < size_t(img->dark_count) * img->height; i++)
        hash.word(uint32_t(img->dark[i]));
    for (size_t i = 0; i < size_t(img->fpn_count) * img->width; i++)
        hash.word(uint32_t(img->fpn[i]));
    // A metadata listing longer than the buffer hashes only what kvpl_print writes into it.
    char listing[4096] = "";
    kvpl_print(listing, sizeof listing, img->metadata);
    hash.text(listing);
    // A null log hashes like an empty one: both give a single NUL byte.
    hash.text(img->text ? img->text : "");
}

// The values a run writes back into its parameters, printed with %.17g so every double keeps all
// its digits and any change in the last bit changes the hash.
void hash_results(Hash& hash, const processing_params& p) {
    char text[512];
    std::snprintf(text, sizeof text, "%d %d %.17g %.17g %.17g %d %.17g %.17g %.17g %.17g %.17g",
                  p.black_point, p.white_point, p.exposure, p.gamma, p.matrix_factor, p.snapped,
                  p.final_gains[0], p.final_gains[1], p.final_gains[2], p.grey_world_gains[0],
                  p.grey_world_gains[2]);
    hash.text(text);
}

// Every processed run starts from a fresh decode, so runs of one file share nothing but the bytes.
ImagePtr decoded(const std::vector<uint8_t>& file) {
    ImagePtr img(image_create());
    EXPECT_EQ(decode(img.get(), file.data(), file.size()), 1);
    // A zeroed log of the full capacity, started with a line break, for the stages to append to;
    // image_buffer's owner frees it with the picture.
    img->text = static_cast<char*>(std::calloc(PROCESSING_LOG_CAPACITY, 1));
    std::strcpy(img->text, "\r\n");
    return img;
}

// The JPEG file with its three date and time texts (the moment of writing)
// blanked.
std::string jpeg_hash(image_buffer* img, const jpeg_stream* compressed = nullptr) {
    // A JPEG can only be hashed through a file here, so each call writes, reads back and removes
    // its own temporary path.
    const std::string path = temp_path("picture.jpg");
    EXPECT_EQ(write_with_jpeg_stream(path.c_str(), img, compressed), 1);
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(path.c_str());
    size_t blanked = 0;
    // Searches only the first 2048 bytes, where the header texts lie. A match is 19 chars with ':'
    // at 4, 7, 13, 16, a space at 10 and a digit first, the shape "dddd:dd:dd dd:dd:dd", and is
    // overwritten with '#'.
    for (size_t i = 0; i + 19 <= bytes.size() && i < 2048; i++) {
        const char* p = bytes.data() + i;
        if (p[4] == ':' && p[7] == ':' && p[10] == ' ' && p[13] == ':' && p[16] == ':' &&
            std::isdigit(static_cast<unsigned char>(p[0]))) {
            bytes.replace(i, 19, 19, '#');
            blanked++;
        }
    }
    // Exactly three blanked texts; more or fewer means a header changed, and the hash could then
    // hold the time of writing.
    EXPECT_EQ(blanked, 3u);
    Hash hash;
    hash.bytes(bytes.data(), bytes.size());
    return hash.hex();
}

// Each line is a name then a hash, separated by whitespace; a name given twice keeps its last
// hash, and a missing file gives an empty map.
std::map<std::string, std::string> expected_hashes() {
    std::map<std::string, std::string> hashes;
    // Without ZARN_SOURCE_DIR the path is relative to the working directory.
    const char* dir = std::getenv("ZARN_SOURCE_DIR");
    std::ifstream in(std::string(dir ? dir : ".") + "/libzarnprocess/tests/golden_hashes.txt");
    std::string name, hash;
    while (in >> name >> hash)
        hashes[name] = hash;
    return hashes;
}

// Compares (or, with ZARN_GOLDEN_WRITE, appends) the hashes of one picture.
void check(const std::map<std::string, std::string>& actual) {
    // In write mode nothing is compared, so the test passes whatever the code produces.
    if (const char* out = std::getenv("ZARN_GOLDEN_WRITE")) {
        // Appends, so each test writes its own lines to the one file.
        std::ofstream file(out, std::ios::app);
        for (const auto& [name, hash] : actual)
            file << name << ' ' << hash << '\n';
        return;
    }
    // Read once per process and shared by every test that checks.
    static const std::map<std::string, std::string> expected = expected_hashes();
    for (const auto& [name, hash] : actual) {
        const auto found = expected.find(name);
        // A case with no golden line stops at its first such name; the rest of its hashes are not
        // compared.
        ASSERT_NE(found, expected.end()) << "no golden hash for " << name;
        EXPECT_EQ(hash, found->second) << name;
    }
}

struct GoldenCase {
    Picture picture;
    std::vector<const Exposure*> exposures;
    std::vector<const ParameterFile*> files;
    // Only for the defaults and the first exposure; see OutputsKeepEveryByte.
    bool jpeg; // also the JPEG file of the default parameters
};

std::vector<const Exposure*> all_exposures() {
    std::vector<const Exposure*> all;
    for (const Exposure& e : EXPOSURES)
        all.push_back(&e);
    return all;
}

std::vector<const ParameterFile*> all_files() {
    std::vector<const ParameterFile*> all;
    for (const ParameterFile& f : PARAMETER_FILES)
        all.push_back(&f);
    return all;
}

std::vector<GoldenCase> golden_cases() {
    const auto everything = all_exposures();
    const auto every_file = all_files();
    // The largest pictures use one exposure and few files, to keep the test's time down.
    const std::vector<const Exposure*> daylight = {&EXPOSURES[0]};
    const std::vector<const Exposure*> daylight_indoor = {&EXPOSURES[0], &EXPOSURES[1]};
    const std::vector<const ParameterFile*> defaults = {&PARAMETER_FILES[0]};
    return {
        {{"tiny-noise", Content::noise, 9, 7, true}, everything, every_file, false},
        {{"tiny-flat", Content::flat, 6, 4, false}, daylight, every_file, false},
        {{"small-scene", Content::scene, 40, 34, true}, everything, every_file, true},
        {{"odd-noise", Content::noise, 99, 75, false}, everything, every_file, false},
        {{"odd-flat", Content::flat, 97, 77, true}, everything, every_file, false},
        {{"odd-saturated", Content::saturated, 101, 73, false}, everything, every_file, false},
        {{"odd-scene", Content::scene, 333, 247, true}, daylight_indoor, every_file, true},
        {{"full-scene", Content::scene, 1288, 1028, true}, daylight, defaults, true},
        {{"full-noise", Content::noise, 1288, 1028, false}, daylight, {&PARAMETER_FILES[1]}, false},
    };
}

// The rows a run reports final, copied the moment they are reported, and
// on request compressed as a conversion compresses them.
class FinishedRows {
  public:
    // With compress set, the stream starts when the run reports its start and takes the rows as
    // they become final.
    explicit FinishedRows(bool compress) : compress_(compress) {}
    ~FinishedRows() { jpeg_stream_free(stream_); }
    const finished_rows_observer* observer() const { return &observer_; }

    // Every reported row must be the finished picture's, reported once.
    void expect_final(const image_buffer* img, const std::string& where) const {
        // A run that never reported a start is not checked here; started() tells callers whether
        // it did.
        if (starts_ == 0)
            return;
        // The picture's rows must be reported final in increasing counts up to its height, with
        // exactly one start.
        EXPECT_EQ(starts_, 1) << where;
        EXPECT_TRUE(in_order_) << where;
        EXPECT_EQ(width_, img->width) << where;
        EXPECT_EQ(height_, img->height) << where;
        EXPECT_EQ(reported_, img->height) << where;
        // The copies were taken when each row was reported, so this also checks that no later
        // stage changed a row already reported final.
        EXPECT_TRUE(std::equal(copies_.begin(), copies_.end(), img->pixels)) << where;
    }
    bool started() const { return starts_ > 0; }
    const jpeg_stream* compressed() {
        // Null when there is no stream or when jpeg_stream_finish fails.
        return stream_ != nullptr && jpeg_stream_finish(stream_) ? stream_ : nullptr;
    }

  private:
    static void started(void* context, const uint32_t* pixels, uint32_t width, uint32_t height) {
        FinishedRows& rows = *static_cast<FinishedRows*>(context);
        // Keeps the run's pixel pointer so rows_final can copy from it.
        rows.starts_++, rows.pixels_ = pixels, rows.width_ = width, rows.height_ = height;
        if (rows.compress_)
            rows.stream_ = jpeg_stream_start(pixels, width, height);
    }
    static void rows_final(void* context, uint32_t count) {
        FinishedRows& rows = *static_cast<FinishedRows*>(context);
        // Each count must exceed the one before and stay within the height; once broken, in_order_
        // stays false.
        rows.in_order_ = rows.in_order_ && count > rows.reported_ && count <= rows.height_;
        // Copies only the newly final rows, from the last reported count up to this one: counts 3
        // then 7 on width 10 copy samples 30 to 69.
        rows.copies_.insert(rows.copies_.end(), rows.pixels_ + size_t{rows.reported_} * rows.width_,
                            rows.pixels_ + size_t{count} * rows.width_);
        rows.reported_ = count;
        if (rows.stream_ != nullptr)
            jpeg_stream_rows_final(rows.stream_, count);
    }

    bool compress_;
    jpeg_stream* stream_ = nullptr;
    const uint32_t* pixels_ = nullptr;
    uint32_t width_ = 0, height_ = 0, reported_ = 0;
    int starts_ = 0;
    bool in_order_ = true;
    std::vector<uint32_t> copies_;
    // Holds this object's address as its context, which is why copying is deleted by the const
    // member and the observer must not outlive the object.
    const finished_rows_observer observer_{started, rows_final, this};
};

// Processes the decoded picture in place, the last stages row by row when
// rows is given; the hash of the result.
std::string processed_hash(image_buffer* img, const ParameterFile& parameters,
                           FinishedRows* rows = nullptr) {
    // Each call loads the parameters afresh, because the run writes its results into them.
    processing_params params = load(parameters);
    std::vector<int32_t> plane(scratch_plane_ints(img->width, img->height, &params));
    std::vector<int32_t> line(scratch_line_ints(img->width, img->height, &params));
    // With a null observer the run takes the plain path; the golden test compares both paths'
    // hashes.
    const int result = process_raw_image_observed(img, &params, plane.data(), line.data(),
                                                  rows != nullptr ? rows->observer() : nullptr);
    if (rows != nullptr)
        rows->expect_final(img, parameters.name);
    Hash hash;
    // The result code, the picture and the written-back parameters all enter the hash, so a
    // difference in any of them shows.
    hash.word(uint32_t(result));
    hash_record(hash, img);
    hash_results(hash, params);
    return hash.hex();
}

// The hash of the raw file decoded with the first stages following the
// decoder, on two threads whatever the machine has; whether they followed.
std::string followed_hash(const std::vector<uint8_t>& file, const ParameterFile& parameters,
                          bool* followed) {
    // Two threads whatever the machine has, so the decoder and the early stages can run side by
    // side; 0 restores the default afterwards.
    set_processing_threads(2);
    // The parameters are given to the FollowedDecode, which runs with them and writes its results
    // there, read back through decode.params().
    FollowedDecode decode(load(parameters));
    ImagePtr img(image_create());
    img->text = static_cast<char*>(std::calloc(PROCESSING_LOG_CAPACITY, 1));
    std::strcpy(img->text, "\r\n");
    // The observer starts the early stages when decoding begins and passes each final row count to
    // them.
    EXPECT_EQ(decode_observed(img.get(), file.data(), file.size(), decode.observer()), 1);
    const int result = decode.process_rest(img.get());
    Hash hash;
    hash.word(uint32_t(result));
    hash_record(hash, img.get());
    hash_results(hash, decode.params());
    *followed = decode.followed();
    set_processing_threads(0);
    return hash.hex();
}

// Whether the first stages may follow the decoder under these parameters:
// the star killer runs and nothing before it needs the whole picture.
bool stages_may_follow(const ParameterFile& parameters) {
    const processing_params params = load(parameters);
    // Removing fixed-pattern noise or row and column noise needs the whole picture before the star
    // killer, so either one keeps the stages from following.
    return params.noise_starkiller != 0 && params.removefpn == 0 && params.rowcolumn == 0;
}

class Golden : public testing::TestWithParam<GoldenCase> {};

// Each case hashes its decode, then for every parameter file the sequential run, the row-by-row
// run, the followed run for compressed pictures and the JPEG when asked, and checks them all
// against the golden file.
TEST_P(Golden, OutputsKeepEveryByte) {
    const GoldenCase& golden = GetParam();
    std::map<std::string, std::string> actual;
    for (const Exposure* exposure : golden.exposures) {
        const std::vector<uint8_t> file = raw_file(golden.picture, *exposure);
        const std::string prefix = std::string(golden.picture.name) + "/" + exposure->name;
        {
            ImagePtr img = decoded(file);
            Hash hash;
            hash_record(hash, img.get());
            actual[prefix + "/decoded"] = hash.hex();
        }
        for (const ParameterFile* parameters : golden.files) {
            const std::string name = prefix + "/" + parameters->name;
            // Only the defaults with the first exposure, so each picture with jpeg set gets one
            // JPEG key.
            const bool jpeg =
                golden.jpeg && parameters == &PARAMETER_FILES[0] && exposure == &EXPOSURES[0];
            ImagePtr img = decoded(file);
            actual[name] = processed_hash(img.get(), *parameters);
            // The last stages row by row, their rows compressed as they come,
            // give the same picture and file.
            ImagePtr again = decoded(file);
            FinishedRows rows(jpeg);
            EXPECT_EQ(processed_hash(again.get(), *parameters, &rows), actual[name])
                << name << " row by row";
            if (golden.picture.compressed) {
                // The first stages following the decoder on their thread.
                bool followed = false;
                EXPECT_EQ(followed_hash(file, *parameters, &followed), actual[name])
                    << name << " with the first stages following the decoder";
                // 15x13 is the smallest size followed, as GoldenFollowed's smallest picture tests;
                // below it the stages must not follow even when the parameters allow it.
                const bool big_enough = golden.picture.width >= 15 && golden.picture.height >= 13;
                EXPECT_EQ(followed, big_enough && stages_may_follow(*parameters)) << name;
            }
            if (jpeg) {
                // The JPEG of the sequentially processed picture; the row-by-row compressed stream
                // must give the same bytes once its date texts are blanked.
                actual[prefix + "/jpeg"] = jpeg_hash(img.get());
                EXPECT_TRUE(rows.started()) << name;
                const jpeg_stream* compressed = rows.compressed();
                EXPECT_NE(compressed, nullptr) << name;
                EXPECT_EQ(jpeg_hash(again.get(), compressed), actual[prefix + "/jpeg"])
                    << name << " compressed row by row";
            }
        }
    }
    check(actual);
}

// The first stages following the decoder give the sequential run's bytes on
// the smallest pictures they follow and on damaged streams: bytes garbled,
// the rest of the stream zero, or a stream that ends early (its recorded
// length cut), whose missing samples the decoder fills with zeros.
TEST(GoldenFollowed, SmallPicturesAndDamagedStreamsKeepEveryByte) {
    // Every picture is at least 15x13 and compressed, so the stages follow whenever the parameters
    // allow.
    const Picture pictures[] = {{"smallest", Content::scene, 15, 13, true},
                                {"odd", Content::noise, 18, 17, true},
                                {"one-report", Content::scene, 47, 16, true},
                                {"mid", Content::scene, 250, 131, true}};
    // The stream's recorded length and where it starts.
    const auto stream_length = [](const std::vector<uint8_t>& file) {
        uint32_t length = 0;
        // Four bytes at offset 8 in host byte order, so this reads and writes the same length only
        // on little-endian hosts.
        std::memcpy(&length, file.data() + 8, 4);
        return length;
    };
    const auto cut_length = [&](std::vector<uint8_t>& file, uint32_t keep_percent) {
        const uint32_t length = stream_length(file) * keep_percent / 100;
        std::memcpy(file.data() + 8, &length, 4);
    };
    const auto pixel_offset = [](const std::vector<uint8_t>& file) {
        // Two bytes at offsets 16 and 17, lowest first.
        return size_t{file[16]} | size_t{file[17]} << 8;
    };
    for (const Picture& picture : pictures) {
        const std::vector<uint8_t> whole = raw_file(picture, EXPOSURES[1]);
        std::vector<std::pair<std::string, std::vector<uint8_t>>> files = {{"whole", whole}};
        // The byte just past the stream's recorded end.
        const size_t stream_end = pixel_offset(whole) + stream_length(whole);
        std::vector<uint8_t> garbled = whole;
        Lcg random(picture.width);
        // Starting 40 bytes into the stream, every 23rd byte up to the stream's end becomes a
        // pseudo-random one seeded from the width.
        for (size_t i = pixel_offset(garbled) + 40; i < stream_end; i += 23)
            garbled[i] = uint8_t(random.next() >> 24);
        files.emplace_back("garbled", garbled);
        std::vector<uint8_t> zero_tail = whole;
        // Zeroes the last third of the stream, up to its recorded end.
        std::fill(zero_tail.begin() + long(stream_end - stream_length(whole) / 3),
                  zero_tail.begin() + long(stream_end), 0);
        files.emplace_back("zero tail", zero_tail);
        for (uint32_t percent : {0u, 20u, 60u}) {
            std::vector<uint8_t> cut = whole;
            // Rewrites only the recorded length, leaving the bytes in place: a length of 1000 cut
            // to 60% becomes 600, and 0% leaves an empty stream.
            cut_length(cut, percent);
            files.emplace_back("cut to " + std::to_string(percent) + "%", cut);
        }
        const auto decoded_hash = [](const std::vector<uint8_t>& file) {
            Hash hash;
            hash_record(hash, decoded(file).get());
            return hash.hex();
        };
        for (const auto& [damage, file] : files) {
            if (damage != "whole") {
                // Each damage must change the decoded picture; otherwise the case would only
                // repeat the whole file's.
                EXPECT_NE(decoded_hash(file), decoded_hash(whole)) << picture.name << " " << damage;
            }
            for (const ParameterFile& parameters : PARAMETER_FILES) {
                const std::string name =
                    std::string(picture.name) + " " + damage + " " + parameters.name;
                ImagePtr img = decoded(file);
                const std::string sequential = processed_hash(img.get(), parameters);
                bool followed = false;
                EXPECT_EQ(followed_hash(file, parameters, &followed), sequential) << name;
                // No size condition here, unlike the golden test: every picture in this list is
                // large enough to follow.
                EXPECT_EQ(followed, stages_may_follow(parameters)) << name;
            }
        }
    }
}

// A batch converts pictures side by side, one thread each: every run keeps
// its own header values and gamma table.
TEST(GoldenSideBySide, PicturesOnTheirOwnThreadsKeepEveryByte) {
    // Both pictures and all four exposure and file pairs are also Golden cases, so each key below
    // has a golden hash.
    const Picture scene{"odd-scene", Content::scene, 333, 247, true};
    const Picture noise{"odd-noise", Content::noise, 99, 75, false};
    const struct {
        const Picture* picture;
        const Exposure* exposure;
        const ParameterFile* parameters;
    } runs[] = {{&scene, &EXPOSURES[0], &PARAMETER_FILES[0]},
                {&noise, &EXPOSURES[2], &PARAMETER_FILES[2]},
                {&scene, &EXPOSURES[1], &PARAMETER_FILES[1]},
                {&noise, &EXPOSURES[4], &PARAMETER_FILES[0]}};
    std::vector<std::vector<uint8_t>> files;
    for (const auto& run : runs)
        files.push_back(raw_file(*run.picture, *run.exposure));
    // One processing thread per run, so each run's stages stay on its own thread.
    set_processing_threads(1);
    std::vector<std::string> hashes(std::size(runs));
    std::vector<std::thread> threads;
    for (size_t i = 0; i < std::size(runs); i++) {
        // Each thread writes only its own slot of hashes, so the threads share no written state in
        // this test; repeating three times lets a run's leftovers reach the next.
        threads.emplace_back([&, i] {
            for (int repeat = 0; repeat < 3; repeat++) {
                ImagePtr img = decoded(files[i]);
                // Only the last repeat's hash is kept and checked.
                hashes[i] = processed_hash(img.get(), *runs[i].parameters);
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    // The hashes are compared only after every thread has joined.
    set_processing_threads(0);
    std::map<std::string, std::string> actual;
    for (size_t i = 0; i < std::size(runs); i++)
        actual[std::string(runs[i].picture->name) + "/" + runs[i].exposure->name + "/" +
               runs[i].parameters->name] = hashes[i];
    check(actual);
}

INSTANTIATE_TEST_SUITE_P(Pictures, Golden, testing::ValuesIn(golden_cases()),
                         [](const testing::TestParamInfo<GoldenCase>& param_info) {
                             // Test names from the picture names, with '-' turned into '_' since
                             // gtest names allow only letters, digits and underscores.
                             std::string name = param_info.param.picture.name;
                             for (char& ch : name)
                                 ch = ch == '-' ? '_' : ch;
                             return name;
                         });

} // namespace

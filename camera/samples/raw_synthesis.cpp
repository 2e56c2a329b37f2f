#include "camera/samples/raw_synthesis.h"

#include "libzarnprocess/zarnprocess.h"
#include "libzarnraw/raw_format.h"
#include "libzarnraw/zarnraw_encode.h"

#include <algorithm>
#include <cmath>

namespace {

// Scene white lands on this code, leaving headroom for highlights.
constexpr int kWhiteCode = 200;
constexpr int kBlackCode = 3;
// Sensitivities of the red, green and blue photosites to white light; their
// ratios lie inside the white balance's neutral region.
constexpr double kSensitivity[3] = {1.0, 0.9, 0.7};
// Each photosite keeps this share of its light and passes the rest in equal
// parts to its four neighbours.
constexpr double kCrosstalkKeep = 0.8;
constexpr double kShotNoise = 0.35; // standard deviation per square root of the signal
constexpr uint32_t kNoiseSeed = 0x5EED1234u;

struct LinearScene {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<float> rgb; // linear light, 0..1
};

double SrgbToLinear(uint8_t value) {
    double v = value / 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

// The picture in linear light, scaled down by area averaging when it is
// larger than the sensor's picture area.
LinearScene ToLinearScene(const RgbPicture& picture) {
    const uint32_t max_width = raw_format::MAX_WIDTH - kSynthDarkColumns;
    const uint32_t max_height = raw_format::MAX_HEIGHT;
    double scale =
        std::min({1.0, double(max_width) / picture.width, double(max_height) / picture.height});
    LinearScene scene;
    scene.width = std::max(1u, uint32_t(picture.width * scale));
    scene.height = std::max(1u, uint32_t(picture.height * scale));
    scene.rgb.assign(size_t{scene.width} * scene.height * 3, 0.0f);
    double to_linear[256];
    for (int v = 0; v < 256; ++v) {
        to_linear[v] = SrgbToLinear(uint8_t(v));
    }
    for (uint32_t y = 0; y < scene.height; ++y) {
        const uint32_t y0 = uint32_t(uint64_t{y} * picture.height / scene.height);
        const uint32_t y1 =
            std::max(y0 + 1, uint32_t(uint64_t{y + 1} * picture.height / scene.height));
        for (uint32_t x = 0; x < scene.width; ++x) {
            const uint32_t x0 = uint32_t(uint64_t{x} * picture.width / scene.width);
            const uint32_t x1 =
                std::max(x0 + 1, uint32_t(uint64_t{x + 1} * picture.width / scene.width));
            double sum[3] = {0, 0, 0};
            for (uint32_t sy = y0; sy < y1; ++sy) {
                for (uint32_t sx = x0; sx < x1; ++sx) {
                    const uint8_t* p = picture.At(sx, sy);
                    for (int c = 0; c < 3; ++c) {
                        sum[c] += to_linear[p[c]];
                    }
                }
            }
            const double area = double(x1 - x0) * (y1 - y0);
            for (int c = 0; c < 3; ++c) {
                scene.rgb[(size_t{y} * scene.width + x) * 3 + c] = float(sum[c] / area);
            }
        }
    }
    return scene;
}

// Bayer channel of a photosite: red at even row and column, blue at odd row
// and column, green elsewhere.
int BayerChannel(uint32_t x, uint32_t y) {
    if ((x + y) % 2 != 0) {
        return 1;
    }
    return y % 2 == 0 ? 0 : 2;
}

class NoiseSource {
  public:
    // Roughly normal with mean 0 and deviation 1 (sum of four uniforms).
    double Next() {
        double sum = 0;
        for (int i = 0; i < 4; ++i) {
            state_ ^= state_ << 13;
            state_ ^= state_ >> 17;
            state_ ^= state_ << 5;
            sum += state_ / 4294967296.0;
        }
        return (sum - 2.0) * std::sqrt(3.0);
    }

  private:
    uint32_t state_ = kNoiseSeed;
};

// The code whose table value is nearest to value: the inverse of decompression.
uint8_t Compand(const int32_t* table, double value) {
    const int32_t* end = table + DECOMPRESS_TABLE_SIZE;
    const int32_t* above = std::lower_bound(table, end, int32_t(std::min(value, 1e9)));
    if (above == end) {
        return 255;
    }
    if (above != table && value - above[-1] < *above - value) {
        --above;
    }
    return uint8_t(above - table);
}

uint8_t ClampCode(int code) {
    return uint8_t(std::clamp(code, 0, 255));
}

uint8_t SizeCode(uint32_t width, uint32_t height) {
    for (uint8_t code : {1, 2, 6}) {
        uint32_t w = 0;
        uint32_t h = 0;
        if (raw_format::fixed_size(code, &w, &h) && w == width && h == height) {
            return code;
        }
    }
    return raw_format::SIZE_CODE_IN_HEADER;
}

// Column offsets of the fixed-pattern noise, in the FPN row's units.
uint8_t FpnByte(uint32_t column) {
    uint32_t n = column * 2654435761u;
    return uint8_t(8 + (n >> 16) % 24);
}

} // namespace

bool SynthesizeRaw(const RgbPicture& picture, const RawSynthesisOptions& options,
                   std::vector<uint8_t>* file) {
    if (picture.width == 0 || picture.height == 0 ||
        picture.rgb.size() != size_t{picture.width} * picture.height * 3 ||
        !IsRawVersion(options.version)) {
        return false;
    }
    const int32_t* table = decompress_table(decompress_sensor_group(kSynthSensorType),
                                            kSynthGainCode, kSynthGammaCode);
    const LinearScene scene = ToLinearScene(picture);
    const uint32_t w = scene.width;
    const uint32_t h = scene.height;
    const double black = table[kBlackCode];
    const double white = table[kWhiteCode] - black;

    // Light reaching each photosite, before crosstalk.
    std::vector<double> light(size_t{w} * h);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            int channel = BayerChannel(x, y);
            light[size_t{y} * w + x] =
                scene.rgb[(size_t{y} * w + x) * 3 + channel] * kSensitivity[channel] * white;
        }
    }
    auto at = [&](int64_t x, int64_t y) {
        // Mirrored at the edges, so a border photosite leaks as much as any other.
        x = x < 0 ? 1 : (x >= w ? int64_t{w} - 2 : x);
        y = y < 0 ? 1 : (y >= h ? int64_t{h} - 2 : y);
        return light[size_t(std::clamp<int64_t>(y, 0, h - 1)) * w +
                     size_t(std::clamp<int64_t>(x, 0, w - 1))];
    };

    const uint32_t sensor_width = w + kSynthDarkColumns;
    std::vector<uint8_t> fpn(sensor_width);
    for (uint32_t c = 0; c < sensor_width; ++c) {
        fpn[c] = FpnByte(c);
    }
    // The FPN row holds column offsets in sixteenths of a code at gain 1x.
    auto column_offset = [&](uint32_t c) { return (fpn[c] << kSynthGainCode) / 16.0; };

    NoiseSource noise;
    std::vector<uint8_t> pixels(size_t{w} * h);
    std::vector<uint8_t> dark(size_t{kSynthDarkColumns} * h);
    uint64_t code_sum = 0;
    uint32_t saturated = 0;
    uint32_t top_bin = 0;
    const double leak = (1.0 - kCrosstalkKeep) / 4;
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            double signal = kCrosstalkKeep * at(x, y) +
                            leak * (at(x - 1, y) + at(x + 1, y) + at(x, y - 1) + at(x, y + 1));
            signal += kShotNoise * std::sqrt(std::max(signal, 0.0)) * noise.Next();
            int code = Compand(table, black + std::max(signal, 0.0));
            uint8_t value = ClampCode(int(std::lround(code + column_offset(x))));
            pixels[size_t{y} * w + x] = value;
            code_sum += value;
            saturated += value == 255;
            top_bin += value >= 240;
        }
        for (uint32_t d = 0; d < kSynthDarkColumns; ++d) {
            double code = kBlackCode + 0.5 * noise.Next() + column_offset(w + d);
            dark[size_t{y} * kSynthDarkColumns + d] = ClampCode(int(std::lround(code)));
        }
    }

    raw_picture raw;
    raw.version = options.version;
    raw.compressed = options.compressed;
    raw.width = sensor_width;
    raw.height = h;
    raw.size_code = SizeCode(sensor_width, h);
    raw.dark_columns = kSynthDarkColumns;
    raw.firmware_version = 0x2070;
    raw.hardware_version = 2;
    raw.serial_number = 0x17;
    raw.sensor_type = kSynthSensorType;
    raw.tint = 120;
    raw.gamma_code = kSynthGammaCode;
    raw.gain_code = kSynthGainCode;
    raw.frame_rate_divider = 3;
    raw.image_average = uint8_t(code_sum / pixels.size());
    raw.top_bin_count = uint8_t(std::min(top_bin, 255u));
    raw.saturation_count = uint16_t(std::min(saturated, 65535u));
    // Demosaicing leaves the outermost rows and columns unsure.
    raw.border_top = raw.border_bottom = raw.border_left = raw.border_right = 1;
    raw.pixels = pixels.data();
    raw.dark = dark.data();
    raw.fpn = fpn.data();
    return write_raw_file(raw, *file) == 1;
}

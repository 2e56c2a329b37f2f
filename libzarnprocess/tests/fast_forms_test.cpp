// The fast forms of the stages (vectorised loops, bands of rows on several
// threads) against their straightforward forms, on pictures of many sizes
// and contents, with every thread count giving the same bytes; the stages
// with vector forms in each form the processor runs.
#include "libzarnprocess/vector_clones.h"
#include "reference/reference_stages.h"
#include "stage_fixture.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

namespace {

enum class Content { noise, flat, saturated, scene, spikes, sky };

const char* content_name(Content c) {
    switch (c) {
    case Content::noise:
        return "noise";
    case Content::flat:
        return "flat";
    case Content::saturated:
        return "saturated";
    case Content::scene:
        return "scene";
    case Content::spikes:
        return "spikes";
    case Content::sky:
        return "sky";
    }
    return "";
}

// A value below limit for (r, c): random, flat, at the top, a smooth scene
// with grain, a dark field with bright single samples, or a bright field
// whose blue samples stand above the rest, with grain that now and then
// breaks its flatness.
uint32_t content_value(Content content, Noise& noise, int r, int c, uint32_t limit) {
    switch (content) {
    case Content::noise:
        return noise.next(limit);
    case Content::flat:
        return limit / 2;
    case Content::saturated:
        return limit - 1;
    case Content::scene:
        return (uint32_t(r * 5 + c * 3) % limit / 2 + limit / 4 + noise.next(limit / 16 + 1)) %
               limit;
    case Content::spikes:
        return noise.next(40) == 0 ? limit - 1 : noise.next(limit / 32 + 1);
    case Content::sky:
        return (limit / 2 + ((r & c & 1) ? limit / 8 : 0) + noise.next(limit / 8)) % limit;
    }
    return 0;
}

// What the stage works on: 12-bit Bayer samples, or packed 8-bit channels.
// wide: samples up to 2^24, as extreme white balance gains leave them on
// the HDR path; signed15: samples from -(2^14 - 1) to 2^14 - 1, the widest
// range whose demosaicing weights are taken in ints, and signed17 from
// -(2^16 - 1) to 2^16 - 1, whose weights would overflow an int.
enum class Kind { bayer12, bayer8, wide, signed15, signed17, rgb, ycbcr };

ImagePtr picture(Kind kind, Content content, int w, int h) {
    Noise noise(uint32_t(w * 131 + h * 7 + int(content)));
    const int32_t type = kind == Kind::bayer8  ? IMAGE_BAYER8
                         : kind == Kind::rgb   ? IMAGE_RGB
                         : kind == Kind::ycbcr ? IMAGE_YCBCR
                                               : IMAGE_BAYER12;
    return make_image(type, w, h, [&](int r, int c) {
        if (kind == Kind::signed15 || kind == Kind::signed17) {
            const uint32_t half = kind == Kind::signed15 ? (1u << 14) - 1 : (1u << 16) - 1;
            return content_value(content, noise, r, c, 2 * half + 1) - half;
        }
        if (kind == Kind::bayer12 || kind == Kind::bayer8 || kind == Kind::wide)
            return content_value(content, noise, r, c,
                                 kind == Kind::bayer12 ? 4096
                                                       : (kind == Kind::wide ? 1 << 24 : 256));
        const uint32_t hi = content_value(content, noise, r, c, 256);
        const uint32_t mid = content_value(content, noise, r, c + 1, 256);
        const uint32_t lo = content_value(content, noise, r + 1, c, 256);
        return rgb(int(hi), int(mid), int(lo));
    });
}

// Header values that change what the stages do.
struct Header {
    int gaincode, env_lighting, imgr_type;
};
const Header HEADERS[] = {{0, 0, 1}, {1, 1, 5}, {2, 1, 99}, {0, 2, 2}};

void set_header(const Header& header) {
    reset_cache();
    raw_metadata()->gaincode = header.gaincode;
    raw_metadata()->env_lighting = header.env_lighting;
    raw_metadata()->imgr_type = header.imgr_type;
}

using Stage = std::function<int(image_buffer*, int32_t* plane)>;

struct Size {
    int w, h;
};

// Runs the fast stage on every thread count and the reference once on copies
// of each picture, and expects the same result, pixels and log; on every
// size, content and header given.
void expect_same_on(Kind kind, const Stage& fast, const Stage& reference,
                    const std::vector<Size>& sizes, const std::vector<Content>& contents,
                    const std::vector<Header>& headers) {
    for (const Size& size : sizes) {
        const int w = size.w, h = size.h;
        for (Content content : contents) {
            for (const Header& header : headers) {
                const std::string where = std::to_string(w) + "x" + std::to_string(h) + " " +
                                          content_name(content) + " gain " +
                                          std::to_string(header.gaincode) + " lighting " +
                                          std::to_string(header.env_lighting);
                ImagePtr expected = picture(kind, content, w, h);
                std::vector<int32_t> plane = scratch_for(w, h);
                set_header(header);
                const int expected_result = reference(expected.get(), plane.data());
                for (int threads : {1, 2, 3}) {
                    set_processing_threads(threads);
                    ImagePtr actual = picture(kind, content, w, h);
                    set_header(header);
                    ASSERT_EQ(fast(actual.get(), plane.data()), expected_result) << where;
                    ASSERT_EQ(actual->type, expected->type) << where;
                    ASSERT_EQ(pixels_of(actual.get()), pixels_of(expected.get()))
                        << where << " threads " << threads;
                    ASSERT_EQ(log_of(actual.get()), log_of(expected.get())) << where;
                }
                set_processing_threads(0);
            }
        }
    }
}

// The same on the pictures every stage gets, and the further sizes and
// contents given.
void expect_same(Kind kind, const Stage& fast, const Stage& reference,
                 const std::vector<Size>& more_sizes = {},
                 const std::vector<Content>& more_contents = {}) {
    std::vector<Size> sizes = {{1, 1},    {2, 3},     {5, 4},    {7, 5},   {12, 12},
                               {13, 14},  {14, 13},   {17, 31},  {64, 48}, {97, 75},
                               {130, 17}, {333, 247}, {1031, 29}};
    sizes.insert(sizes.end(), more_sizes.begin(), more_sizes.end());
    std::vector<Content> contents = {Content::noise, Content::flat, Content::saturated,
                                     Content::scene, Content::spikes};
    contents.insert(contents.end(), more_contents.begin(), more_contents.end());
    expect_same_on(kind, fast, reference, sizes, contents,
                   std::vector<Header>(std::begin(HEADERS), std::end(HEADERS)));
}

TEST(FastForms, StarKillerFinal) {
    expect_same(
        Kind::ycbcr, [](image_buffer* img, int32_t*) { return star_killer_final(1, img); },
        [](image_buffer* img, int32_t*) { return reference_star_killer_final(1, img); });
}

// Runs the test in one vector form; a form this processor (or a build
// without vector forms) does not run is skipped.
class VectorForms : public testing::TestWithParam<vector_form> {
  protected:
    void SetUp() override {
        if (!processor_runs(GetParam()))
            GTEST_SKIP() << "the processor does not run this vector form, or the build has none";
        limit_vector_form(GetParam());
        ASSERT_EQ(vector_form_in_use(), GetParam());
    }
    void TearDown() override { limit_vector_form(vector_form::avx512); }
};

std::string form_name(const testing::TestParamInfo<vector_form>& info) {
    return vector_form_name(info.param);
}

INSTANTIATE_TEST_SUITE_P(EachForm, VectorForms,
                         testing::Values(vector_form::baseline, vector_form::avx2,
                                         vector_form::avx512),
                         form_name);

TEST_P(VectorForms, StarKillerRaw) {
    expect_same(
        Kind::bayer12,
        [](image_buffer* img, int32_t* plane) { return star_killer_raw(1, img, plane); },
        [](image_buffer* img, int32_t*) { return reference_star_killer_raw(1, img); });
}

TEST_P(VectorForms, DirectionalFilter) {
    expect_same(
        Kind::bayer12,
        [](image_buffer* img, int32_t* plane) { return directional_filter(1, img, plane); },
        [](image_buffer* img, int32_t* plane) {
            return reference_directional_filter(1, img, plane);
        });
}

TEST_P(VectorForms, Crosstalk) {
    for (int mode : {1, 2})
        expect_same(
            Kind::bayer12,
            [mode](image_buffer* img, int32_t* plane) {
                return correct_crosstalk(mode, img, plane);
            },
            [mode](image_buffer* img, int32_t* plane) {
                return reference_correct_crosstalk(mode, img, plane);
            });
}

TEST_P(VectorForms, YcbcrConversions) {
    expect_same(
        Kind::rgb, [](image_buffer* img, int32_t*) { return rgb_to_ycbcr(1, img); },
        [](image_buffer* img, int32_t*) { return reference_rgb_to_ycbcr(1, img); });
    expect_same(
        Kind::ycbcr, [](image_buffer* img, int32_t*) { return ycbcr_to_rgb(img); },
        [](image_buffer* img, int32_t*) { return reference_ycbcr_to_rgb(img); });
}

TEST_P(VectorForms, ColorMatrix) {
    // Automatic strength, a manual one beyond the automatic range, and ones
    // so strong that the reals overflow (to infinities and NaNs, which the
    // clamp turns to 255 and 0).
    for (const double manual : {0.0, 2.7, 1e300, std::numeric_limits<double>::infinity()}) {
        expect_same(
            Kind::rgb,
            [manual](image_buffer* img, int32_t* plane) {
                double factor = 0;
                return color_matrix(1, img, plane, &factor, manual > 0, manual, 1.3);
            },
            [manual](image_buffer* img, int32_t* plane) {
                double factor = 0;
                return reference_color_matrix(1, img, plane, &factor, manual > 0, manual, 1.3);
            });
    }
}

TEST_P(VectorForms, InterpolateEdgeDirected) {
    for (Kind kind : {Kind::bayer8, Kind::signed15})
        expect_same(
            kind, [](image_buffer* img, int32_t* plane) { return interpolate_ed(img, plane); },
            [](image_buffer* img, int32_t* plane) { return reference_interpolate_ed(img, plane); });
    // From 12 bits, as the pipeline calls it (the reduction to 8 bits and
    // the samples' range are taken in one pass); the full size once, since
    // the header does not change what demosaicing does.
    const Stage fast = [](image_buffer* img, int32_t* plane) { return interpolate(1, img, plane); };
    const Stage reference = [](image_buffer* img, int32_t* plane) {
        append_log(img, "RGB - INTERPOLATE ED\n");
        int32_t* samples = reinterpret_cast<int32_t*>(img->pixels);
        for (size_t i = 0; i < size_t{img->width} * img->height; i++)
            samples[i] >>= 4;
        img->type = IMAGE_BAYER8;
        return reference_interpolate_ed(img, plane);
    };
    expect_same(Kind::bayer12, fast, reference);
    expect_same_on(Kind::bayer12, fast, reference, {{1288, 1028}}, {Content::scene, Content::noise},
                   {HEADERS[0]});
}

TEST_P(VectorForms, InterpolateEdgeDirectedHdrPlanes) {
    // The three int planes, compared through the scratch plane they fill.
    auto planes_of = [](auto stage) {
        return [stage](image_buffer* img, int32_t* plane) {
            const size_t count = size_t{img->width} * img->height;
            const int result = stage(img, plane);
            EXPECT_EQ(image_alloc(img, 3 * img->width, img->height, 0, 0), 1);
            std::copy(plane, plane + 3 * count, reinterpret_cast<int32_t*>(img->pixels));
            return result;
        };
    };
    for (Kind kind : {Kind::bayer8, Kind::wide, Kind::signed15, Kind::signed17})
        expect_same(kind, planes_of([](image_buffer* img, int32_t* plane) {
                        return interpolate_ed_hdr(img, plane);
                    }),
                    planes_of([](image_buffer* img, int32_t* plane) {
                        return reference_interpolate_ed_hdr(img, plane);
                    }));
}

TEST_P(VectorForms, UnsharpMask) {
    for (const double amount : {-3.0, 128.0}) {
        expect_same(
            Kind::ycbcr,
            [amount](image_buffer* img, int32_t* plane) {
                raw_metadata()->imageaverage = 80;
                return unsharp_mask(1, img, plane, amount);
            },
            [amount](image_buffer* img, int32_t* plane) {
                raw_metadata()->imageaverage = 80;
                return reference_unsharp_mask(1, img, plane, amount);
            });
    }
}

TEST(FastForms, PerPixelStages) {
    // Each with its results in the log or the cache as well as the pixels.
    const auto mean = [](image_buffer* img, auto stage) {
        const int result = stage(img);
        append_log(img, "%d %d\n", raw_metadata()->imageaverage,
                   raw_metadata()->central_saturation_count);
        return result;
    };
    expect_same(
        Kind::bayer12, [&](image_buffer* img, int32_t*) { return mean(img, recalc_image_mean); },
        [&](image_buffer* img, int32_t*) { return mean(img, reference_recalc_image_mean); });
    expect_same(
        Kind::bayer12, [](image_buffer* img, int32_t*) { return decompress(1, img); },
        [](image_buffer* img, int32_t*) { return reference_decompress(1, img); });
    expect_same(
        Kind::bayer12, [](image_buffer* img, int32_t*) { return remove_dark_current(1, img); },
        [](image_buffer* img, int32_t*) { return reference_remove_dark_current(1, img); });
}

TEST(FastForms, WhiteBalanceAndToneRemap) {
    // Automatic and manual gains (large enough to saturate), then the remap
    // of the balanced samples with the automatic and manual points.
    for (int manual = 0; manual < 2; manual++) {
        auto run = [manual](image_buffer* img, int32_t* plane, auto balance, auto remap) {
            processing_params params;
            init_processing_params(&params);
            params.manual_gains[WB_R] = 3.7, params.manual_gains[WB_B] = 1e9;
            params.blackpoint_manual = params.whitepoint_manual = params.gamma_manual = manual;
            params.blackpoint_value = 40, params.whitepoint_value = 3000;
            params.gamma_value = 2.2;
            const int balanced = balance(1 + manual, img, &params);
            const int remapped = remap(img, plane, &params);
            append_log(img, "%d %d %.17g %.17g\n", params.black_point, params.white_point,
                       params.exposure, params.gamma);
            return balanced * 2 + remapped;
        };
        // Block planes of 16 and of 4 pixels, both wider than the columns
        // summed at once.
        expect_same(
            Kind::bayer12,
            [&](image_buffer* img, int32_t* plane) {
                return run(img, plane, white_balance, tone_remap);
            },
            [&](image_buffer* img, int32_t* plane) {
                return run(img, plane, reference_white_balance, reference_tone_remap);
            },
            {{600, 250}, {530, 40}});
    }
}

TEST(FastForms, WhiteBalanceOfExtremeGainsAndSamples) {
    // Manual gains that are not finite or not positive, on samples of every
    // sign; and the automatic mode on a picture whose largest sample is
    // below 0, where its clamp's bounds cross.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double gain_sets[][3] = {{nan, 1.0, 2.0}, {inf, -inf, 0.0}, {-2.5, 3e9, 1e-12}};
    const int mode_gains[][2] = {{2, 0}, {2, 1}, {2, 2}, {1, 0}};
    for (const auto& [mode, set] : mode_gains) {
        for (const bool negative : {false, true}) {
            ImagePtr pictures[2];
            for (ImagePtr& picture : pictures) {
                Noise noise(7);
                picture = make_image(IMAGE_BAYER12, 37, 21, [&](int, int) {
                    if (negative)
                        return static_cast<uint32_t>(-1 - int32_t(noise.next(1 << 30)));
                    return noise.next(9) == 0 ? 0u : noise.next(1 << 30);
                });
            }
            processing_params params[2];
            for (processing_params& p : params) {
                init_processing_params(&p);
                std::copy(gain_sets[set], gain_sets[set] + 3, p.manual_gains);
            }
            reset_cache();
            ASSERT_EQ(white_balance(mode, pictures[0].get(), &params[0]), 1);
            reset_cache();
            ASSERT_EQ(reference_white_balance(mode, pictures[1].get(), &params[1]), 1);
            EXPECT_EQ(pixels_of(pictures[0].get()), pixels_of(pictures[1].get()))
                << "mode " << mode << " gains " << set << " negative " << negative;
            EXPECT_EQ(log_of(pictures[0].get()), log_of(pictures[1].get()));
        }
    }
}

TEST(FastForms, ExposureStatisticsAndBlackPoint) {
    // Block values of every size and sign against factors that clamp,
    // saturate the int range or are not finite.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (const Size& blocks : {Size{1, 1}, Size{7, 5}, Size{300, 9}, Size{33, 40}}) {
        const int n = blocks.w * blocks.h;
        std::vector<int32_t> values(4 * static_cast<size_t>(n));
        Noise noise{uint32_t(n)};
        for (int32_t& v : values) {
            const uint32_t kind = noise.next(8);
            v = kind == 0   ? INT32_MAX
                : kind == 1 ? -int32_t(noise.next(5000))
                : kind < 4  ? int32_t(noise.next(4096))
                            : int32_t(noise.next(1 << 20));
        }
        const block_planes planes{values.data(), blocks.h, blocks.w, n};
        for (const double x : {0.0, 0.37, 1.0, 2.5, 6.0, 1e4, 3e9, -1.5, nan, inf, -inf}) {
            const exposure_stats fast = exposure_statistics(planes, x);
            const exposure_stats expected = reference_exposure_statistics(planes, x);
            EXPECT_EQ(fast.mean, expected.mean) << n << " blocks, x " << x;
            EXPECT_EQ(fast.satpct, expected.satpct) << n << " blocks, x " << x;
            EXPECT_EQ(fast.peaks, expected.peaks) << n << " blocks, x " << x;
        }
        for (const double fraction : {0.0, 0.01, 0.5, 1.0})
            EXPECT_EQ(black_point_level(planes, fraction),
                      reference_black_point_level(planes, fraction))
                << n << " blocks, fraction " << fraction;
    }
}

TEST(FastForms, BlueSkyFilter) {
    // Gamma code 8: the filter runs where the gain code is 0.
    const auto with_gamma_code = [](auto stage) {
        return [stage](image_buffer* img, int32_t*) {
            raw_metadata()->gammacode = 8;
            return stage(1, img);
        };
    };
    expect_same(Kind::bayer12, with_gamma_code(blue_sky_filter),
                with_gamma_code(reference_blue_sky_filter), {{1288, 40}}, {Content::sky});
}

} // namespace

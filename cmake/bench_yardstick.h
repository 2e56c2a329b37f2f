// Yardsticks for the benchmarks: libjpeg-turbo's own programs, timed as a
// user runs them, on a picture of the size being measured.
#ifndef ZARN_BENCH_YARDSTICK_H
#define ZARN_BENCH_YARDSTICK_H

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace yardstick {

// Runs a program from PATH with its output discarded; false when it cannot be
// started or fails.
inline bool run(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", 1 /* O_WRONLY */, 0);
    pid_t pid = 0;
    const int started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    return started == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// Writes interleaved 8-bit RGB as a binary PPM.
inline bool write_ppm(const std::string& path, const std::vector<uint8_t>& rgb, uint32_t width,
                      uint32_t height) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    std::fprintf(file, "P6\n%u %u\n255\n", width, height);
    const bool written = std::fwrite(rgb.data(), 1, rgb.size(), file) == rgb.size();
    return std::fclose(file) == 0 && written;
}

// Times `cjpeg -quality 75 -sample 2x1` (the settings of the picture writer)
// compressing the PPM picture.
inline void time_cjpeg(benchmark::State& state, const std::string& ppm) {
    for (auto _ : state) {
        if (!run({"cjpeg", "-quality", "75", "-sample", "2x1", "-outfile", "/dev/null", ppm})) {
            state.SkipWithError("cjpeg failed (package libjpeg-turbo-progs)");
            return;
        }
    }
}

// Times `djpeg` decoding the JPEG picture to a PPM.
inline void time_djpeg(benchmark::State& state, const std::string& jpeg) {
    for (auto _ : state) {
        if (!run({"djpeg", "-outfile", "/dev/null", jpeg})) {
            state.SkipWithError("djpeg failed (package libjpeg-turbo-progs)");
            return;
        }
    }
}

// Makes the JPEG picture that djpeg decodes from a PPM picture.
inline bool compress_ppm(const std::string& ppm, const std::string& jpeg) {
    return run({"cjpeg", "-quality", "75", "-sample", "2x1", "-outfile", jpeg, ppm});
}

} // namespace yardstick

#endif

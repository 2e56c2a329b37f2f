// Loading property files near the size limit (1 MiB): many distinct keys,
// and one key written on every line. Both grow linearly with the file.
#include "libzarnconfig/zarnconfig.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace {

// Builds the magic line followed by lines of distinct keys (key000000=1, 12 bytes each) or of one
// key (key=0, key=1, ...).
std::string property_file(int lines, bool one_key) {
    std::string file = "# zarnstuff Configuration File\n";
    char line[32];
    for (int i = 0; i < lines; ++i) {
        std::snprintf(line, sizeof line, one_key ? "key=%d\n" : "key%06d=1\n", i % 1000000);
        file += line;
    }
    return file;
}

void load(benchmark::State& state, bool one_key) {
    const std::string file = property_file(static_cast<int>(state.range(0)), one_key);
    for (auto _ : state) {
        // Each iteration reads the same string through a fresh stream into a fresh list, so
        // creating and freeing the list are timed as well.
        FILE* stream = fmemopen(const_cast<char*>(file.data()), file.size(), "r");
        property_list* list = new_property_list();
        if (load_config_file(list, stream) != 1) {
            state.SkipWithError("load failed");
        }
        free_property_list(list);
        std::fclose(stream);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size()));
    state.counters["lines"] = static_cast<double>(state.range(0));
}

void BM_load_distinct_keys(benchmark::State& state) {
    load(state, false);
}
void BM_load_one_repeated_key(benchmark::State& state) {
    load(state, true);
}

// The largest sizes stay under the loader's 1 MiB limit: 31 + 80000 × 12 = 960031 bytes, and the
// 90000 one-key lines total 888890 bytes plus the 31-byte magic line.
BENCHMARK(BM_load_distinct_keys)->Arg(1000)->Arg(10000)->Arg(80000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_load_one_repeated_key)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(90000)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

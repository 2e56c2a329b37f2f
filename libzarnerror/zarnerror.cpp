#include "libzarnerror/zarnerror.h"

#include <cstdio>
#include <mutex>

const char* const ERR_NO_MEMORY = "No memory available";
const char* const ERR_NULL_POINTER = "Null pointer";
const char* const ERR_INVALID_ARGS = "Invalid arguments";

const char* const TAG_ZARNCONFIG = "zarnconfig";
const char* const TAG_ZARNPROCESS = "zarnprocess";
const char* const TAG_ZARNRAW = "zarnraw";
const char* const TAG_ZARNIMG = "zarnimg";
const char* const TAG_ZARNKVPL = "zarnkvpl";
const char* const TAG_ZARNDRAW = "zarndraw";

namespace {
error_list g_errors{};
std::mutex g_errors_lock;
} // namespace

const char* zarnerror_version() { return "libzarnerror 1.0.0"; }

void record_error(const char* tag, const char* operation, const char* message) {
    std::lock_guard<std::mutex> guard(g_errors_lock);
    if (g_errors.count >= ERROR_LIST_CAPACITY) {
        return;
    }
    g_errors.records[g_errors.count] = error_record{tag, operation, message};
    ++g_errors.count;
}

void print_error(const char* tag, const char* operation, const char* message) {
    std::fprintf(stderr, "[%s:%s] %s\n", tag, operation, message);
}

int error_count() {
    std::lock_guard<std::mutex> guard(g_errors_lock);
    return g_errors.count;
}

error_record error_at(int index) {
    std::lock_guard<std::mutex> guard(g_errors_lock);
    if (index < 0 || index >= g_errors.count) {
        return error_record{nullptr, nullptr, nullptr};
    }
    return g_errors.records[index];
}

void error_list_reset() {
    std::lock_guard<std::mutex> guard(g_errors_lock);
    g_errors = error_list{};
}

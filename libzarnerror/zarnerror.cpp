/*
 * Failures are kept in two places. A fixed process-wide list holds the first ERROR_LIST_CAPACITY
 * records as bare pointers, and a mutex guards every read and write of it. A thread_local record
 * holds each thread's newest failure, with the message copied into it. record_error writes to
 * both. The list readers lock for each call, so error_count() and a following error_at() can see
 * different states if another thread records in between.
 */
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

// The message is copied: a system error's text may be rewritten by the next
// strerror() of any thread, while this record must keep its reason.
struct thread_failure {
    const char* tag = nullptr;
    const char* operation = nullptr;
    // The copy is cut at 255 characters plus the terminator by snprintf, so a longer message is
    // kept truncated rather than overflowing.
    char message[256] = {};
    // This flag, not the message text, tells "no failure" from a failure whose message was null or
    // empty.
    bool recorded = false;
};
thread_local thread_failure t_last;

void remember_last(const char* tag, const char* operation, const char* message) {
    t_last.tag = tag;
    t_last.operation = operation;
    // A null message is stored as an empty string, so last_error() never hands back the pointer
    // the caller passed in.
    std::snprintf(t_last.message, sizeof t_last.message, "%s", message != nullptr ? message : "");
    t_last.recorded = true;
}
} // namespace

const char* zarnerror_version() {
    return "libzarnerror 1.0.0";
}

void record_error(const char* tag, const char* operation, const char* message) {
    // This runs before the capacity check, so the ninth and later failures still become the
    // thread's last failure even though the list drops them.
    remember_last(tag, operation, message);
    std::lock_guard<std::mutex> guard(g_errors_lock);
    if (g_errors.count >= ERROR_LIST_CAPACITY) {
        return;
    }
    g_errors.records[g_errors.count] = error_record{tag, operation, message};
    ++g_errors.count;
}

error_record last_error() {
    if (!t_last.recorded) {
        return error_record{nullptr, nullptr, nullptr};
    }
    return error_record{t_last.tag, t_last.operation, t_last.message};
}

void last_error_reset() {
    // Assigning a default-constructed record clears the flag and the copied text together.
    t_last = thread_failure{};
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
    // This clears only the calling thread's last failure; other threads keep theirs.
    last_error_reset();
    std::lock_guard<std::mutex> guard(g_errors_lock);
    g_errors = error_list{};
}

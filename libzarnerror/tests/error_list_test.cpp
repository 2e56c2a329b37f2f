/*
 * These tests pin down the error list's contract. It keeps only the first eight failures, stores
 * the caller's text pointers as given, and stays consistent when many threads record at once.
 * Separately, each thread's last_error() keeps a private copy of its newest failure, after the
 * list is full too, and no other thread sees it. A fixture empties the process-wide list before
 * each list test, because counts and indices would otherwise carry over between tests. The format
 * of print_error and the wording of the shared texts are checked as plain tests.
 */
#include "libzarnerror/zarnerror.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// Nine operation names: one more failure than the list keeps.
const char* const ops[] = {"op0", "op1", "op2", "op3", "op4", "op5", "op6", "op7", "op8"};

class ErrorList : public ::testing::Test {
  protected:
    // The list and the calling thread's last failure live for the whole process, so without this
    // reset the earlier tests' records would fill the list before a test starts.
    void SetUp() override { error_list_reset(); }
};

// Nine distinct names make the dropped ninth record visible: if the list kept the newest records
// instead, slot 0 would hold "op1" rather than "op0".
TEST_F(ErrorList, KeepsTheFirstEightRecords) {
    for (const char* op : ops) {
        record_error(TAG_ZARNCONFIG, op, ERR_NULL_POINTER);
    }
    ASSERT_EQ(error_count(), 8);
    for (int i = 0; i < 8; ++i) {
        EXPECT_STREQ(error_at(i).operation, ops[i]);
    }
    // Index 8 is one past the stored count and -1 is below zero; both take the out-of-range path
    // and give null texts rather than stale slots.
    EXPECT_EQ(error_at(8).operation, nullptr);
    EXPECT_EQ(error_at(-1).tag, nullptr);
}

TEST_F(ErrorList, StoresTheCallersTextsWithoutCopying) {
    record_error(TAG_ZARNRAW, "decode", ERR_NO_MEMORY);
    error_record r = error_at(0);
    // EXPECT_EQ compares pointers here, so it proves the record holds the very constant passed in,
    // not a copy with the same characters.
    EXPECT_EQ(r.tag, TAG_ZARNRAW);
    EXPECT_STREQ(r.tag, "zarnraw");
    EXPECT_STREQ(r.operation, "decode");
    EXPECT_EQ(r.message, ERR_NO_MEMORY);
}

// Eight threads make 8000 calls in all; the count must still stop at exactly eight, with each
// stored record whole.
TEST_F(ErrorList, SimultaneousRecordsNeitherOverwriteNorOverflow) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 1000; ++i) {
                record_error(TAG_ZARNIMG, "write", ERR_INVALID_ARGS);
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    ASSERT_EQ(error_count(), 8);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(error_at(i).message, ERR_INVALID_ARGS);
    }
}

TEST_F(ErrorList, LastErrorKeepsTheNewestFailureAfterTheListIsFull) {
    // The fixture's reset leaves this thread with no failure, so every text is null before the
    // first record.
    EXPECT_EQ(last_error().tag, nullptr);
    for (const char* op : ops) {
        last_error_reset();
        record_error(TAG_ZARNDRAW, op, ERR_INVALID_ARGS);
        const error_record last = last_error();
        EXPECT_STREQ(last.tag, "zarndraw");
        EXPECT_STREQ(last.operation, op);
        EXPECT_STREQ(last.message, "Invalid arguments");
    }
    // The last failure follows all nine calls, while the list's count stayed at eight from the
    // ninth call on.
    EXPECT_EQ(error_count(), 8); // the list itself still keeps the first eight
    last_error_reset();
    EXPECT_EQ(last_error().tag, nullptr);
    EXPECT_EQ(last_error().operation, nullptr);
    EXPECT_EQ(last_error().message, nullptr);
}

TEST_F(ErrorList, LastErrorKeepsItsMessageWhenTheCallersBufferChanges) {
    char reason[] = "first reason";
    record_error(TAG_ZARNIMG, "write", reason);
    // Changing the caller's buffer after recording must not change last_error(), because the
    // thread kept its own copy of the text.
    reason[0] = 'X';
    EXPECT_STREQ(last_error().message, "first reason");
}

TEST_F(ErrorList, EachThreadSeesOnlyItsOwnLastFailure) {
    record_error(TAG_ZARNRAW, "decode", ERR_NO_MEMORY);
    std::string other_before;
    std::string other_after;
    std::thread other([&] {
        // The new thread has recorded nothing yet, so it sees a null message even though the main
        // thread has a failure.
        other_before = last_error().message == nullptr ? "none" : last_error().message;
        record_error(TAG_ZARNCONFIG, "read_line", ERR_NULL_POINTER);
        other_after = last_error().message;
    });
    other.join();
    EXPECT_EQ(other_before, "none");
    EXPECT_EQ(other_after, "Null pointer");
    // The other thread's failure went to that thread's own storage, so the main thread still
    // reports its decode failure.
    EXPECT_STREQ(last_error().operation, "decode");
    EXPECT_STREQ(last_error().message, "No memory available");
}

TEST(PrintError, WritesOneBracketedLine) {
    ::testing::internal::CaptureStderr();
    print_error("zarnconfig", "read_line", "Null pointer");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[zarnconfig:read_line] Null pointer\n");
}

TEST(SharedTexts, HaveTheirWording) {
    EXPECT_STREQ(ERR_NO_MEMORY, "No memory available");
    EXPECT_STREQ(ERR_NULL_POINTER, "Null pointer");
    EXPECT_STREQ(ERR_INVALID_ARGS, "Invalid arguments");
    EXPECT_STREQ(zarnerror_version(), "libzarnerror 1.0.0");
}

} // namespace

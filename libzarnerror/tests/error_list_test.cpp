#include "libzarnerror/zarnerror.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

class ErrorList : public ::testing::Test {
  protected:
    void SetUp() override { error_list_reset(); }
};

TEST_F(ErrorList, KeepsTheFirstEightRecords) {
    static const char* const ops[] = {"op0", "op1", "op2", "op3", "op4", "op5", "op6", "op7", "op8"};
    for (const char* op : ops) {
        record_error(TAG_ZARNCONFIG, op, ERR_NULL_POINTER);
    }
    ASSERT_EQ(error_count(), 8);
    for (int i = 0; i < 8; ++i) {
        EXPECT_STREQ(error_at(i).operation, ops[i]);
    }
    EXPECT_EQ(error_at(8).operation, nullptr);
    EXPECT_EQ(error_at(-1).tag, nullptr);
}

TEST_F(ErrorList, StoresTheCallersTextsWithoutCopying) {
    record_error(TAG_ZARNRAW, "decode", ERR_NO_MEMORY);
    error_record r = error_at(0);
    EXPECT_EQ(r.tag, TAG_ZARNRAW);
    EXPECT_STREQ(r.tag, "zarnraw");
    EXPECT_STREQ(r.operation, "decode");
    EXPECT_EQ(r.message, ERR_NO_MEMORY);
}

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

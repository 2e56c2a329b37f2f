/*
 * Tests loading property files through load_config_path, load_config_file and read_line. The
 * Loader fixture writes each test's bytes to a temporary file named after the test and loads it by
 * path; some tests open streams themselves. The cases cover the required first line, which lines
 * become entries, line-buffer growth, NUL and carriage-return bytes, the 1 MiB limit, failing
 * allocations and large files.
 */
#include "config_test_support.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

const std::string MAGIC = "# zarnstuff Configuration File";

// Loads files written to a real temporary path.
class Loader : public ConfigTest {
  protected:
    void TearDown() override {
        std::filesystem::remove(path);
        ConfigTest::TearDown();
    }

    int load(const std::string& bytes) {
        // Binary mode writes the bytes unchanged, so '\r\n' and NUL bytes reach the loader as
        // given.
        std::ofstream(path, std::ios::binary) << bytes;
        return load_config_path(list, path.c_str());
    }

    std::string path = ::testing::TempDir() + "zarnconfig_" +
                       ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".dat";
};

TEST_F(Loader, ReadsTheDocumentedLineForms) {
    // A line whose first non-space character is ';' is skipped, but '#x=1' becomes the entry '#x';
    // blank lines and lines without '=' add nothing, the '\r' before the line feed is dropped and
    // the tab stays in the key '\tt'.
    const std::string file = MAGIC + "\n"
                                     "KEY=1\n"
                                     "   ; x=1\n"
                                     "#x=1\n"
                                     "\n"
                                     "    \n"
                                     "no equals sign\n"
                                     "a = b = c\r\n"
                                     "=5\n"
                                     "\tt=tab\n"
                                     "key=2\n";
    ASSERT_EQ(load(file), 1);
    EXPECT_EQ(entries(),
              (Entries{{"\tt", "tab"}, {"", "5"}, {"a", "b = c"}, {"#x", "1"}, {"KEY", "12"}}));
    EXPECT_EQ(error_count(), 0);
}

TEST_F(Loader, LastLineWithoutLineFeedIsRead) {
    ASSERT_EQ(load(MAGIC + "\nfirst=1\nlast=2"), 1);
    EXPECT_EQ(entries(), (Entries{{"last", "2"}, {"first", "1"}}));
}

TEST_F(Loader, MagicLineAloneGivesAnEmptyList) {
    for (const std::string& file : {MAGIC, MAGIC + "\n", MAGIC + "\r\n"}) {
        EXPECT_EQ(load(file), 1);
    }
    EXPECT_EQ(list->first, nullptr);
    EXPECT_EQ(error_count(), 0);
}

TEST_F(Loader, AnythingButTheExactMagicLineIsRejected) {
    // Refused: an empty file, a trailing or leading space, a different case, the line placed after
    // another, and a NUL inside or right after it.
    const std::string files[] = {
        "",
        MAGIC + " \nk=1\n",
        " " + MAGIC + "\nk=1\n",
        "# ZARNSTUFF Configuration File\nk=1\n",
        "k=1\n" + MAGIC + "\n",
        MAGIC.substr(0, 10) + std::string(1, '\0') + MAGIC.substr(11) + "\n",
        MAGIC + std::string(1, '\0') + "junk\n",
    };
    for (const std::string& file : files) {
        error_list_reset();
        EXPECT_EQ(load(file), 0);
        EXPECT_EQ(recorded_errors(), Errors{"load_config_file: invalid magic number"});
    }
    EXPECT_EQ(list->first, nullptr);
}

TEST_F(Loader, LongLinesAreReadWholeAndTheCapacityDoubles) {
    const std::string value(1000, 'v');
    // The line 'long=' plus 1000 characters needs 1006 bytes, so the capacity doubles 80, 160,
    // 320, 640, 1280.
    ASSERT_EQ(load(MAGIC + "\nlong=" + value + "\nshort=1\n"), 1);
    ASSERT_NE(find_key(list, "long"), nullptr);
    EXPECT_EQ(find_key(list, "long")->value, value);
    EXPECT_EQ(list->line_capacity, 80 * 16); // 1005 characters and a terminator
}

TEST_F(Loader, LineOf79CharactersFitsTheInitialBuffer) {
    // 'k=' and 77 digits make 79 characters, which with the terminator fill 80 bytes exactly; one
    // more digit forces the doubling.
    ASSERT_EQ(load(MAGIC + "\nk=" + std::string(77, '1') + "\n"), 1);
    EXPECT_EQ(list->line_capacity, 80);
    ASSERT_EQ(load(MAGIC + "\nk=" + std::string(78, '1') + "\n"), 1);
    EXPECT_EQ(list->line_capacity, 160);
}

TEST_F(Loader, NulBytesEndTheTextOfTheirLine) {
    const std::string file = MAGIC + "\na=1" + std::string(1, '\0') + "ignored\nb=2\n";
    ASSERT_EQ(load(file), 1);
    EXPECT_EQ(entries(), (Entries{{"b", "2"}, {"a", "1"}}));
}

TEST_F(Loader, MissingOrEmptyPaths) {
    EXPECT_EQ(load_config_path(list, nullptr), 0);
    EXPECT_EQ(load_config_path(list, ""), 0);
    // A null or empty path fails without a record; a missing file records the system's message for
    // ENOENT.
    EXPECT_EQ(error_count(), 0);

    EXPECT_EQ(load_config_path(list, (path + ".absent").c_str()), 0);
    EXPECT_EQ(recorded_errors(), Errors{std::string("load_config_path: ") + std::strerror(ENOENT)});
}

TEST_F(Loader, LoadConfigFileReadsAnOpenStream) {
    std::ofstream(path, std::ios::binary) << MAGIC << "\nk=1\n";
    FILE* stream = std::fopen(path.c_str(), "r");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(load_config_file(list, stream), 1);
    std::fclose(stream);
    EXPECT_EQ(entries(), (Entries{{"k", "1"}}));
}

TEST_F(Loader, ReadLineDropsCarriageReturnsAndGrowsTheCallersBuffer) {
    std::ofstream(path, std::ios::binary) << "a\rb\r\n" << std::string(100, 'x');
    FILE* stream = std::fopen(path.c_str(), "r");
    ASSERT_NE(stream, nullptr);
    // read_line takes the buffer by address, so it can replace a buffer it has to grow.
    char* buffer = static_cast<char*>(std::malloc(list->line_capacity));
    ASSERT_EQ(read_line(list, stream, &buffer), 1);
    // Every carriage return is dropped, not only the one before the line feed.
    EXPECT_STREQ(buffer, "ab");
    ASSERT_EQ(read_line(list, stream, &buffer), 1);
    EXPECT_EQ(std::string(buffer), std::string(100, 'x'));
    // 100 characters and a terminator exceed 80, so the capacity doubled once.
    EXPECT_EQ(list->line_capacity, 160);
    ASSERT_EQ(read_line(list, stream, &buffer), 1); // at the end: nothing read
    EXPECT_STREQ(buffer, "");
    std::free(buffer);
    std::fclose(stream);
}

TEST_F(Loader, FailedInsertionStopsTheLoadAndKeepsEarlierEntries) {
    // Allocations: the line buffer, then entry, key and value per new key.
    config_alloc_fail_after(4);
    // Four allocations succeed: the buffer and the three for 'first'; the entry for 'second' fails
    // and the load stops.
    EXPECT_EQ(load(MAGIC + "\nfirst=1\nsecond=2\nthird=3\n"), 0);
    EXPECT_EQ(recorded_errors(),
              (Errors{"insert_value: No memory available", "insert_property: Failed insertion",
                      "load_config_file: unable to insert property"}));
    EXPECT_EQ(entries(), (Entries{{"first", "1"}}));
}

TEST_F(Loader, FailedLineBufferGrowthFailsTheLoad) {
    config_alloc_fail_after(4); // the buffer and the entry "first" succeed
    // The 205-character line needs buffer growth, which fails; only read_line records an error,
    // since no insertion was tried.
    EXPECT_EQ(load(MAGIC + "\nfirst=1\nlong=" + std::string(200, 'v') + "\nlast=1\n"), 0);
    EXPECT_EQ(recorded_errors(), Errors{"read_line: No memory available"});
    EXPECT_EQ(entries(), (Entries{{"first", "1"}}));
}

TEST_F(Loader, EveryFailedAllocationFailsCleanly) {
    const std::string file = MAGIC + "\nA=1\na=2\nb=" + std::string(300, '3') + "\nc=4";
    // Allows one more successful allocation per round until the load succeeds, checking that each
    // failing round records an error and its list still frees.
    for (int successes = 0;; ++successes) {
        // Created before the failure count is set, so the list's own allocations do not count.
        property_list* other = new_property_list();
        ASSERT_NE(other, nullptr);
        error_list_reset();
        std::ofstream(path, std::ios::binary) << file;
        config_alloc_fail_after(successes);
        int result = load_config_path(other, path.c_str());
        config_alloc_fail_after(-1);
        EXPECT_EQ(free_property_list(other), 1);
        if (result == 1) {
            EXPECT_EQ(error_count(), 0);
            // A success needs more than five allocations; the bound of 100 stops the loop if
            // loading never succeeds.
            EXPECT_GT(successes, 5);
            break;
        }
        EXPECT_GT(error_count(), 0) << successes;
        ASSERT_LT(successes, 100);
    }
}

} // namespace

namespace {

// "key000000=0\n" ... : count distinct keys.
std::string numbered_keys(int count) {
    std::string lines;
    char line[32];
    for (int i = 0; i < count; ++i) {
        std::snprintf(line, sizeof line, "key%06d=%d\n", i, i);
        lines += line;
    }
    return lines;
}

TEST_F(Loader, FilesOverOneMebibyteAreRefusedUnread) {
    const std::string file = MAGIC + "\n" + numbered_keys(300000); // 4.5 MB
    EXPECT_EQ(load(file), 0);
    EXPECT_EQ(recorded_errors(), Errors{"load_config_path: property file larger than 1 MiB"});
    EXPECT_EQ(list->first, nullptr);

    // A stream is cut off once it passes the size; one endless line too.
    for (const std::string& bytes : {file, MAGIC + "\nk=" + std::string(2 << 20, 'v')}) {
        error_list_reset();
        FILE* stream = std::tmpfile();
        ASSERT_NE(stream, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), stream);
        std::rewind(stream);
        EXPECT_EQ(load_config_file(list, stream), 0);
        std::fclose(stream);
        EXPECT_EQ(recorded_errors(), Errors{"load_config_file: property file larger than 1 MiB"});
        EXPECT_LE(list->line_capacity, 2 << 20);
    }
}

TEST_F(Loader, AFolderIsNotAPropertyFile) {
    EXPECT_EQ(load_config_path(list, ::testing::TempDir().c_str()), 0);
    EXPECT_EQ(recorded_errors(), Errors{std::string("load_config_path: ") + std::strerror(EISDIR)});
}

// Just under the size limit: 36,000 keys, then every one of them written
// again in another case, which appends to the first writing.
TEST_F(Loader, ManyKeysAndManyRepeatsLoadWhole) {
    std::string repeated;
    char line[32];
    for (int i = 0; i < 36000; ++i) {
        // Upper-case repeats match the first writing regardless of case and append '+' to it,
        // keeping the lower-case key.
        std::snprintf(line, sizeof line, "KEY%06d=+\n", i);
        repeated += line;
    }
    const std::string file = MAGIC + "\n" + numbered_keys(36000) + repeated;
    ASSERT_LT(file.size(), 1u << 20);
    ASSERT_EQ(load(file), 1);
    int count = 0;
    for (property_node* node = list->first; node != nullptr; node = node->next) {
        ASSERT_EQ(std::string(node->key), "key" + std::string(node->key + 3));
        ASSERT_EQ(std::string(node->value), std::to_string(std::atoi(node->key + 3)) + "+");
        ++count;
    }
    EXPECT_EQ(count, 36000);
    EXPECT_EQ(std::string(list->first->key), "key035999"); // newest first
}

TEST_F(Loader, OneKeyRepeatedOnEveryLineCollectsEveryValue) {
    std::string lines;
    std::string expected;
    for (int i = 0; i < 60000; ++i) {
        lines += "k=" + std::to_string(i % 10) + "\n";
        expected += std::to_string(i % 10);
    }
    ASSERT_EQ(load(MAGIC + "\n" + lines), 1);
    ASSERT_NE(list->first, nullptr);
    // All 60000 lines fold into one entry whose value is every digit in file order.
    EXPECT_EQ(list->first->next, nullptr);
    EXPECT_EQ(std::string(list->first->value), expected);
}

} // namespace

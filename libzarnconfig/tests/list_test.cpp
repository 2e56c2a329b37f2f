/*
 * Tests the property list itself: its initial state, insertion order and value joining, lookup
 * with find_key and find_prev, deletion at each position, null arguments, failed allocations and a
 * long randomised run checked against std::map. Each test starts from the fixture's fresh list and
 * empty error list and reads the entries head first.
 */
#include "config_test_support.h"

#include <cctype>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>

namespace {

using PropertyList = ConfigTest;

TEST_F(PropertyList, StartsEmptyWithCommaSeparatorAndLineCapacity80) {
    EXPECT_EQ(list->first, nullptr);
    EXPECT_EQ(list->line_capacity, 80);
    EXPECT_STREQ(list->separator_set, ",");
}

TEST_F(PropertyList, NewKeysGoInFrontAndRepeatedKeysAppendTheirValue) {
    insert_line("KEY=1");
    insert_line("other = x ");
    insert_line("key=2");
    insert_line("a = b = c");
    insert_line("=5");
    insert_line(" spaced   out  key = v");
    // New keys are pushed to the head, so entries come out newest first; 'key=2' appends to the
    // existing 'KEY' entry, whose first spelling stays.
    EXPECT_EQ(
        entries(),
        (Entries{
            {"spaced out key", "v"}, {"", "5"}, {"a", "b = c"}, {"other", "x"}, {"KEY", "12"}}));
    EXPECT_EQ(error_count(), 0);
}

TEST_F(PropertyList, LineWithoutEqualsChangesNothing) {
    std::string line = "just text";
    EXPECT_EQ(insert_property(list, line.data()), 1);
    EXPECT_EQ(list->first, nullptr);
}

TEST_F(PropertyList, InsertValueJoinsWithTheGivenSeparator) {
    char key[] = "k";
    char first[] = " 1 ";
    char second[] = "2 ";
    char third[] = "3";
    ASSERT_EQ(insert_value(list, key, first, '\0'), 1);
    ASSERT_EQ(insert_value(list, key, second, ','), 1);
    ASSERT_EQ(insert_value(list, key, third, '\0'), 1);
    // ' 1 ' and '2 ' are trimmed; the ',' goes only before '2', and '\0' adds nothing before '3'.
    EXPECT_EQ(entries(), (Entries{{"k", "1,23"}}));
}

TEST_F(PropertyList, FindKeyIgnoresCaseAndFindPrevGivesTheEntryBefore) {
    insert_line("c=3");
    insert_line("b=2");
    insert_line("a=1"); // list: a, b, c
    ASSERT_NE(find_key(list, "B"), nullptr);
    EXPECT_STREQ(find_key(list, "B")->value, "2");
    EXPECT_EQ(find_key(list, "d"), nullptr);
    EXPECT_STREQ(find_prev(list, "C")->key, "b");
    EXPECT_STREQ(find_prev(list, "a")->key, "a");  // the first entry gives itself
    EXPECT_STREQ(find_prev(list, "zz")->key, "c"); // no match gives the last entry
}

TEST_F(PropertyList, DeletePropertyUnlinksFirstMiddleAndLastEntries) {
    for (const char* line : {"e=5", "d=4", "c=3", "b=2", "a=1"}) {
        insert_line(line);
    }
    // Removes a middle entry ('  C ' normalised to 'c'), then the head 'a', then the tail 'e'.
    for (const char* key : {"  C ", "A", "e"}) {
        std::string text = key;
        EXPECT_EQ(delete_property(list, text.data()), 1) << key;
    }
    EXPECT_EQ(entries(), (Entries{{"b", "2"}, {"d", "4"}}));

    std::string missing = "c";
    EXPECT_EQ(delete_property(list, missing.data()), 0);
    EXPECT_EQ(recorded_errors(), (Errors{"delete_property: Property not found"}));
}

TEST_F(PropertyList, NullArgumentsAreRecordedUnderEachOperation) {
    char text[] = "k";
    double reals[1];
    char* no_buffer = nullptr;
    // Sized to the initial line capacity of 80; the first read_line call passes a null buffer, the
    // second a null stream.
    char* buffer = static_cast<char*>(malloc(80));
    const std::pair<const char*, std::function<bool()>> calls[] = {
        {"free_property_list", [] { return free_property_list(nullptr) == 0; }},
        {"find_key", [] { return find_key(nullptr, "k") == nullptr; }},
        {"find_prev", [] { return find_prev(nullptr, "k") == nullptr; }},
        {"insert_property", [&] { return insert_property(list, nullptr) == 0; }},
        {"insert_value", [&] { return insert_value(nullptr, text, text, ',') == 0; }},
        {"get_int_property", [&] { return get_int_property(list, text, nullptr, 1) == 0; }},
        {"get_float_property", [&] { return get_float_property(nullptr, text, reals, 1) == 0; }},
        {"delete_property", [&] { return delete_property(list, nullptr) == 0; }},
        {"load_config_path", [] { return load_config_path(nullptr, "x") == 0; }},
        {"load_config_file", [&] { return load_config_file(list, nullptr) == 0; }},
        {"read_line", [&] { return read_line(list, stdin, &no_buffer) == 0; }},
        {"read_line", [&] { return read_line(list, nullptr, &buffer) == 0; }},
    };
    for (const auto& [operation, call] : calls) {
        error_list_reset();
        EXPECT_TRUE(call()) << operation;
        // Each null argument is recorded once, under the name of the operation that received it.
        EXPECT_EQ(recorded_errors(), Errors{std::string(operation) + ": Null pointer"});
    }
    free(buffer);
}

TEST_F(PropertyList, FailedAllocationsAreRecordedAndLeaveTheListUsable) {
    config_alloc_fail_after(0);
    // The new list's first allocation fails, recorded under 'malloc'.
    EXPECT_EQ(new_property_list(), nullptr);

    insert_line("kept=1");
    config_alloc_fail_after(0); // the new entry
    std::string line = "lost=2";
    EXPECT_EQ(insert_property(list, line.data()), 0);

    config_alloc_fail_after(0); // the joined value
    line = "kept=3";
    EXPECT_EQ(insert_property(list, line.data()), 0);

    EXPECT_EQ(recorded_errors(),
              (Errors{"malloc: No memory available", "insert_value: No memory available",
                      "insert_property: Failed insertion", "insert_value: No memory available",
                      "insert_property: Failed insertion"}));
    // Neither failure changed the list: 'lost' was never linked and 'kept' keeps '1'.
    EXPECT_EQ(entries(), (Entries{{"kept", "1"}}));
}

} // namespace

namespace {

// Insertions and deletions in random order, with keys in varying case,
// against a plain map: the index always finds what the list holds.
TEST_F(PropertyList, LookupsMatchTheEntriesThroughInsertionsAndDeletions) {
    // Keys are lower-cased here because the list matches keys regardless of case; values
    // concatenate, as repeated inserts append with no separator.
    std::map<std::string, std::string> model; // lower-cased key -> value
    uint32_t state = 12345;
    // A fixed-seed linear congruential generator makes every run repeat the same steps; the shift
    // drops the low bits, which cycle with short periods.
    auto next = [&state](uint32_t limit) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % limit;
    };
    for (int step = 0; step < 20000; ++step) {
        // Only 3000 names over 20000 steps, so keys recur and are appended to, deleted and made
        // again.
        std::string key = "Key" + std::to_string(next(3000));
        for (char& c : key) {
            // Each character is upper-cased with even odds, so the same key arrives in mixed
            // spellings.
            if (next(2) == 0) {
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            }
        }
        std::string lower = key;
        for (char& c : lower) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        // About one step in three deletes; success is expected only where the model held the key.
        if (next(3) == 0) {
            std::string text = key;
            EXPECT_EQ(delete_property(list, text.data()), model.erase(lower) == 1 ? 1 : 0);
        } else {
            std::string value = std::to_string(step);
            insert_line(key + "=" + value);
            model[lower] += value;
        }
    }
    // Drops the not-found records left by deletes of absent keys.
    error_list_reset();
    size_t count = 0;
    for (property_node* node = list->first; node != nullptr; node = node->next) {
        ++count;
    }
    // One list entry per model key shows that no key was stored twice under different cases.
    EXPECT_EQ(count, model.size());
    for (int i = 0; i < 3000; ++i) {
        // Yet another case mix, so the check goes through case-insensitive lookup.
        std::string key = "kEy" + std::to_string(i);
        std::string lower = "key" + std::to_string(i);
        property_node* node = find_key(list, key.c_str());
        auto found = model.find(lower);
        ASSERT_EQ(node != nullptr, found != model.end()) << key;
        if (node != nullptr) {
            EXPECT_EQ(std::string(node->value), found->second) << key;
        }
    }
}

} // namespace

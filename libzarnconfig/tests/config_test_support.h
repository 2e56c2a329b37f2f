// Shared pieces of the property file tests.
#ifndef ZARNCONFIG_TEST_SUPPORT_H
#define ZARNCONFIG_TEST_SUPPORT_H

#include "libzarnconfig/config_alloc.h"
#include "libzarnconfig/zarnconfig.h"
#include "libzarnerror/zarnerror.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

// A fresh list and an empty error list for every test.
class ConfigTest : public ::testing::Test {
  protected:
    void SetUp() override {
        error_list_reset();
        list = new_property_list();
        ASSERT_NE(list, nullptr);
    }
    void TearDown() override {
        config_alloc_fail_after(-1);
        free_property_list(list);
    }

    // Inserts "key=value" as a file line would be.
    void insert_line(std::string line) { ASSERT_EQ(insert_property(list, line.data()), 1); }

    // The entries as (key, value), first entry first.
    std::vector<std::pair<std::string, std::string>> entries() const {
        std::vector<std::pair<std::string, std::string>> out;
        for (property_node* node = list->first; node != nullptr; node = node->next) {
            out.emplace_back(node->key, node->value != nullptr ? node->value : "<null>");
        }
        return out;
    }

    property_list* list = nullptr;
};

// The records on the error list as "operation: message".
inline std::vector<std::string> recorded_errors() {
    std::vector<std::string> out;
    for (int i = 0; i < error_count(); ++i) {
        error_record record = error_at(i);
        EXPECT_STREQ(record.tag, "zarnconfig");
        out.push_back(std::string(record.operation) + ": " + record.message);
    }
    return out;
}

using Errors = std::vector<std::string>;
using Entries = std::vector<std::pair<std::string, std::string>>;

#endif

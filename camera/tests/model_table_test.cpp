/*
 * Checks kModelTable, the rows tested alongside FindModel, and its match with the udev rule
 * shipped for device access. The table must start with the maker's product ids 0 to 0x1F in order
 * and hold no repeated id pair. It must also end with a vendor-zero row, which the row loops here
 * stop before. The udev test reads the rules file under ZARN_SOURCE_DIR and matches every row's
 * ids against its patterns.
 */
#include "camera/model_table.h"

#include "camera/wire/usb_device.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fnmatch.h>
#include <fstream>
#include <set>

namespace {

TEST(ModelTable, CoversTheMakersProductIdsInOrderAndEndsWithVendorZero) {
    for (uint32_t id = 0; id <= 0x1F; ++id) {
        EXPECT_EQ(kModelTable[id].vendor_id, wire::kMakerVendorId);
        EXPECT_EQ(kModelTable[id].product_id, id);
        char reserved[32];
        std::snprintf(reserved, sizeof reserved, "Reserved[0x%04X]", id);
        // A row named Reserved[0xNNNN] after its own id must carry the vendor name Unknown.
        if (std::string(kModelTable[id].model_name) == reserved) {
            EXPECT_STREQ(kModelTable[id].vendor_name, "Unknown");
        }
    }
    EXPECT_EQ(kModelTable[kModelTableRows - 1].vendor_id, 0u);
    std::set<std::pair<uint32_t, uint32_t>> ids;
    // The last row is left out: its zero vendor would fail the first check.
    for (size_t i = 0; i + 1 < kModelTableRows; ++i) {
        EXPECT_NE(kModelTable[i].vendor_id, 0u);
        EXPECT_TRUE(ids.insert({kModelTable[i].vendor_id, kModelTable[i].product_id}).second);
    }
}

TEST(ModelTable, FindModelNeedsBothIds) {
    // A reserved id is still found, just like a named model.
    ASSERT_NE(FindModel(wire::kMakerVendorId, 0x0010), nullptr);
    EXPECT_STREQ(FindModel(wire::kMakerVendorId, 0x0010)->model_name, "Nova Mini");
    EXPECT_STREQ(FindModel(wire::kMakerVendorId, 0x0006)->model_name, "Reserved[0x0006]");
    // 0x0020 is one past the maker's range, and other vendors are not found, not even the zero
    // vendor of the end row.
    EXPECT_EQ(FindModel(wire::kMakerVendorId, 0x0020), nullptr);
    EXPECT_EQ(FindModel(0xFFFE, 0x0000), nullptr);
    EXPECT_EQ(FindModel(0, 0), nullptr);
}

// Every camera in the table must be reachable through the shipped udev rule.
TEST(ModelTable, UdevRuleGrantsAccessToEveryCamera) {
    const char* root = std::getenv("ZARN_SOURCE_DIR");
    ASSERT_NE(root, nullptr);
    std::ifstream rules(std::string(root) + "/camera/udev/60-imageharbor-camera.rules");
    ASSERT_TRUE(rules.good());
    // Lines of the form ATTR{idVendor}=="v", ATTR{idProduct}=="p", TAG+="uaccess".
    auto quoted_after = [](const std::string& line, const std::string& key) {
        // Returns the text between key==" and the next quote, or an empty string when the key is
        // absent.
        size_t start = line.find(key + "==\"");
        if (start == std::string::npos) {
            return std::string();
        }
        start += key.size() + 3;
        return line.substr(start, line.find('"', start) - start);
    };
    std::vector<std::pair<std::string, std::string>> patterns;
    std::string line;
    while (std::getline(rules, line)) {
        std::string vendor = quoted_after(line, "ATTR{idVendor}");
        std::string product = quoted_after(line, "ATTR{idProduct}");
        // Only lines naming both ids and granting uaccess count; all other lines are ignored.
        if (!vendor.empty() && !product.empty() && line.find("TAG+=\"uaccess\"") != line.npos) {
            patterns.emplace_back(vendor, product);
        }
    }
    ASSERT_FALSE(patterns.empty());
    for (size_t i = 0; i + 1 < kModelTableRows; ++i) {
        char vendor[8], product[8];
        // Ids are printed as four lowercase hex digits and matched with fnmatch, so a wildcard
        // pattern can cover many ids.
        std::snprintf(vendor, sizeof vendor, "%04x", kModelTable[i].vendor_id);
        std::snprintf(product, sizeof product, "%04x", kModelTable[i].product_id);
        bool granted = false;
        for (const auto& pattern : patterns) {
            granted = granted || (fnmatch(pattern.first.c_str(), vendor, 0) == 0 &&
                                  fnmatch(pattern.second.c_str(), product, 0) == 0);
        }
        EXPECT_TRUE(granted) << vendor << ":" << product;
    }
}

} // namespace

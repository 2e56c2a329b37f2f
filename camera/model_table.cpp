/*
 * Holds the table of known cameras and looks rows up by vendor and product id. FindModel scans
 * rows in order and stops at the first row whose vendor id is 0. The closing row must therefore
 * stay last, and no real row can use vendor id 0. The row count has to match kModelTableRows.
 */
#include "camera/model_table.h"

#include "camera/wire/usb_device.h"

namespace {

constexpr uint32_t kMaker = wire::kMakerVendorId;
// Resellers' vendor ids; like the maker's, assigned to no company.
constexpr uint32_t kResellerBrightfield = 0xFFFE;
constexpr uint32_t kResellerLakeside = 0xFFFD;

} // namespace

// There are 32 rows for the maker's ids 0x0000 to 0x001F, 4 reseller rows and the closing row, 37
// in all. Reserved ids have rows with vendor name "Unknown", so looking them up finds a row rather
// than null.
const ModelTableRow kModelTable[kModelTableRows] = {
    {kMaker, 0x0000, "Nova 100", "Hollin"},
    {kMaker, 0x0001, "Nova 100 Boot Loader", "Hollin"},
    {kMaker, 0x0002, "Nova 200", "Hollin"},
    {kMaker, 0x0003, "Nova 200 Boot Loader", "Hollin"},
    {kMaker, 0x0004, "Nova 300", "Hollin"},
    {kMaker, 0x0005, "Nova 300 Boot Loader", "Hollin"},
    {kMaker, 0x0006, "Reserved[0x0006]", "Unknown"},
    {kMaker, 0x0007, "Reserved[0x0007]", "Unknown"},
    {kMaker, 0x0008, "Nova 400", "Hollin"},
    {kMaker, 0x0009, "Nova 400 Boot Loader", "Hollin"},
    {kMaker, 0x000A, "Nova 500", "Hollin"},
    {kMaker, 0x000B, "Nova 500 Boot Loader", "Hollin"},
    {kMaker, 0x000C, "Reserved[0x000C]", "Unknown"},
    {kMaker, 0x000D, "Reserved[0x000D]", "Unknown"},
    {kMaker, 0x000E, "Reserved[0x000E]", "Unknown"},
    {kMaker, 0x000F, "Reserved[0x000F]", "Unknown"},
    {kMaker, 0x0010, "Nova Mini", "Hollin"},
    {kMaker, 0x0011, "Nova Mini Boot Loader", "Hollin"},
    {kMaker, 0x0012, "Nova Mini SD", "Hollin"},
    {kMaker, 0x0013, "Nova Mini SD Boot Loader", "Hollin"},
    {kMaker, 0x0014, "Reserved[0x0014]", "Unknown"},
    {kMaker, 0x0015, "Reserved[0x0015]", "Unknown"},
    {kMaker, 0x0016, "Reserved[0x0016]", "Unknown"},
    {kMaker, 0x0017, "Reserved[0x0017]", "Unknown"},
    {kMaker, 0x0018, "Reserved[0x0018]", "Unknown"},
    {kMaker, 0x0019, "Reserved[0x0019]", "Unknown"},
    {kMaker, 0x001A, "Reserved[0x001A]", "Unknown"},
    {kMaker, 0x001B, "Reserved[0x001B]", "Unknown"},
    {kMaker, 0x001C, "Reserved[0x001C]", "Unknown"},
    {kMaker, 0x001D, "Reserved[0x001D]", "Unknown"},
    {kMaker, 0x001E, "Reserved[0x001E]", "Unknown"},
    {kMaker, 0x001F, "Reserved[0x001F]", "Unknown"},
    {kResellerBrightfield, 0x0100, "Snapshot 1", "Brightfield"},
    {kResellerBrightfield, 0x0101, "Snapshot 2", "Brightfield"},
    {kResellerLakeside, 0x2000, "Pocket Shot", "Lakeside"},
    {kResellerLakeside, 0x2001, "Pocket Shot SD", "Lakeside"},
    {0, 0, "", ""},
};

const ModelTableRow* FindModel(uint32_t vendor_id, uint32_t product_id) {
    // FindModel(kMaker, 0x0003) returns the "Nova 200 Boot Loader" row.
    // FindModel(kResellerLakeside, 0x0000) reaches the closing row and answers null. A query with
    // vendor id 0 never matches, because the loop ends first.
    for (const ModelTableRow* row = kModelTable; row->vendor_id != 0; ++row) {
        if (row->vendor_id == vendor_id && row->product_id == product_id) {
            return row;
        }
    }
    return nullptr;
}

// The cameras the layer knows by USB vendor and product id, with the names
// shown for them.
#ifndef CAMERA_MODEL_TABLE_H
#define CAMERA_MODEL_TABLE_H

#include <cstddef>
#include <cstdint>

struct ModelTableRow {
    uint32_t vendor_id; // 0 ends the table
    uint32_t product_id;
    char model_name[255];
    char vendor_name[257];
};

constexpr size_t kModelTableRows = 37;
// The maker's product ids 0x0000 to 0x001F in order, the cameras sold under
// other vendors' ids, and the closing row.
extern const ModelTableRow kModelTable[kModelTableRows];

// The first row with both ids, or null.
const ModelTableRow* FindModel(uint32_t vendor_id, uint32_t product_id);

#endif

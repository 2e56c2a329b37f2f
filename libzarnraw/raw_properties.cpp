/*
 * Puts a raw file's header properties into an image's metadata list and reports any property the
 * list refuses under the zarnraw tag and the decode operation. Both adders turn the refused key
 * into its message through add_failure_message; add_raw_properties stops at the first refusal and
 * leaves the properties before it in the list.
 */
#include "libzarnraw/raw_properties.h"

#include "libzarnerror/zarnerror.h"

// Returns 0 so that a caller whose 0 means failure can return this call's result directly.
int decode_failure(const char* message) {
    record_error(TAG_ZARNRAW, DECODE_OPERATION, message);
    return 0;
}

// Keys not named here all get the generic "couldn't add property".
static const char* add_failure_message(uint32_t key) {
    switch (key) {
    case INTERPBORDERTOP:
        return "couldn't add INTERPBORDERTOP";
    case NUMDROPPEDBITS:
        return "couldn't add NUMDROPPEDBITS";
    case HW_FIRMWAREVER:
        return "couldn't add HW_FIRMWAREVER";
    case HW_VERSION:
        return "couldn't add HW_VERSION";
    case HW_SERNUM:
        return "couldn't add HW_SERNUM";
    case IMGR_TYPE:
        return "couldn't add IMGR_TYPE";
    case GAMMACODE:
        return "couldn't add num_dark_GAMMACODE"; // the camera maker's wording
    case TINT:
        return "couldn't add TINT";
    case IMAGEAVERAGE:
        return "couldn't add IMAGEAVERAGE";
    case GAINCODE:
        return "couldn't add GAINCODE";
    case FRAMERATE:
        return "couldn't add FRAMERATE";
    case SATURATIONCOUNT:
        return "couldn't add SATURATIONCOUNT";
    case TOPBINCOUNT:
        return "couldn't add TOPBINCOUNT";
    case ENV_LIGHTING:
        return "couldn't add ENV_LIGHTING";
    case INTERPBORDERBOT:
        return "couldn't add INTERPBORDERBOT";
    case INTERPBORDERLEFT:
        return "couldn't add INTERPBORDERLEFT";
    case INTERPBORDERRIGHT:
        return "couldn't add INTERPBORDERRIGHT";
    case COMPRESSIONPERCENTAGE:
        return "couldn't add COMPRESSIONPERCENTAGE";
    case NUMDARKCOLS:
        return "couldn't add NUMDARKCOLS";
    case NUMFPNROWS:
        return "couldn't add NUMFPNROWS";
    default:
        return "couldn't add property";
    }
}

// An empty list returns true without reading img; otherwise each property is added as
// KVPL_KIND_SIGNED in list order.
bool add_raw_properties(image_buffer* img, std::initializer_list<raw_property> properties) {
    for (const raw_property& property : properties) {
        if (!kvpl_add(img->metadata, property.key, KVPL_KIND_SIGNED, property.value, 0)) {
            decode_failure(add_failure_message(property.key));
            return false;
        }
    }
    return true;
}

bool set_raw_property(image_buffer* img, raw_property property) {
    // A failure is reported with the same "couldn't add" wording that add_raw_properties uses.
    if (!kvpl_set(img->metadata, property.key, property.value, 0)) {
        decode_failure(add_failure_message(property.key));
        return false;
    }
    return true;
}

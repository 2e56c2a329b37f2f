// Loader of the "processing." keys of a property file.
#include "libzarnconfig/zarnconfig.h"
#include "libzarnerror/zarnerror.h"
#include "libzarnprocess/zarnprocess.h"

#include <cstring>

namespace {

// The operation name that every error of load_params is recorded under.
const char* const OPERATION = "load_params";

// The getters normalise the key in place, so they get a writable copy.
template <typename T, typename Getter>
void read_one(property_list* list, const char* key, T* field, Getter getter) {
    // Keys longer than 63 characters are cut to fit the buffer.
    char buffer[64];
    std::strncpy(buffer, key, sizeof buffer - 1);
    buffer[sizeof buffer - 1] = '\0';
    // The field's own value goes to the getter, and the field is written only when exactly one
    // value was read. A missing or unreadable key therefore leaves the field as it was.
    T value = *field;
    if (getter(list, buffer, &value, 1) == 1) {
        *field = value;
    }
}

void read_int(property_list* list, const char* key, int* field) {
    read_one(list, key, field, get_int_property);
}

void read_real(property_list* list, const char* key, double* field) {
    read_one(list, key, field, get_float_property);
}

// Every key but the version, in the order of the fields.
void read_fields(property_list* list, processing_params* p) {
    // Each field whose key is absent keeps what params held before, such as a default set by
    // init_processing_params.
    read_int(list, "processing.noise.removefpn", &p->removefpn);
    read_int(list, "processing.noise.rowcolumn", &p->rowcolumn);
    read_int(list, "processing.noise.starkiller", &p->noise_starkiller);
    read_int(list, "processing.noise.directional", &p->directional);
    read_real(list, "processing.noise.directional.strength", &p->directional_strength);
    read_int(list, "processing.remap.picnic", &p->picnic);
    read_int(list, "processing.remap.decompress", &p->decompress);
    read_int(list, "processing.remap.darkcurrent", &p->darkcurrent);
    read_int(list, "processing.remap.crosstalk", &p->crosstalk);
    read_int(list, "processing.remap.whitebalance", &p->whitebalance);
    read_int(list, "processing.remap.whitebalance.bound", &p->whitebalance_bound);
    read_int(list, "processing.remap.whitebalance.bermuda", &p->bermuda);
    // The three manual gains are kept in one array, indexed by colour.
    read_real(list, "processing.remap.whitebalance.manual.r", &p->manual_gains[WB_R]);
    read_real(list, "processing.remap.whitebalance.manual.g", &p->manual_gains[WB_G]);
    read_real(list, "processing.remap.whitebalance.manual.b", &p->manual_gains[WB_B]);
    read_int(list, "processing.remap.linearremap", &p->linearremap);
    read_int(list, "processing.remap.minclamp", &p->minclamp);
    read_int(list, "processing.remap.blackpoint.manual", &p->blackpoint_manual);
    read_int(list, "processing.remap.blackpoint.manual.value", &p->blackpoint_value);
    read_int(list, "processing.remap.whitepoint.manual", &p->whitepoint_manual);
    read_int(list, "processing.remap.whitepoint.manual.value", &p->whitepoint_value);
    read_int(list, "processing.rgb.interpolation", &p->interpolation);
    read_int(list, "processing.rgb.gamma.correct", &p->gamma_correct);
    read_int(list, "processing.rgb.gamma.manual", &p->gamma_manual);
    read_real(list, "processing.rgb.gamma.manual.value", &p->gamma_value);
    read_int(list, "processing.rgb.matrix", &p->matrix);
    read_int(list, "processing.rgb.matrix.manual", &p->matrix_manual);
    read_real(list, "processing.rgb.matrix.manual.value", &p->matrix_value);
    read_int(list, "processing.ycbcr", &p->ycbcr);
    read_int(list, "processing.ycbcr.starkiller", &p->ycbcr_starkiller);
    read_int(list, "processing.ycbcr.resize", &p->ycbcr_resize);
    read_int(list, "processing.ycbcr.resize.upsample", &p->upsample);
    read_int(list, "processing.ycbcr.resize.downsample", &p->downsample);
    read_int(list, "processing.ycbcr.sharpen", &p->sharpen);
    read_real(list, "processing.ycbcr.sharpen.value", &p->sharpen_value);
    read_int(list, "processing.hdr", &p->hdr);
    read_int(list, "processing.diagnostics", &p->diagnostics);
}

} // namespace

// Returns 1 only when the file loads and its version is exactly 4.0. Every check comes before
// read_fields, so a 0 leaves params untouched.
int load_params(const char* path, processing_params* params) {
    if (params == nullptr) {
        record_error(TAG_ZARNPROCESS, OPERATION, ERR_NULL_POINTER);
        return 0;
    }
    property_list* list = new_property_list();
    if (list == nullptr) {
        record_error(TAG_ZARNPROCESS, OPERATION, ERR_NO_MEMORY);
        return 0;
    }
    // From here on, the property list is freed on every return path.
    if (!load_config_path(list, path)) {
        free_property_list(list);
        record_error(TAG_ZARNPROCESS, OPERATION, "Couldn't load parameters");
        return 0;
    }
    // A writable array rather than a literal, for the same reason read_one copies its keys.
    char version_key[] = "processing.version";
    double version = 0.0;
    if (get_float_property(list, version_key, &version, 1) != 1) {
        record_error(TAG_ZARNPROCESS, OPERATION, "Invalid processing version");
        free_property_list(list);
        return 0;
    }
    // An exact comparison of reals. Any other version, such as 4.1, returns 0 without recording an
    // error.
    if (version != 4.0) {
        free_property_list(list);
        return 0;
    }
    read_fields(list, params);
    free_property_list(list);
    return 1;
}

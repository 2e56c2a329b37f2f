#include "libzarnraw/coder.h"

// Built at compile time, so decoders on several threads share them safely.
const std::array<int32_t, 256> shift_table = make_shift_table();
const std::array<int32_t, 256> delta_table = make_delta_table();

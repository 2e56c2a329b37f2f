// The pipeline's stages take their multiversioning from the helper that
// libzarnraw shares.
#ifndef ZARNPROCESS_VECTOR_CLONES_H
#define ZARNPROCESS_VECTOR_CLONES_H

#include "cmake/target_clones.h"

#endif

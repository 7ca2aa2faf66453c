/*
 * Gives the stage's shared pointer to the current block its single definition.
 */
#include "decompressor/block_pointer.h"

namespace tarno {
boot_parameter_block* boot_parameter_block_ptr;
}

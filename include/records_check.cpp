// Compiles the shared records in every build, so that their layout asserts hold for the freestanding
// target as well as for the host tests.
#include "boot_parameter_block.h"
#include "image_header_values.h"
#include "image_records.h"

// Compiles the UEFI definitions in every build, so that their layout asserts hold for the freestanding
// target as well as for the host tests.
#include "efi_stub/efi/efi.h"

// EFI_RNG_PROTOCOL: random bytes from the firmware, by a named algorithm or the firmware's default.
#pragma once

#include "efi_stub/efi/efi_base.h"

namespace tarno {

struct efi_rng_protocol {
    // Lists the algorithms offered (their GUIDs) into a buffer of *RNGAlgorithmListSize bytes.
    efi_status(EFIAPI* GetInfo)(efi_rng_protocol* This, efi_uintn* RNGAlgorithmListSize, efi_guid* RNGAlgorithmList);
    // Fills RNGValueLength bytes; RNGAlgorithm NULL asks for the firmware's default algorithm.
    efi_status(EFIAPI* GetRNG)(efi_rng_protocol* This, const efi_guid* RNGAlgorithm, efi_uintn RNGValueLength,
                               uint8_t* RNGValue);
};
static_assert(sizeof(efi_rng_protocol) == 8);
EFI_OFFSET(efi_rng_protocol, GetInfo, 0);
EFI_OFFSET(efi_rng_protocol, GetRNG, 4);

}  // namespace tarno

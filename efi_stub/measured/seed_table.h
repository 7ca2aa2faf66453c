// The random seed handed to the kernel as a configuration table: bytes from the firmware's RNG, the
// "RandomSeed" variable (consumed) and a seed table an earlier boot stage installed.
#pragma once

#include <stdint.h>

#include "efi_stub/efi/efi.h"
#include "efi_stub/efi/efi_rng.h"

namespace tarno {

// The table (EfiACPIReclaimMemory pool) under seed_table_guid: seed_size, then seed_size bytes.
struct [[gnu::packed]] seed_table_header {
    uint32_t seed_size;
};
static_assert(sizeof(seed_table_header) == 4);
inline constexpr uint32_t seed_table_bytes_offset = 4;

// Bytes asked of EFI_RNG_PROTOCOL, and the largest earlier table whose bytes are taken over.
inline constexpr uint32_t seed_rng_bytes = 32;
inline constexpr uint32_t seed_previous_limit = 512;

// Builds and installs the seed table. Gives EFI_SUCCESS when it is installed; otherwise the table that was
// there stays, and the status tells what failed (the boot goes on in every case). Warns at level 4.
efi_status install_seed_table();

// `count` random bytes into `buffer` from EFI_RNG_PROTOCOL with the firmware's default algorithm.
efi_status read_firmware_random(uint32_t count, void* buffer);

}  // namespace tarno

// EFI_RNG_PROTOCOL on the firmware double: GetRNG fills bytes of a running counter pattern, or answers the
// status a test sets for the raw algorithm or the default one. Install with install(fw).
#pragma once

#include <cstdint>
#include <vector>

#include "efi_stub/efi/efi.h"
#include "efi_stub/efi/efi_rng.h"
#include "tests/fake_firmware/fake_firmware.h"

namespace tarno::fake {

class rng_protocol {
public:
    rng_protocol();
    ~rng_protocol();
    rng_protocol(const rng_protocol&) = delete;
    rng_protocol& operator=(const rng_protocol&) = delete;

    // Puts the protocol on a new handle of `fw`.
    void install(firmware& fw);
    efi_rng_protocol* interface() { return &iface_; }

    // What GetRNG answers for EFI_RNG_ALGORITHM_RAW, for the default (NULL) and for any other algorithm.
    efi_status raw_answer = EFI_SUCCESS;
    efi_status default_answer = EFI_SUCCESS;
    // The first byte written by the next successful call; each byte is one more than the one before.
    uint8_t next_byte = 0x40;

    struct call {
        bool raw;      // EFI_RNG_ALGORITHM_RAW named (else the default)
        uint32_t count;
        uint8_t* buffer;
    };
    const std::vector<call>& calls() const { return calls_; }

    efi_status get_rng(const efi_guid* algorithm, efi_uintn count, uint8_t* buffer);

private:
    efi_rng_protocol iface_{};
    std::vector<call> calls_;
};

}  // namespace tarno::fake

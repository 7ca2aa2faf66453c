/*
 * Answers GetInfo and GetRNG for the code under test. GetRNG goes through firmware::enter and then
 * to the instance live_rng names, which logs the call and chooses its answer by algorithm.
 * Construction sets live_rng and destruction clears it, so the double expects one living instance
 * at a time.
 */
#include "tests/fake_firmware/fake_rng.h"

#include <gtest/gtest.h>

#include <cstring>

namespace tarno::fake {

namespace {

rng_protocol* live_rng = nullptr;

efi_status EFIAPI get_info_entry(efi_rng_protocol*, efi_uintn* size, efi_guid* list) {
    if (auto s = firmware::current()->enter(service::ProtocolMember, "RNG.GetInfo")) return *s;
    // A size of 0 thus serves as a query: the needed size comes back and the list stays unwritten.
    if (*size < sizeof(efi_guid)) {
        *size = sizeof(efi_guid);
        return EFI_BUFFER_TOO_SMALL;
    }
    *list = EFI_RNG_ALGORITHM_RAW;
    *size = sizeof(efi_guid);
    return EFI_SUCCESS;
}

efi_status EFIAPI get_rng_entry(efi_rng_protocol* self, const efi_guid* algorithm, efi_uintn count, uint8_t* out) {
    if (auto s = firmware::current()->enter(service::ProtocolMember, "RNG.GetRNG")) return *s;
    if (!live_rng || self != live_rng->interface()) {
        ADD_FAILURE() << "RNG.GetRNG called with a This that is not the protocol";
        return EFI_INVALID_PARAMETER;
    }
    return live_rng->get_rng(algorithm, count, out);
}

}  // namespace

rng_protocol::rng_protocol() {
    iface_.GetInfo = get_info_entry;
    iface_.GetRNG = get_rng_entry;
    live_rng = this;
}

rng_protocol::~rng_protocol() { live_rng = nullptr; }

void rng_protocol::install(firmware& fw) { fw.install_protocol(fw.new_handle(), EFI_RNG_PROTOCOL_GUID, &iface_); }

efi_status rng_protocol::get_rng(const efi_guid* algorithm, efi_uintn count, uint8_t* buffer) {
    const bool raw = algorithm && memcmp(algorithm, &EFI_RNG_ALGORITHM_RAW, sizeof(efi_guid)) == 0;
    calls_.push_back({raw, count, buffer});
    if (!buffer || count == 0) return EFI_INVALID_PARAMETER;
    // A named algorithm other than raw is unsupported, whatever the two settings say.
    const efi_status answer = raw ? raw_answer : algorithm ? EFI_UNSUPPORTED : default_answer;
    if (answer != EFI_SUCCESS) return answer;
    // The counter carries on between calls and wraps after 0xff: three bytes from 0x40 leave 0x43
    // for the next call.
    for (efi_uintn i = 0; i < count; ++i) buffer[i] = next_byte++;
    return EFI_SUCCESS;
}

}  // namespace tarno::fake

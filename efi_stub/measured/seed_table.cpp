// Seed bytes are never left in memory that is given back: a pool this file frees is zeroed first, and the
// room reserved for a variable that could not be read and deleted is zeroed as well.
#include "efi_stub/measured/seed_table.h"

#include "lib/string_routines.h"
#include "efi_stub/boot/config_table.h"
#include "efi_stub/console/console_log.h"
#include "efi_stub/boot/stub_globals.h"

namespace tarno {

namespace {

constexpr const char16_t* random_seed_name = u"RandomSeed";

uint32_t read32(const void* p) {
    uint32_t v;
    memmove(&v, p, 4);
    return v;
}

uint32_t saturating_add(uint32_t a, uint32_t b) { return a + b < a ? 0xffffffffu : a + b; }

void warn_retained(const void* previous) {
    if (previous) stub_log("\0014WARNING: Retaining bootloader-supplied seed only\n");
}

}  // namespace

efi_status read_firmware_random(uint32_t count, void* buffer) {
    efi_rng_protocol* rng = nullptr;
    const efi_status status =
        stub_boot_services()->LocateProtocol(&EFI_RNG_PROTOCOL_GUID, nullptr, reinterpret_cast<void**>(&rng));
    if (status != EFI_SUCCESS) return status;
    return rng->GetRNG(rng, nullptr, count, static_cast<uint8_t*>(buffer));
}

efi_status install_seed_table() {
    efi_boot_services* bs = stub_boot_services();
    efi_runtime_services* rt = stub_system_table->RuntimeServices;

    efi_rng_protocol* rng = nullptr;
    const efi_status located = bs->LocateProtocol(&EFI_RNG_PROTOCOL_GUID, nullptr, reinterpret_cast<void**>(&rng));
    const uint32_t rng_share = located == EFI_SUCCESS ? seed_rng_bytes : 0;

    // The size query: whatever it answers, DataSize is the variable's size, or stays 0 without one.
    efi_uintn variable_size = 0;
    (void)rt->GetVariable(random_seed_name, &seed_table_guid, nullptr, &variable_size, nullptr);
    if (rng_share == 0 && variable_size == 0) return located;

    uint8_t* previous = static_cast<uint8_t*>(find_config_table(seed_table_guid));
    uint32_t previous_share = 0;
    if (previous && read32(previous) <= seed_previous_limit) previous_share = read32(previous);

    // Room for every source that may deliver, sized before any is read.
    const uint32_t size =
        saturating_add(saturating_add(saturating_add(seed_table_bytes_offset, rng_share), variable_size),
                       previous_share);
    void* pool = nullptr;
    efi_status status = bs->AllocatePool(EfiACPIReclaimMemory, size, &pool);
    if (status != EFI_SUCCESS) {
        stub_log("\0014WARNING: Failed to allocate memory for RNG seed.\n");
        warn_retained(previous);
        return status;
    }
    uint8_t* table = static_cast<uint8_t*>(pool);
    uint8_t* bytes = table + seed_table_bytes_offset;
    uint32_t gathered = 0;

    if (rng_share) {
        status = rng->GetRNG(rng, &EFI_RNG_ALGORITHM_RAW, seed_rng_bytes, bytes);
        if (status == EFI_UNSUPPORTED) status = rng->GetRNG(rng, nullptr, seed_rng_bytes, bytes);
        if (status == EFI_SUCCESS) gathered = seed_rng_bytes;
    }

    if (variable_size) {
        efi_uintn read_size = variable_size;
        status = rt->GetVariable(random_seed_name, &seed_table_guid, nullptr, &read_size, bytes + gathered);
        if (status == EFI_SUCCESS) status = rt->SetVariable(random_seed_name, &seed_table_guid, 0, 0, nullptr);
        if (status == EFI_SUCCESS) {
            // Never more than the room reserved for it, whatever size the firmware reports back.
            gathered += read_size < variable_size ? read_size : variable_size;
        } else {
            memset(bytes + gathered, 0, variable_size);
        }
    }

    if (gathered != 0) {
        if (previous_share) {
            memmove(bytes + gathered, previous + seed_table_bytes_offset, previous_share);
            gathered += previous_share;
        }
        memmove(table, &gathered, 4);
        status = bs->InstallConfigurationTable(&seed_table_guid, table);
        if (status == EFI_SUCCESS) {
            if (previous_share) {
                memset(previous + seed_table_bytes_offset, 0, previous_share);
                (void)bs->FreePool(previous);
            }
            return EFI_SUCCESS;
        }
    } else if (status == EFI_SUCCESS) {
        // A variable of no bytes, read and deleted: nothing was gathered, which is no success.
        status = EFI_NOT_FOUND;
    }

    memset(table, 0, size);
    (void)bs->FreePool(table);
    stub_log("\0014WARNING: Failed to obtain seed from EFI_RNG_PROTOCOL or EFI variable\n");
    warn_retained(previous);
    return status;
}

}  // namespace tarno

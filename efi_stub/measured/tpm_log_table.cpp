// The addresses GetEventLog answers and the records at them are the firmware's own. This side only takes
// care that what it computes from them stays within 32 bits: a log placed at or above 4 GiB, a last entry
// below the log's start, or a size whose table would not fit in 32 bits leave the log uncopied.
#include "efi_stub/measured/tpm_log_table.h"

#include "lib/string_routines.h"
#include "efi_stub/boot/config_table.h"
#include "efi_stub/console/console_log.h"
#include "efi_stub/efi/efi.h"
#include "efi_stub/efi/tcg_event_log.h"
#include "efi_stub/boot/stub_globals.h"
#include "efi_stub/measured/tpm_event_size.h"

namespace tarno {

namespace {

constexpr uint64_t four_gib = 0x100000000ull;

const uint8_t* at_address(uint64_t address) { return reinterpret_cast<const uint8_t*>(uintptr_t(address)); }

// Bytes from `address` up to 4 GiB (all that a record there can span), at most 0xffffffff.
uint32_t room_below_4g(uint64_t address) {
    const uint64_t room = four_gib - address;
    return room > 0xffffffffu ? 0xffffffffu : uint32_t(room);
}

struct chosen_log {
    uint64_t location = 0;
    uint64_t last_entry = 0;
    uint8_t version = 0;
    const void* final_events = nullptr;
};

// Which log to copy: false when there is none to take.
bool choose_log(chosen_log* log) {
    efi_boot_services* bs = stub_boot_services();
    efi_boolean truncated = 0;
    efi_tcg2_protocol* tcg2 = nullptr;
    if (bs->LocateProtocol(&EFI_TCG2_PROTOCOL_GUID, nullptr, reinterpret_cast<void**>(&tcg2)) == EFI_SUCCESS) {
        efi_status status = tcg2->GetEventLog(tcg2, EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, &log->location,
                                              &log->last_entry, &truncated);
        if (status == EFI_SUCCESS && log->location != 0) {
            log->version = tpm_log_version_tcg_2;
            log->final_events = find_config_table(EFI_TCG2_FINAL_EVENTS_TABLE_GUID);
            return true;
        }
        status = tcg2->GetEventLog(tcg2, EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2, &log->location, &log->last_entry,
                                   &truncated);
        log->version = tpm_log_version_tcg_1_2;
        return status == EFI_SUCCESS;
    }
    efi_cc_measurement_protocol* cc = nullptr;
    if (bs->LocateProtocol(&EFI_CC_MEASUREMENT_PROTOCOL_GUID, nullptr, reinterpret_cast<void**>(&cc)) !=
        EFI_SUCCESS)
        return false;
    const efi_status status =
        cc->GetEventLog(cc, EFI_CC_EVENT_LOG_FORMAT_TCG_2, &log->location, &log->last_entry, &truncated);
    log->final_events = find_config_table(EFI_CC_FINAL_EVENTS_TABLE_GUID);
    log->version = tpm_log_version_tcg_2;
    return status == EFI_SUCCESS;
}

}  // namespace

void install_tpm_log_table() {
    chosen_log log;
    if (!choose_log(&log) || log.location == 0) return;
    if (log.location >= four_gib || log.last_entry >= four_gib) return;

    const uint8_t* first = at_address(log.location);
    const uint32_t header_room = room_below_4g(log.location);
    uint64_t log_size = 0;
    if (log.last_entry != 0) {
        if (log.last_entry < log.location) return;
        const uint8_t* last = at_address(log.last_entry);
        const uint64_t last_size =
            log.version == tpm_log_version_tcg_1_2
                ? sizeof(tcg_pcr_event) + uint64_t(reinterpret_cast<const tcg_pcr_event*>(last)->EventSize)
                : crypto_agile_event_size(last, room_below_4g(log.last_entry), first, header_room);
        log_size = (log.last_entry - log.location) + last_size;
    }
    if (log_size + tpm_log_table_extra_bytes > 0xffffffffu || log.location + log_size > four_gib) return;

    efi_boot_services* bs = stub_boot_services();
    const uint32_t table_bytes = uint32_t(log_size) + tpm_log_table_extra_bytes;
    void* pool = nullptr;
    if (bs->AllocatePool(EfiACPIReclaimMemory, table_bytes, &pool) != EFI_SUCCESS) {
        stub_log("\0013ERROR: Unable to allocate memory for event log\n");
        return;
    }

    uint32_t final_events_size = 0;
    if (log.final_events) {
        const auto* final_table = static_cast<const efi_tcg2_final_events_table*>(log.final_events);
        const uint32_t count = uint32_t(final_table->NumberOfEvents);
        const uint64_t events = uint64_t(uintptr_t(final_table)) + sizeof(efi_tcg2_final_events_table);
        if (count != 0 && events < four_gib)
            final_events_size = final_events_bytes(at_address(events), room_below_4g(events), count, first,
                                                   header_room);
    }

    uint8_t* table = static_cast<uint8_t*>(pool);
    memset(table, 0, table_bytes);
    tpm_log_table_header header{uint32_t(log_size), final_events_size, log.version};
    memmove(table, &header, sizeof header);
    memmove(table + sizeof header, first, uint32_t(log_size));

    if (bs->InstallConfigurationTable(&tpm_log_table_guid, table) != EFI_SUCCESS) (void)bs->FreePool(table);
}

}  // namespace tarno

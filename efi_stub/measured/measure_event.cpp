// Measuring a byte range into PCR 9 as a tagged event. The record handed to the firmware lives only for the
// call; nothing is kept.
#include "efi_stub/measured/measure_event.h"

#include "lib/string_routines.h"
#include "efi_stub/console/console_log.h"
#include "efi_stub/boot/stub_globals.h"

namespace tarno {

const measure_event_row measure_event_table[measure_event_count] = {
    {9, 0x8F3B22EC, 13, "Tarno initrd"},
    {9, 0x8F3B22ED, 26, "LOADED_IMAGE::LoadOptions"},
};

efi_status measure_data_event(uint32_t measured_address, uint32_t measured_length, uint32_t event_number) {
    efi_boot_services* bs = stub_boot_services();
    const measure_event_row& row = measure_event_table[event_number];

    efi_tcg2_protocol* tcg2 = nullptr;
    efi_cc_measurement_protocol* cc = nullptr;
    uint32_t register_index = row.event_pcr;
    efi_status status = bs->LocateProtocol(&EFI_TCG2_PROTOCOL_GUID, nullptr, reinterpret_cast<void**>(&tcg2));
    if (status != EFI_SUCCESS || !tcg2) {
        tcg2 = nullptr;
        status = bs->LocateProtocol(&EFI_CC_MEASUREMENT_PROTOCOL_GUID, nullptr, reinterpret_cast<void**>(&cc));
        if (status != EFI_SUCCESS || !cc) return EFI_UNSUPPORTED;
        uint32_t mr_index = 0;
        status = cc->MapPcrToMrIndex(cc, row.event_pcr, &mr_index);
        if (status != EFI_SUCCESS) goto failed;
        register_index = mr_index;
    }

    {
        const uint32_t record_bytes = sizeof(tagged_event_record) + row.event_description_length;
        void* pool = nullptr;
        status = bs->AllocatePool(EfiLoaderData, record_bytes, &pool);
        if (status != EFI_SUCCESS) goto failed;

        auto* record = static_cast<tagged_event_record*>(pool);
        record->Size = record_bytes;
        record->Header.HeaderSize = sizeof(efi_tcg2_event_header);
        record->Header.HeaderVersion = EFI_TCG2_EVENT_HEADER_VERSION;
        record->Header.PCRIndex = register_index;
        record->Header.EventType = EV_EVENT_TAG;
        record->taggedEventID = row.event_tag_id;
        record->taggedEventDataSize = row.event_description_length;
        memmove(record->taggedEventData, row.event_description, row.event_description_length);

        if (tcg2)
            status = tcg2->HashLogExtendEvent(tcg2, 0, measured_address, measured_length, record);
        else
            status = cc->HashLogExtendEvent(cc, 0, measured_address, measured_length, record);
        (void)bs->FreePool(pool);
        if (status == EFI_SUCCESS) return EFI_SUCCESS;
    }

failed:
    stub_log("\0014WARNING: Failed to measure data for event %d: 0x%lx\n", event_number, efi_status_code(status));
    return status;
}

}  // namespace tarno

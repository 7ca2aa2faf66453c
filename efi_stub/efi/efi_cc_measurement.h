// EFI_CC_MEASUREMENT_PROTOCOL of confidential-computing platforms, 32-bit layout. GetEventLog is its second
// member, with the same arguments as that of EFI_TCG2_PROTOCOL; HashLogExtendEvent also matches TCG2's.
#pragma once

#include "efi_stub/efi/efi_base.h"
#include "efi_stub/efi/efi_tcg2_event.h"

namespace tarno {

inline constexpr uint32_t EFI_CC_EVENT_LOG_FORMAT_TCG_2 = 0x00000002;

struct efi_cc_measurement_protocol {
    efi_status(EFIAPI* GetCapability)(efi_cc_measurement_protocol* This, void* Capability);
    efi_status(EFIAPI* GetEventLog)(efi_cc_measurement_protocol* This, uint32_t EventLogFormat,
                                    efi_physical_address* EventLogLocation, efi_physical_address* EventLogLastEntry,
                                    efi_boolean* EventLogTruncated);
    // EfiCcEvent has the layout of EFI_TCG2_EVENT; its PCRIndex carries the MrIndex.
    efi_status(EFIAPI* HashLogExtendEvent)(efi_cc_measurement_protocol* This, uint64_t Flags,
                                           efi_physical_address DataToHash, uint64_t DataToHashLen,
                                           efi_tcg2_event* EfiCcEvent);
    efi_status(EFIAPI* MapPcrToMrIndex)(efi_cc_measurement_protocol* This, uint32_t PcrIndex, uint32_t* MrIndex);
};
static_assert(sizeof(efi_cc_measurement_protocol) == 16);
EFI_OFFSET(efi_cc_measurement_protocol, GetCapability, 0);
EFI_OFFSET(efi_cc_measurement_protocol, GetEventLog, 4);
EFI_OFFSET(efi_cc_measurement_protocol, HashLogExtendEvent, 8);
EFI_OFFSET(efi_cc_measurement_protocol, MapPcrToMrIndex, 12);

}  // namespace tarno

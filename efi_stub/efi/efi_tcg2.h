// EFI_TCG2_PROTOCOL, 32-bit layout: every member in order, so that each offset is right. The event-log
// formats GetEventLog takes, and the version word of the final-events table.
#pragma once

#include "efi_stub/efi/efi_base.h"

namespace tarno {

using efi_tcg2_event_log_format = uint32_t;
using efi_tcg2_event_log_bitmap = uint32_t;

inline constexpr efi_tcg2_event_log_format EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2 = 0x00000001;
inline constexpr efi_tcg2_event_log_format EFI_TCG2_EVENT_LOG_FORMAT_TCG_2 = 0x00000002;

// The measurement record HashLogExtendEvent takes; its layout belongs to the code that measures.
struct efi_tcg2_event;

struct efi_tcg2_protocol {
    // Capability structure (size-prefixed; the caller sets its Size).
    efi_status(EFIAPI* GetCapability)(efi_tcg2_protocol* This, void* ProtocolCapability);
    // The address of the log's first event and of the start of its last event, in the asked format.
    efi_status(EFIAPI* GetEventLog)(efi_tcg2_protocol* This, efi_tcg2_event_log_format EventLogFormat,
                                    efi_physical_address* EventLogLocation, efi_physical_address* EventLogLastEntry,
                                    efi_boolean* EventLogTruncated);
    efi_status(EFIAPI* HashLogExtendEvent)(efi_tcg2_protocol* This, uint64_t Flags, efi_physical_address DataToHash,
                                           uint64_t DataToHashLen, efi_tcg2_event* EfiTcgEvent);
    efi_status(EFIAPI* SubmitCommand)(efi_tcg2_protocol* This, uint32_t InputParameterBlockSize,
                                      uint8_t* InputParameterBlock, uint32_t OutputParameterBlockSize,
                                      uint8_t* OutputParameterBlock);
    efi_status(EFIAPI* GetActivePcrBanks)(efi_tcg2_protocol* This, uint32_t* ActivePcrBanks);
    efi_status(EFIAPI* SetActivePcrBanks)(efi_tcg2_protocol* This, uint32_t ActivePcrBanks);
    efi_status(EFIAPI* GetResultOfSetActivePcrBanks)(efi_tcg2_protocol* This, uint32_t* OperationPresent,
                                                     uint32_t* Response);
};
static_assert(sizeof(efi_tcg2_protocol) == 28);
EFI_OFFSET(efi_tcg2_protocol, GetCapability, 0);
EFI_OFFSET(efi_tcg2_protocol, GetEventLog, 4);
EFI_OFFSET(efi_tcg2_protocol, HashLogExtendEvent, 8);
EFI_OFFSET(efi_tcg2_protocol, SubmitCommand, 12);
EFI_OFFSET(efi_tcg2_protocol, GetActivePcrBanks, 16);
EFI_OFFSET(efi_tcg2_protocol, SetActivePcrBanks, 20);
EFI_OFFSET(efi_tcg2_protocol, GetResultOfSetActivePcrBanks, 24);

}  // namespace tarno

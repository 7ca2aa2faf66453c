// EFI_TCG2_PROTOCOL and EFI_CC_MEASUREMENT_PROTOCOL, 32-bit layout, with the event record that
// HashLogExtendEvent takes (EFI_TCG2_EVENT, identical to EFI_CC_EVENT). The 64-bit arguments travel as two
// stack slots each under cdecl, which uint64_t parameters give.
#pragma once

#include "efi_stub/efi/efi_base.h"

namespace tarno {

using efi_tcg2_event_log_format = uint32_t;
// One format is passed per GetEventLog call. This one has SHA-1 digests only, while the TCG_2
// format carries a digest list per event, so a parser must know which was asked for.
inline constexpr efi_tcg2_event_log_format EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2 = 0x00000001;
inline constexpr efi_tcg2_event_log_format EFI_TCG2_EVENT_LOG_FORMAT_TCG_2 = 0x00000002;
using efi_cc_event_log_format = uint32_t;
// Same value as EFI_TCG2_EVENT_LOG_FORMAT_TCG_2; the confidential-computing protocol has no
// counterpart of the SHA-1 format.
inline constexpr efi_cc_event_log_format EFI_CC_EVENT_LOG_FORMAT_TCG_2 = 0x00000002;

// Event types of the TCG PC client log.
inline constexpr uint32_t EV_EVENT_TAG = 0x00000006;

// Goes into HeaderVersion of the event header.
inline constexpr uint16_t EFI_TCG2_EVENT_HEADER_VERSION = 1;

// EFI_TCG2_EVENT_HEADER, packed.
struct __attribute__((packed)) efi_tcg2_event_header {
    // Covers this header alone, 14 bytes, unlike the Size field in front of it, which covers the
    // record.
    uint32_t HeaderSize;
    uint16_t HeaderVersion;
    uint32_t PCRIndex;  // MrIndex on the confidential-computing protocol
    uint32_t EventType;
};
// 4 + 2 + 4 + 4 = 14. Without packing, PCRIndex would be aligned up to offset 8 and the size would
// grow to 16.
static_assert(sizeof(efi_tcg2_event_header) == 14);
EFI_OFFSET(efi_tcg2_event_header, HeaderSize, 0);
EFI_OFFSET(efi_tcg2_event_header, HeaderVersion, 4);
EFI_OFFSET(efi_tcg2_event_header, PCRIndex, 6);
EFI_OFFSET(efi_tcg2_event_header, EventType, 10);

// EFI_TCG2_EVENT whose event data are a TCG_PCClientTaggedEvent: the record the stub hands to
// HashLogExtendEvent. taggedEventData runs on for taggedEventDataSize bytes; Size counts the whole record.
struct __attribute__((packed)) tagged_event_record {
    // 26 fixed bytes plus taggedEventDataSize: 9 bytes of data give 35.
    uint32_t Size;
    efi_tcg2_event_header Header;
    uint32_t taggedEventID;
    // Excludes the 8 bytes of taggedEventID and this field, although they too are part of the
    // event data.
    uint32_t taggedEventDataSize;
    uint8_t taggedEventData[];
};
// 4 + 14 + 4 + 4; the flexible array adds nothing, so sizeof is also the offset of the data.
static_assert(sizeof(tagged_event_record) == 26);
EFI_OFFSET(tagged_event_record, Size, 0x00);
EFI_OFFSET(tagged_event_record, Header, 0x04);
// Header starts at 4, so each offset inside it moves up by 4 in the record: HeaderVersion 4 + 4 =
// 8.
static_assert(offsetof(tagged_event_record, Header) + offsetof(efi_tcg2_event_header, HeaderVersion) == 0x08);
static_assert(offsetof(tagged_event_record, Header) + offsetof(efi_tcg2_event_header, PCRIndex) == 0x0a);
static_assert(offsetof(tagged_event_record, Header) + offsetof(efi_tcg2_event_header, EventType) == 0x0e);
EFI_OFFSET(tagged_event_record, taggedEventID, 0x12);
EFI_OFFSET(tagged_event_record, taggedEventDataSize, 0x16);
EFI_OFFSET(tagged_event_record, taggedEventData, 0x1a);

struct efi_tcg2_protocol;
struct efi_cc_measurement_protocol;

// EFI_TCG2_PROTOCOL. The capability record of GetCapability is not used by the stub (void*).
struct efi_tcg2_protocol {
    efi_status(EFIAPI* GetCapability)(efi_tcg2_protocol* This, void* ProtocolCapability);
    // Both addresses are written as 64-bit values, even to a 32-bit caller. EventLogLastEntry is
    // where the last entry starts, so the log's end needs that entry's size added. Events logged
    // after this call also go to the final-events table.
    efi_status(EFIAPI* GetEventLog)(efi_tcg2_protocol* This, efi_tcg2_event_log_format EventLogFormat,
                                    efi_physical_address* EventLogLocation, efi_physical_address* EventLogLastEntry,
                                    efi_boolean* EventLogTruncated);
    // DataToHash is what gets hashed; EfiTcgEvent only describes it in the log. On the stack This
    // is at 0, Flags at 4, DataToHash at 12, DataToHashLen at 20 and EfiTcgEvent at 28, so
    // narrowing one 64-bit parameter would shift all that follow it.
    efi_status(EFIAPI* HashLogExtendEvent)(efi_tcg2_protocol* This, uint64_t Flags, efi_physical_address DataToHash,
                                           uint64_t DataToHashLen, tagged_event_record* EfiTcgEvent);
    efi_status(EFIAPI* SubmitCommand)(efi_tcg2_protocol* This, uint32_t InputParameterBlockSize,
                                      uint8_t* InputParameterBlock, uint32_t OutputParameterBlockSize,
                                      uint8_t* OutputParameterBlock);
    efi_status(EFIAPI* GetActivePcrBanks)(efi_tcg2_protocol* This, uint32_t* ActivePcrBanks);
    // The change takes effect only after a restart; GetResultOfSetActivePcrBanks then reports how
    // it went.
    efi_status(EFIAPI* SetActivePcrBanks)(efi_tcg2_protocol* This, uint32_t ActivePcrBanks);
    efi_status(EFIAPI* GetResultOfSetActivePcrBanks)(efi_tcg2_protocol* This, uint32_t* OperationPresent,
                                                     uint32_t* Response);
};
// Seven 4-byte pointers. The firmware fills the table by position, so members must keep their
// order even when unused.
static_assert(sizeof(efi_tcg2_protocol) == 28);
EFI_OFFSET(efi_tcg2_protocol, GetCapability, 0);
EFI_OFFSET(efi_tcg2_protocol, GetEventLog, 4);
EFI_OFFSET(efi_tcg2_protocol, HashLogExtendEvent, 8);
EFI_OFFSET(efi_tcg2_protocol, SubmitCommand, 12);
EFI_OFFSET(efi_tcg2_protocol, GetActivePcrBanks, 16);
EFI_OFFSET(efi_tcg2_protocol, SetActivePcrBanks, 20);
EFI_OFFSET(efi_tcg2_protocol, GetResultOfSetActivePcrBanks, 24);

// EFI_CC_MEASUREMENT_PROTOCOL.
struct efi_cc_measurement_protocol {
    efi_status(EFIAPI* GetCapability)(efi_cc_measurement_protocol* This, void* Capability);
    efi_status(EFIAPI* GetEventLog)(efi_cc_measurement_protocol* This, efi_cc_event_log_format EventLogFormat,
                                    efi_physical_address* EventLogLocation, efi_physical_address* EventLogLastEntry,
                                    efi_boolean* EventLogTruncated);
    // Takes the same arguments and record as the TCG2 call, but Header.PCRIndex must hold a
    // measurement register index, obtained from MapPcrToMrIndex beforehand.
    efi_status(EFIAPI* HashLogExtendEvent)(efi_cc_measurement_protocol* This, uint64_t Flags,
                                           efi_physical_address DataToHash, uint64_t DataToHashLen,
                                           tagged_event_record* EfiCcEvent);
    // Sits at offset 12, where the TCG2 table has SubmitCommand: only the first three slots of the
    // two protocols correspond, so their pointers are not interchangeable.
    efi_status(EFIAPI* MapPcrToMrIndex)(efi_cc_measurement_protocol* This, uint32_t PcrIndex, uint32_t* MrIndex);
};
static_assert(sizeof(efi_cc_measurement_protocol) == 16);
EFI_OFFSET(efi_cc_measurement_protocol, GetCapability, 0);
EFI_OFFSET(efi_cc_measurement_protocol, GetEventLog, 4);
EFI_OFFSET(efi_cc_measurement_protocol, HashLogExtendEvent, 8);
EFI_OFFSET(efi_cc_measurement_protocol, MapPcrToMrIndex, 12);

}  // namespace tarno

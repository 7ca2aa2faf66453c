// The event record that HashLogExtendEvent of EFI_TCG2_PROTOCOL takes (EFI_TCG2_EVENT; EFI_CC_EVENT of the
// confidential-computing protocol has the same layout), and the tagged event the stub measures with it.
// Packed, little-endian.
#pragma once

#include "efi_stub/efi/efi_base.h"

namespace tarno {

// Event types of the TCG PC client log.
inline constexpr uint32_t EV_EVENT_TAG = 0x00000006;

inline constexpr uint16_t EFI_TCG2_EVENT_HEADER_VERSION = 1;

// EFI_TCG2_EVENT_HEADER.
struct [[gnu::packed]] efi_tcg2_event_header {
    uint32_t HeaderSize;
    uint16_t HeaderVersion;
    uint32_t PCRIndex;  // MrIndex on the confidential-computing protocol
    uint32_t EventType;
};
static_assert(sizeof(efi_tcg2_event_header) == 14);
EFI_OFFSET(efi_tcg2_event_header, HeaderSize, 0);
EFI_OFFSET(efi_tcg2_event_header, HeaderVersion, 4);
EFI_OFFSET(efi_tcg2_event_header, PCRIndex, 6);
EFI_OFFSET(efi_tcg2_event_header, EventType, 10);

// EFI_TCG2_EVENT: Size counts the whole record, the event data included.
struct [[gnu::packed]] efi_tcg2_event {
    uint32_t Size;
    efi_tcg2_event_header Header;
    uint8_t Event[];
};
static_assert(sizeof(efi_tcg2_event) == 18);
EFI_OFFSET(efi_tcg2_event, Header, 4);
EFI_OFFSET(efi_tcg2_event, Event, 18);

// An EFI_TCG2_EVENT whose event data are a TCG_PCClientTaggedEvent (EventType EV_EVENT_TAG):
// taggedEventData runs on for taggedEventDataSize bytes.
struct [[gnu::packed]] tagged_event_record {
    uint32_t Size;
    efi_tcg2_event_header Header;
    uint32_t taggedEventID;
    uint32_t taggedEventDataSize;
    uint8_t taggedEventData[];
};
static_assert(sizeof(tagged_event_record) == 26);
EFI_OFFSET(tagged_event_record, Size, 0x00);
EFI_OFFSET(tagged_event_record, Header, 0x04);
static_assert(offsetof(tagged_event_record, Header) + offsetof(efi_tcg2_event_header, HeaderVersion) == 0x08);
static_assert(offsetof(tagged_event_record, Header) + offsetof(efi_tcg2_event_header, PCRIndex) == 0x0a);
static_assert(offsetof(tagged_event_record, Header) + offsetof(efi_tcg2_event_header, EventType) == 0x0e);
EFI_OFFSET(tagged_event_record, taggedEventID, 0x12);
EFI_OFFSET(tagged_event_record, taggedEventDataSize, 0x16);
EFI_OFFSET(tagged_event_record, taggedEventData, 0x1a);

}  // namespace tarno

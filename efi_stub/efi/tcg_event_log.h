// Records of a TPM event log as the firmware keeps it (TCG layouts, little-endian, packed): the SHA-1 event of
// a format-1 log (also the header event of a crypto-agile log), the TCG Spec ID header it carries, the start of a
// crypto-agile event, and the final-events table.
#pragma once

#include "efi_stub/efi/efi_base.h"

namespace tarno {

inline constexpr uint32_t EV_NO_ACTION = 3;

// TCG_PCR_EVENT: 32 bytes, then EventSize bytes of event data.
struct [[gnu::packed]] tcg_pcr_event {
    uint32_t PCRIndex;
    uint32_t EventType;
    uint8_t Digest[20];
    uint32_t EventSize;
};
static_assert(sizeof(tcg_pcr_event) == 32);
EFI_OFFSET(tcg_pcr_event, PCRIndex, 0x00);
EFI_OFFSET(tcg_pcr_event, EventType, 0x04);
EFI_OFFSET(tcg_pcr_event, Digest, 0x08);
EFI_OFFSET(tcg_pcr_event, EventSize, 0x1c);

// TCG_EfiSpecIDEventStruct up to its algorithm list (the Event of the header event); numberOfAlgorithms
// entries of tcg_spec_id_algorithm follow.
struct [[gnu::packed]] tcg_spec_id_event {
    uint8_t signature[16];
    uint32_t platformClass;
    uint8_t specVersionMinor;
    uint8_t specVersionMajor;
    uint8_t specErrata;
    uint8_t uintnSize;
    uint32_t numberOfAlgorithms;
};
static_assert(sizeof(tcg_spec_id_event) == 28);
EFI_OFFSET(tcg_spec_id_event, signature, 0x00);
EFI_OFFSET(tcg_spec_id_event, platformClass, 0x10);
EFI_OFFSET(tcg_spec_id_event, numberOfAlgorithms, 0x18);

struct [[gnu::packed]] tcg_spec_id_algorithm {
    uint16_t algorithmId;
    uint16_t digestSize;
};
static_assert(sizeof(tcg_spec_id_algorithm) == 4);
EFI_OFFSET(tcg_spec_id_algorithm, algorithmId, 0x00);
EFI_OFFSET(tcg_spec_id_algorithm, digestSize, 0x02);

// The signature of the TCG Spec ID header of a crypto-agile log: the text and its NUL.
inline constexpr char tcg_spec_id_signature[16] = "Spec ID Event03";

// TCG_PCR_EVENT2 up to its digest list; the digests (16-bit algorithm id, then the digest), EventSize and
// the event data follow.
struct [[gnu::packed]] tcg_pcr_event2_head {
    uint32_t PCRIndex;
    uint32_t EventType;
    uint32_t DigestCount;
};
static_assert(sizeof(tcg_pcr_event2_head) == 12);
EFI_OFFSET(tcg_pcr_event2_head, PCRIndex, 0x00);
EFI_OFFSET(tcg_pcr_event2_head, EventType, 0x04);
EFI_OFFSET(tcg_pcr_event2_head, DigestCount, 0x08);

// EFI_TCG2_FINAL_EVENTS_TABLE (also the layout of the confidential-computing one): the events follow at 0x10.
struct efi_tcg2_final_events_table {
    alignas(8) uint64_t Version;
    alignas(8) uint64_t NumberOfEvents;
};
static_assert(sizeof(efi_tcg2_final_events_table) == 16);
EFI_OFFSET(efi_tcg2_final_events_table, Version, 0x00);
EFI_OFFSET(efi_tcg2_final_events_table, NumberOfEvents, 0x08);

}  // namespace tarno

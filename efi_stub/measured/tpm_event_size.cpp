#include "efi_stub/measured/tpm_event_size.h"

#include "lib/string_routines.h"
#include "efi_stub/efi/little_endian.h"
#include "efi_stub/efi/tcg_event_log.h"

namespace tarno {

namespace {

constexpr uint32_t header_event_bytes = sizeof(tcg_pcr_event);  // 32 before the TCG Spec ID data
constexpr uint32_t spec_id_list_offset = header_event_bytes + sizeof(tcg_spec_id_event);  // 0x3c

// The number of algorithms of a valid Spec ID header event, else 0. The list of that many entries lies
// inside the header event's data and inside `room`.
uint32_t spec_id_algorithms(const uint8_t* header, uint32_t room) {
    if (room < spec_id_list_offset) return 0;
    const auto* event = reinterpret_cast<const tcg_pcr_event*>(header);
    const auto* spec_id = reinterpret_cast<const tcg_spec_id_event*>(header + header_event_bytes);
    static constexpr uint8_t zero_digest[20] = {};
    if (event->PCRIndex != 0 || event->EventType != EV_NO_ACTION) return 0;
    if (memcmp(event->Digest, zero_digest, sizeof zero_digest) != 0) return 0;
    if (memcmp(spec_id->signature, tcg_spec_id_signature, sizeof tcg_spec_id_signature) != 0) return 0;
    const uint32_t n = spec_id->numberOfAlgorithms;
    const uint32_t event_size = event->EventSize;
    const uint64_t list_end = uint64_t(spec_id_list_offset) + uint64_t(n) * sizeof(tcg_spec_id_algorithm);
    if (list_end > uint64_t(header_event_bytes) + event_size || list_end > room) return 0;
    return n;
}

}  // namespace

uint32_t crypto_agile_event_size(const uint8_t* event, uint32_t event_room, const uint8_t* header,
                                 uint32_t header_room) {
    const uint32_t n = spec_id_algorithms(header, header_room);
    if (n == 0) return 0;
    const auto* head = reinterpret_cast<const tcg_pcr_event2_head*>(event);
    if (event_room < sizeof(tcg_pcr_event2_head) || head->DigestCount != n) return 0;
    const auto* list = reinterpret_cast<const tcg_spec_id_algorithm*>(header + spec_id_list_offset);

    uint32_t at = sizeof(tcg_pcr_event2_head);
    for (uint32_t d = 0; d < n; ++d) {
        if (event_room - at < 2) return 0;
        const uint16_t id = read_le16(event + at);
        at += 2;
        uint32_t k = 0;
        while (k < n && list[k].algorithmId != id) ++k;
        if (k == n) return 0;
        const uint16_t digest_size = list[k].digestSize;
        if (event_room - at < digest_size) return 0;
        at += digest_size;
    }
    if (event_room - at < 4) return 0;
    const uint32_t event_size = read_le32(event + at);
    if (event_size == 0 && head->EventType == 0) return 0;
    const uint64_t end = uint64_t(at) + 4 + event_size;
    if (end > event_room) return 0;
    return uint32_t(end);
}

uint32_t final_events_bytes(const uint8_t* events, uint32_t room, uint32_t count, const uint8_t* header,
                            uint32_t header_room) {
    uint32_t total = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t size = crypto_agile_event_size(events + total, room - total, header, header_room);
        if (size == 0) break;
        total += size;  // each event ends inside the room, so the sum stays inside it too
    }
    return total;
}

}  // namespace tarno

// Where a TPM event ends: the measuring of crypto-agile events against the header event of their log.
#pragma once

#include <stdint.h>

namespace tarno {

// The byte length of the crypto-agile event (TCG_PCR_EVENT2) at `event`, from its start to the end of its
// event data, measured against the log's header event at `header`. 0 when the header is no valid Spec ID
// header (PCR 0, EV_NO_ACTION, zero SHA-1 digest, "Spec ID Event03"), when the event's digest count is not
// the header's number of algorithms, when a digest names an algorithm the header does not list, or when the
// event has EventType 0 and EventSize 0.
//
// The records are read only inside `event_room` bytes from `event` and `header_room` bytes from `header`,
// and the header's algorithm list only inside the header event's own data: what would lie past these
// measures 0, and so does an event that would end past `event_room`.
uint32_t crypto_agile_event_size(const uint8_t* event, uint32_t event_room, const uint8_t* header,
                                 uint32_t header_room);

// The bytes of events in a final-events table's list at `events` (NumberOfEvents `count`): the sizes of the
// first `count` events added up, stopping at the first one that measures 0; read inside `room` bytes.
uint32_t final_events_bytes(const uint8_t* events, uint32_t room, uint32_t count, const uint8_t* header,
                            uint32_t header_room);

}  // namespace tarno

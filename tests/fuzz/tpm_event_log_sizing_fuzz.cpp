// Sizing of crypto-agile TPM events against a header event, over arbitrary bytes. Input: the header's length
// (16-bit LE), a count of final events (8-bit), the header, then the events. Both parts are copied into
// exactly sized buffers, so that any read past the room given is caught; a measured size never passes it.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "efi_stub/measured/tpm_event_size.h"

using namespace tarno;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    size_t header_bytes = data[0] | (data[1] << 8);
    const uint32_t count = data[2];
    data += 3;
    size -= 3;
    if (header_bytes > size) header_bytes = size;
    const size_t event_bytes = size - header_bytes;

    uint8_t* header = static_cast<uint8_t*>(malloc(header_bytes ? header_bytes : 1));
    uint8_t* events = static_cast<uint8_t*>(malloc(event_bytes ? event_bytes : 1));
    memcpy(header, data, header_bytes);
    memcpy(events, data + header_bytes, event_bytes);

    const uint32_t one = crypto_agile_event_size(events, uint32_t(event_bytes), header, uint32_t(header_bytes));
    if (one > event_bytes) abort();
    const uint32_t all = final_events_bytes(events, uint32_t(event_bytes), count, header, uint32_t(header_bytes));
    if (all > event_bytes || (count > 0 && all != 0 && all < one) || (one == 0 && all != 0)) abort();

    free(header);
    free(events);
    return 0;
}

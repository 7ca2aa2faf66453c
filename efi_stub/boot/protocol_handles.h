// The handle list of one firmware protocol, fetched the one way the stub enumerates protocols: a sizing
// LocateHandle that must answer EFI_BUFFER_TOO_SMALL, an EfiLoaderData pool of the reported size, and
// LocateHandle into that pool. Callers walk the handles in buffer order and give the pool back with
// release_protocol_handles; each caller decides for itself which failures it reports and how.
#pragma once

#include <stdint.h>

#include "efi_stub/efi/efi.h"

namespace tarno {

// The step of a fetch that answered the status in protocol_handle_list::status.
enum class handle_list_step : uint8_t {
    complete,         // every step succeeded: the list holds the handles
    size_query,       // the sizing LocateHandle answered something other than EFI_BUFFER_TOO_SMALL
    pool_allocation,  // AllocatePool refused the buffer
    handle_fill,      // LocateHandle into the buffer failed
};

struct protocol_handle_list {
    efi_handle* handles;    // the pool, as AllocatePool returned it (valid when pool_held)
    uint32_t count;         // 4-byte handles the firmware wrote, never more than the pool holds
    bool pool_held;         // AllocatePool succeeded: the pool waits for release_protocol_handles
    handle_list_step step;  // complete, or the step that failed
    efi_status status;      // the failed step's answer (the sizing answer may be EFI_SUCCESS itself)
};

// The sizing call: LocateHandle(ByProtocol, protocol, no search key, size 0, no buffer). *bytes receives the
// size the firmware reports; the result is the firmware's answer.
efi_status query_protocol_handle_bytes(const efi_guid* protocol, efi_uintn* bytes);

// AllocatePool(EfiLoaderData, bytes), then LocateHandle(ByProtocol, protocol, no search key, bytes, pool).
// True when both succeeded. After a failed LocateHandle the pool is still held, so that the caller can
// report the failure before the pool is released: call release_protocol_handles after every fetch.
bool fetch_protocol_handles_sized(const efi_guid* protocol, efi_uintn bytes, protocol_handle_list* list);

// The sizing call, which must answer EFI_BUFFER_TOO_SMALL, then fetch_protocol_handles_sized with the size
// it reported. True when the list holds the handles.
bool fetch_protocol_handles(const efi_guid* protocol, protocol_handle_list* list);

// FreePool of the pool when the fetch holds one (its status is not looked at); nothing otherwise.
void release_protocol_handles(protocol_handle_list* list);

}  // namespace tarno

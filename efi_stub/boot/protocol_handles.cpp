// Fetching the handle list of one firmware protocol into a pool.
#include "efi_stub/boot/protocol_handles.h"

#include "efi_stub/boot/stub_globals.h"

namespace tarno {

namespace {

void record_step(protocol_handle_list* list, handle_list_step step, efi_status status) {
    list->step = step;
    list->status = status;
}

}  // namespace

efi_status query_protocol_handle_bytes(const efi_guid* protocol, efi_uintn* bytes) {
    *bytes = 0;
    return stub_boot_services()->LocateHandle(ByProtocol, protocol, nullptr, bytes, nullptr);
}

bool fetch_protocol_handles_sized(const efi_guid* protocol, efi_uintn bytes, protocol_handle_list* list) {
    efi_boot_services* bs = stub_boot_services();
    list->handles = nullptr;
    list->count = 0;
    list->pool_held = false;

    void* pool = nullptr;
    efi_status status = bs->AllocatePool(EfiLoaderData, bytes, &pool);
    if (status != EFI_SUCCESS) {
        record_step(list, handle_list_step::pool_allocation, status);
        return false;
    }
    list->handles = static_cast<efi_handle*>(pool);
    list->pool_held = true;

    efi_uintn size = bytes;
    status = bs->LocateHandle(ByProtocol, protocol, nullptr, &size, list->handles);
    if (status != EFI_SUCCESS) {
        record_step(list, handle_list_step::handle_fill, status);
        return false;
    }
    // The handles the firmware wrote, never more than the pool holds; a remainder of a handle is ignored.
    list->count = uint32_t((size < bytes ? size : bytes) / sizeof(efi_handle));
    record_step(list, handle_list_step::complete, EFI_SUCCESS);
    return true;
}

bool fetch_protocol_handles(const efi_guid* protocol, protocol_handle_list* list) {
    efi_uintn bytes = 0;
    const efi_status status = query_protocol_handle_bytes(protocol, &bytes);
    if (status != EFI_BUFFER_TOO_SMALL) {
        list->handles = nullptr;
        list->count = 0;
        list->pool_held = false;
        record_step(list, handle_list_step::size_query, status);
        return false;
    }
    return fetch_protocol_handles_sized(protocol, bytes, list);
}

void release_protocol_handles(protocol_handle_list* list) {
    if (!list->pool_held) return;
    (void)stub_boot_services()->FreePool(list->handles);
    list->handles = nullptr;
    list->count = 0;
    list->pool_held = false;
}

}  // namespace tarno

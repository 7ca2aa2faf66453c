#include "efi_stub/memory/page_allocation.h"

#include "efi_stub/memory/memory_map.h"
#include "efi_stub/boot/stub_globals.h"

namespace tarno {

namespace {

constexpr uint32_t page_mask = EFI_PAGE_SIZE - 1;

// Pages for a byte count, raised to whole pages. Worked without the wrap of (size + 0xfff) at 32 bits, which
// would turn a size near 4 GiB into no pages at all.
uint32_t pages_for(uint32_t size) { return (size >> EFI_PAGE_SHIFT) + ((size & page_mask) != 0); }

uint64_t align_up(uint64_t value, uint64_t alignment) { return (value + alignment - 1) & ~(alignment - 1); }
uint64_t align_down(uint64_t value, uint64_t alignment) { return value & ~(alignment - 1); }

unsigned highest_bit(uint32_t value) {
    unsigned k = 0;
    while (value >>= 1) ++k;
    return k;
}

}  // namespace

efi_status alloc_pages_below(uint32_t size, uint32_t* address, uint32_t highest) {
    efi_physical_address where = ((highest + 1) & ~page_mask) - 1;
    efi_status status = stub_boot_services()->AllocatePages(AllocateMaxAddress, EfiLoaderData, pages_for(size), &where);
    if (status == EFI_SUCCESS) *address = static_cast<uint32_t>(where);
    return status;
}

void release_allocated_pages(uint32_t size, uint32_t address) {
    if (size == 0) return;
    (void)stub_boot_services()->FreePages(address, pages_for(size));
}

efi_status alloc_aligned_slot(uint32_t size, uint32_t alignment, uint32_t* address, uint32_t choice,
                              efi_memory_type type, uint32_t lowest, uint32_t highest) {
    memory_map_record* map = nullptr;
    efi_status status = fetch_memory_map(&map, 0);
    if (status != EFI_SUCCESS) return status;

    if (alignment < EFI_PAGE_SIZE) alignment = EFI_PAGE_SIZE;
    const unsigned k = highest_bit(alignment);
    const uint64_t align = uint64_t(1) << k;
    if (lowest == 0) lowest = static_cast<uint32_t>(align);
    const uint64_t bytes = uint64_t(pages_for(size)) * EFI_PAGE_SIZE;
    const uint64_t top = highest;

    // First pass: the slot count of every descriptor, kept in its VirtualStart (this copy is private).
    uint32_t total = 0, reliable_total = 0;
    for (uint32_t at = 0; at + map->entry_size <= map->filled_size; at += map->entry_size) {
        memory_map_entry* d = reinterpret_cast<memory_map_entry*>(map->descriptors + at);
        uint32_t slots = 0;
        if (d->Type == EfiConventionalMemory && !(d->Attribute & EFI_MEMORY_HOT_PLUGGABLE)) {
            uint64_t end = d->PhysicalStart + d->NumberOfPages * EFI_PAGE_SIZE - 1;
            if (top < end) end = top;
            if (end >= bytes) {
                const uint64_t first = align_up(d->PhysicalStart > lowest ? d->PhysicalStart : lowest, align);
                const uint64_t last = align_down(end + 1 - bytes, align);
                if (last >= first) slots = (static_cast<uint32_t>(last - first) >> k) + 1;
            }
        }
        d->VirtualStart = slots;
        total += slots;
        if (d->Attribute & EFI_MEMORY_MORE_RELIABLE) reliable_total += slots;
    }
    if (reliable_total != 0) total = reliable_total;

    uint32_t target = static_cast<uint32_t>((uint64_t(total) * choice) >> 32);
    status = EFI_OUT_OF_RESOURCES;
    for (uint32_t at = 0; at + map->entry_size <= map->filled_size; at += map->entry_size) {
        const memory_map_entry* d = reinterpret_cast<const memory_map_entry*>(map->descriptors + at);
        if (reliable_total != 0 && !(d->Attribute & EFI_MEMORY_MORE_RELIABLE)) continue;
        const uint32_t slots = static_cast<uint32_t>(d->VirtualStart);
        if (target >= slots) {
            target -= slots;
            continue;
        }
        const uint64_t slot =
            align_up(d->PhysicalStart > lowest ? d->PhysicalStart : lowest, align) + align * target;
        efi_physical_address where = slot;
        status = stub_boot_services()->AllocatePages(AllocateAddress, type,
                                                     static_cast<efi_uintn>(bytes >> EFI_PAGE_SHIFT), &where);
        if (status == EFI_SUCCESS) *address = static_cast<uint32_t>(slot);
        break;
    }
    (void)stub_boot_services()->FreePool(map);
    return status;
}

}  // namespace tarno

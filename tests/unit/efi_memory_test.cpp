// Memory map, exit from boot services, address-range conversion and page allocation, against the firmware
// double (and, for the conversion, against hand-made maps).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <new>
#include <tuple>
#include <vector>

#include "efi_stub/memory/address_range_table.h"
#include "efi_stub/memory/exit_boot.h"
#include "efi_stub/memory/memory_map.h"
#include "efi_stub/memory/page_allocation.h"
#include "efi_stub/boot/stub_globals.h"
#include "tests/fake_firmware/fake_firmware.h"

using namespace tarno;
using fake::region;
using fake::service;

namespace {

constexpr uint64_t wb = EFI_MEMORY_WB;

// `n` descriptors that never merge: alternating usable and reserved types with a one-page hole between them,
// starting inside the backed window. Conventional memory for the stub's pages comes after them.
std::vector<region> separate_descriptors(unsigned n) {
    std::vector<region> map;
    uint64_t at = 0x100000;
    for (unsigned i = 0; i < n; ++i) {
        map.push_back({i % 2 ? uint32_t(EfiReservedMemoryType) : uint32_t(EfiBootServicesData), at, 1, wb});
        at += 2 * EFI_PAGE_SIZE;
    }
    return map;
}

// Something allocates behind the stub's back (a timer handler of the firmware, say): the key goes stale.
void make_key_stale() {
    efi_physical_address a = 0xffffffff;
    EXPECT_EQ(stub_boot_services()->AllocatePages(AllocateMaxAddress, EfiBootServicesData, 1, &a), EFI_SUCCESS);
}

struct EfiMemory : ::testing::Test {
    fake::firmware fw;
    boot_parameter_block* block = nullptr;
    EfiMemory() {
        stub_system_table = fw.system_table();
        block = static_cast<boot_parameter_block*>(aligned_alloc(4096, sizeof(boot_parameter_block)));
        memset(block, 0, sizeof *block);
    }
    ~EfiMemory() override {
        free(block);
        stub_system_table = nullptr;
    }
    // A new double in place of the old one, and a zeroed block.
    void fresh() {
        fw.~firmware();
        new (&fw) fake::firmware;
        stub_system_table = fw.system_table();
        memset(block, 0, sizeof *block);
    }
    // A map of exactly `n` descriptors as the stub fetches it (the pools come from elsewhere and do not add
    // any).
    void use_descriptor_count(unsigned n) { fw.set_memory_map(separate_descriptors(n)); }
    uint32_t loader_signature() const {
        uint32_t w;
        memcpy(&w, block->firmware_info.loader_signature, 4);
        return w;
    }
};

// ---------------------------------------------------------------- fetch_memory_map

TEST_F(EfiMemory, FetchPrivateAndInstalledRecords) {
    for (uint8_t install : {0, 1}) {
        memory_map_record* r = nullptr;
        ASSERT_EQ(fetch_memory_map(&r, install), EFI_SUCCESS);
        const size_t n = fw.memory_map().size();
        EXPECT_EQ(r->entry_size, 48u);
        EXPECT_EQ(r->entry_version, 1u);
        EXPECT_EQ(r->buffer_capacity, n * 48 + 32 * 48);
        EXPECT_EQ(r->filled_size, n * 48);
        EXPECT_EQ(r->memory_map_key, fw.map_key());
        const fake::pool_block* pool = fw.find_pool(r);
        ASSERT_NE(pool, nullptr);
        EXPECT_EQ(pool->size, r->buffer_capacity + 20);
        EXPECT_EQ(pool->type, install ? uint32_t(EfiACPIReclaimMemory) : uint32_t(EfiLoaderData));
        EXPECT_EQ(fw.config_table(memory_map_table_guid), install ? r : nullptr);
        // The descriptors, walked by the reported stride.
        const memory_map_entry* last =
            reinterpret_cast<const memory_map_entry*>(r->descriptors + (n - 1) * r->entry_size);
        EXPECT_EQ(last->PhysicalStart, fw.memory_map().back().start);
        if (install) (void)fw.boot_services()->InstallConfigurationTable(&memory_map_table_guid, nullptr);
        (void)fw.boot_services()->FreePool(r);
    }
}

struct fetch_failure {
    const char* what;
    service failing;
    unsigned nth;
    efi_status injected;
    uint8_t install;
    efi_status expected;
};

// Every failure leaves nothing allocated and nothing installed.
TEST_F(EfiMemory, FetchFailuresReleaseEverything) {
    const fetch_failure cases[] = {
        {"size query error", service::GetMemoryMap, 1, EFI_DEVICE_ERROR, 0, EFI_LOAD_ERROR},
        {"size query success", service::GetMemoryMap, 1, EFI_SUCCESS, 1, EFI_LOAD_ERROR},
        {"pool refused", service::AllocatePool, 1, EFI_OUT_OF_RESOURCES, 1, EFI_OUT_OF_RESOURCES},
        {"install refused", service::InstallConfigurationTable, 1, EFI_OUT_OF_RESOURCES, 1, EFI_OUT_OF_RESOURCES},
        {"fill fails, private", service::GetMemoryMap, 2, EFI_DEVICE_ERROR, 0, EFI_DEVICE_ERROR},
        {"fill fails, installed", service::GetMemoryMap, 2, EFI_BUFFER_TOO_SMALL, 1, EFI_BUFFER_TOO_SMALL},
    };
    for (const auto& c : cases) {
        fw.clear_faults();
        fw.fail_service(c.failing, fw.calls_of(c.failing) + c.nth, c.injected);
        memory_map_record* r = reinterpret_cast<memory_map_record*>(0x1234);
        EXPECT_EQ(fetch_memory_map(&r, c.install), c.expected) << c.what;
        EXPECT_EQ(r, reinterpret_cast<memory_map_record*>(0x1234)) << c.what;
        EXPECT_TRUE(fw.live_pools().empty()) << c.what;
        EXPECT_EQ(fw.config_table_count(), 0u) << c.what;
    }
}

// Room for the map and 32 more descriptors, plus the header, must fit in 32 bits; a sum that wraps would give
// a pool smaller than the record claims. One descriptor, with a size that makes the sum just cross 4 GiB:
// with the spare descriptors, and only with the header.
TEST_F(EfiMemory, CapacityBeyondFourGibIsRefusedBeforeAnyPool) {
    for (uint32_t descriptor_size : {130150525u /* 33 x = 4 GiB + 29 */, 130150524u /* 33 x = 4 GiB - 4 */}) {
        SCOPED_TRACE(descriptor_size);
        fresh();
        fw.set_memory_map({{EfiConventionalMemory, 0x100000, 16, wb}});
        fw.set_descriptor_size(descriptor_size);
        memory_map_record* r = nullptr;
        EXPECT_EQ(fetch_memory_map(&r, 1), EFI_OUT_OF_RESOURCES);
        EXPECT_EQ(fw.pools_allocated(), 0u);
        EXPECT_EQ(fw.config_table_count(), 0u);
    }
}

TEST_F(EfiMemory, EmptyMapIsAnUnexpectedAnswer) {
    fw.set_memory_map({});
    memory_map_record* r = nullptr;
    EXPECT_EQ(fetch_memory_map(&r, 0), EFI_LOAD_ERROR);
    EXPECT_EQ(fw.pools_allocated(), 0u);
}

// A descriptor size below 40 bytes would make every walk read past the map. At the size query it is refused
// before anything is taken; at the fetch (which may report another size than the query) the record is
// removed and freed; at the refetch after a stale key the exit ends there.
TEST_F(EfiMemory, DescriptorSizeBelowTheDescriptorIsRefusedAtEveryFetch) {
    memory_map_record* r = nullptr;
    fw.set_descriptor_size(32);
    EXPECT_EQ(fetch_memory_map(&r, 1), EFI_LOAD_ERROR);
    EXPECT_EQ(fw.pools_allocated(), 0u);

    for (uint8_t install : {0, 1}) {
        SCOPED_TRACE(int(install));
        fresh();
        fw.set_fetch_descriptor_size(32);
        EXPECT_EQ(fetch_memory_map(&r, install), EFI_LOAD_ERROR);
        EXPECT_EQ(fw.pools_allocated(), 1u);
        EXPECT_TRUE(fw.live_pools().empty());
        EXPECT_EQ(fw.config_table_count(), 0u);
    }

    fresh();
    static unsigned runs;
    runs = 0;
    exit_boot_callback callback = [](memory_map_record* record, exit_boot_context* c) -> efi_status {
        ++runs;
        fake::firmware::current()->set_fetch_descriptor_size(32);
        make_key_stale();
        return fill_firmware_info(record, c);
    };
    exit_boot_context ctx{block, &block->firmware_info};
    EXPECT_EQ(exit_boot_services_with_map(fw.image_handle(), &ctx, callback), EFI_LOAD_ERROR);
    EXPECT_EQ(runs, 1u);
    EXPECT_EQ(fw.exit_boot_services_calls(), 1u);
    EXPECT_EQ(block->firmware_info.descriptor_size, 48u) << "the words still describe the map of the first fetch";
}

// A fetch may report a larger descriptor than the query: the record and the conversion walk by it.
TEST_F(EfiMemory, FetchStrideAboveTheQueryIsWalkedByTheFetchedSize) {
    fw.set_fetch_descriptor_size(64);
    ASSERT_EQ(exit_boot(block, fw.image_handle()), EFI_SUCCESS);
    EXPECT_EQ(block->firmware_info.descriptor_size, 64u);
    EXPECT_EQ(block->firmware_info.memory_map_size, fw.memory_map().size() * 64);
    EXPECT_EQ(block->address_range_count, 6u);
    EXPECT_EQ(block->address_range_table[5].range_base, 0xffc00000u);
}

// ---------------------------------------------------------------- exit_boot

// A whole successful exit: the installed record, the firmware words, the extension decision and the
// converted table, with only memory services used after the first ExitBootServices.
TEST_F(EfiMemory, ExitBootDescribesTheFinalMapAndConvertsIt) {
    ASSERT_EQ(exit_boot(block, fw.image_handle()), EFI_SUCCESS);
    EXPECT_TRUE(fw.boot_services_ended());
    EXPECT_EQ(fw.exit_boot_services_calls(), 1u) << "the key of the final fetch is still current at the exit";
    EXPECT_TRUE(fw.violations().empty());

    auto* record = static_cast<memory_map_record*>(fw.config_table(memory_map_table_guid));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(fw.find_pool(record)->type, uint32_t(EfiACPIReclaimMemory));
    const firmware_info_block& info = block->firmware_info;
    EXPECT_EQ(loader_signature(), loader_signature_el32);
    EXPECT_EQ(info.system_table_low, uint32_t(uintptr_t(fw.system_table())));
    EXPECT_EQ(info.descriptor_size, 48u);
    EXPECT_EQ(info.descriptor_version, 1u);
    EXPECT_EQ(info.memory_map_low, uint32_t(uintptr_t(record->descriptors)));
    EXPECT_EQ(info.memory_map_size, record->filled_size);
    EXPECT_EQ(info.system_table_high, 0u);
    EXPECT_EQ(info.memory_map_high, 0u);
    EXPECT_EQ(block->ext_memory_kib_e801, 0x8000u);

    // The default map: boot-services data at 0 merges with the low conventional memory; the large
    // conventional range, boot-services data and code merge; runtime data, ACPI reclaim, NVS and MMIO stay.
    const address_range_descriptor expect[] = {
        {0x0, 0xa0000, 1},           {0x100000, 0x1f300000, 1}, {0x1f400000, 0x400000, 2},
        {0x1f800000, 0x400000, 3},   {0x1fc00000, 0x300000, 4}, {0xffc00000, 0x400000, 2},
    };
    ASSERT_EQ(block->address_range_count, 6u);
    for (unsigned i = 0; i < 6; ++i) {
        EXPECT_EQ(block->address_range_table[i].range_base, expect[i].range_base) << i;
        EXPECT_EQ(block->address_range_table[i].range_length, expect[i].range_length) << i;
        EXPECT_EQ(block->address_range_table[i].range_type, expect[i].range_type) << i;
    }
    // Only the installed record stays: the sizing record is gone, and this small map needs no extension.
    ASSERT_EQ(fw.live_pools().size(), 1u);
    EXPECT_EQ(block->header_copy.extra_data_list, 0u);
}

// 96 descriptors need no extension; 97 give one of 16 + 20 bytes (room for one entry), which stays allocated
// but unchained when the map converts into no more than 128 entries.
TEST_F(EfiMemory, ExtensionSizingAt96And97Descriptors) {
    for (unsigned n : {96u, 97u}) {
        SCOPED_TRACE(n);
        fresh();
        use_descriptor_count(n);
        // Stop at the first ExitBootServices with an answer that is not retried, so that the pools stay as
        // exit_boot left them.
        fw.fail_service(service::ExitBootServices, 1, EFI_DEVICE_ERROR);
        EXPECT_EQ(exit_boot(block, fw.image_handle()), EFI_DEVICE_ERROR);
        std::vector<uint32_t> loader_data;
        for (const auto& p : fw.live_pools())
            if (p.type == EfiLoaderData) loader_data.push_back(p.size);
        if (n == 96) {
            EXPECT_TRUE(loader_data.empty());
            EXPECT_EQ(fw.pools_allocated(), 2u);  // sizing record, installed record
        } else {
            ASSERT_EQ(loader_data.size(), 1u);
            EXPECT_EQ(loader_data[0], 36u);
            EXPECT_EQ(fw.pools_allocated(), 3u);
        }
    }
}

TEST_F(EfiMemory, ExtensionOf97DescriptorsStaysUnchainedWhenUnused) {
    use_descriptor_count(97);
    ASSERT_EQ(exit_boot(block, fw.image_handle()), EFI_SUCCESS);
    EXPECT_EQ(block->address_range_count, 97u);
    EXPECT_EQ(block->header_copy.extra_data_list, 0u);
    std::vector<uint32_t> loader_data;
    for (const auto& p : fw.live_pools())
        if (p.type == EfiLoaderData) loader_data.push_back(p.size);
    ASSERT_EQ(loader_data.size(), 1u);
    EXPECT_EQ(loader_data[0], 36u);
}

TEST_F(EfiMemory, ExactlyHundredTwentyEightEntriesChainNothing) {
    use_descriptor_count(128);
    ASSERT_EQ(exit_boot(block, fw.image_handle()), EFI_SUCCESS);
    EXPECT_EQ(block->address_range_count, 128u);
    EXPECT_EQ(block->header_copy.extra_data_list, 0u);
}

// 129 entries: 128 in the block, the last one in the extension, chained behind a record already there.
TEST_F(EfiMemory, HundredTwentyNinthEntryGoesToTheChainedExtension) {
    use_descriptor_count(129);
    alignas(8) uint8_t earlier_record[16 + 8] = {};
    auto* earlier = reinterpret_cast<chained_setup_record*>(earlier_record);
    earlier->record_type = record_type_pci_rom;
    block->header_copy.extra_data_list = uint32_t(uintptr_t(earlier));

    ASSERT_EQ(exit_boot(block, fw.image_handle()), EFI_SUCCESS);
    EXPECT_EQ(block->address_range_count, 128u);
    EXPECT_EQ(block->header_copy.extra_data_list, uint32_t(uintptr_t(earlier)));
    ASSERT_NE(earlier->next_record, 0u);
    auto* ext = reinterpret_cast<chained_setup_record*>(uintptr_t(earlier->next_record));
    EXPECT_EQ(fw.find_pool(ext)->size, 16u + 20 * (129 - 96));
    EXPECT_EQ(ext->next_record, 0u);
    EXPECT_EQ(ext->record_type, record_type_address_range_extension);
    EXPECT_EQ(ext->data_length, 20u);
    address_range_descriptor last;
    memcpy(&last, ext->record_data, sizeof last);
    const region& r = fw.memory_map().back();
    EXPECT_EQ(last.range_base, r.start);
    EXPECT_EQ(last.range_length, r.pages * EFI_PAGE_SIZE);
    EXPECT_EQ(last.range_type, memory_type_to_range_type(r.type));
    EXPECT_EQ(block->address_range_table[127].range_base, fw.memory_map()[127].start);
}

// A stale key: the map changes between the fetch and ExitBootServices. One refetch into the same installed
// record with memory services only, the firmware words rewritten, and the second exit accepted.
TEST_F(EfiMemory, StaleKeyIsRetriedOnceIntoTheSameRecord) {
    struct state {
        unsigned runs = 0;
        uint32_t first_key = 0;
    };
    static state s;
    s = {};
    exit_boot_callback callback = [](memory_map_record* r, exit_boot_context* c) -> efi_status {
        if (s.runs++ == 0) {
            s.first_key = r->memory_map_key;
            make_key_stale();
        }
        return fill_firmware_info(r, c);
    };
    exit_boot_context ctx{block, &block->firmware_info};
    const unsigned pools_before = fw.pools_allocated();
    ASSERT_EQ(exit_boot_services_with_map(fw.image_handle(), &ctx, callback), EFI_SUCCESS);
    EXPECT_EQ(s.runs, 2u);
    EXPECT_EQ(fw.exit_boot_services_calls(), 2u);
    EXPECT_EQ(fw.pools_allocated() - pools_before, 1u);  // no second record
    EXPECT_EQ(fw.calls_of(service::InstallConfigurationTable), 1u);
    auto* record = static_cast<memory_map_record*>(fw.config_table(memory_map_table_guid));
    ASSERT_NE(record, nullptr);
    EXPECT_NE(record->memory_map_key, s.first_key);
    EXPECT_EQ(record->filled_size, fw.memory_map().size() * 48);  // the map that went with the accepted key
    EXPECT_EQ(block->firmware_info.memory_map_size, record->filled_size);
    EXPECT_EQ(block->firmware_info.memory_map_low, uint32_t(uintptr_t(record->descriptors)));
    EXPECT_TRUE(fw.violations().empty());
}

// A callback that refuses on the retry ends the exit with its status before the second ExitBootServices. Boot
// services may already be gone then, so the installed record is neither removed nor freed.
TEST_F(EfiMemory, CallbackRefusingOnTheRetryKeepsTheRecordInstalled) {
    static unsigned runs;
    runs = 0;
    exit_boot_callback callback = [](memory_map_record* r, exit_boot_context* c) -> efi_status {
        if (runs++ != 0) return EFI_ABORTED;
        make_key_stale();
        return fill_firmware_info(r, c);
    };
    exit_boot_context ctx{block, &block->firmware_info};
    EXPECT_EQ(exit_boot_services_with_map(fw.image_handle(), &ctx, callback), EFI_ABORTED);
    EXPECT_EQ(runs, 2u);
    EXPECT_EQ(fw.exit_boot_services_calls(), 1u);
    auto* record = fw.config_table(memory_map_table_guid);
    ASSERT_NE(record, nullptr);
    EXPECT_NE(fw.find_pool(record), nullptr);
    EXPECT_EQ(fw.pools_freed(), 0u);
    EXPECT_TRUE(fw.violations().empty());
}

struct late_failure {
    const char* what;
    efi_status first_exit;
    service second_failing;
    efi_status second_status;
    efi_status expected;
    unsigned exit_calls;
};

// Failures from the first ExitBootServices call on: returned unchanged, the second answer final, and the
// block's signature says the exit was attempted (what the boot sequence looks at).
TEST_F(EfiMemory, FailuresFromTheFirstExitOn) {
    const late_failure cases[] = {
        {"second stale key is final", EFI_INVALID_PARAMETER, service::ExitBootServices, EFI_INVALID_PARAMETER,
         EFI_INVALID_PARAMETER, 2},
        {"refetch fails", EFI_INVALID_PARAMETER, service::GetMemoryMap, EFI_DEVICE_ERROR, EFI_DEVICE_ERROR, 1},
        {"other exit answer", EFI_DEVICE_ERROR, service::count, EFI_SUCCESS, EFI_DEVICE_ERROR, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        fake::firmware* f = &fw;
        f->fail_service(service::ExitBootServices, 1, c.first_exit);
        if (c.second_failing == service::ExitBootServices)
            f->fail_service(service::ExitBootServices, 2, c.second_status);
        if (c.second_failing == service::GetMemoryMap) f->fail_service(service::GetMemoryMap, 5, c.second_status);
        EXPECT_EQ(exit_boot(block, f->image_handle()), c.expected);
        EXPECT_EQ(f->exit_boot_services_calls(), c.exit_calls);
        EXPECT_EQ(loader_signature(), loader_signature_el32);
        EXPECT_EQ(block->address_range_count, 0u);
        EXPECT_TRUE(f->violations().empty());
    }
}

struct early_failure {
    const char* what;
    service failing;
    unsigned nth;
    efi_status status;
};

// Failures before any ExitBootServices call: the status comes back, nothing is installed, and nothing this
// routine took stays allocated (the extension included).
TEST_F(EfiMemory, FailuresBeforeTheExitGiveEverythingBack) {
    const early_failure cases[] = {
        {"sizing fetch", service::GetMemoryMap, 2, EFI_DEVICE_ERROR},
        {"extension pool", service::AllocatePool, 2, EFI_OUT_OF_RESOURCES},
        {"final record pool", service::AllocatePool, 3, EFI_OUT_OF_RESOURCES},
        {"InstallConfigurationTable", service::InstallConfigurationTable, 1, EFI_OUT_OF_RESOURCES},
        {"final fetch", service::GetMemoryMap, 4, EFI_DEVICE_ERROR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        fake::firmware* f = &fw;
        f->set_memory_map(separate_descriptors(100));  // large enough for an extension
        f->fail_service(c.failing, c.nth, c.status);
        EXPECT_EQ(exit_boot(block, f->image_handle()), c.status);
        EXPECT_EQ(f->exit_boot_services_calls(), 0u);
        EXPECT_EQ(f->config_table_count(), 0u);
        EXPECT_TRUE(f->live_pools().empty());
        EXPECT_NE(loader_signature(), loader_signature_el32);
    }
}

// A final map more than 32 descriptors longer than the sizing map outgrows the extension; that shows only in
// the conversion, after boot services have ended.
TEST_F(EfiMemory, MapGrownPastTheExtensionFailsAfterTheExit) {
    use_descriptor_count(100);  // extension room: 4 entries beyond the block's 128
    // The map grows by 40 descriptors once the extension is taken (before the final map is sized).
    fw.on_allocation = [](fake::firmware& f) {
        if (f.memory_map().size() == 100 && !f.live_pools().empty() && f.live_pools().back().size == 16 + 20 * 4)
            f.set_memory_map(separate_descriptors(140));
    };
    EXPECT_EQ(exit_boot(block, fw.image_handle()), EFI_BUFFER_TOO_SMALL);
    EXPECT_TRUE(fw.boot_services_ended());
    EXPECT_EQ(loader_signature(), loader_signature_el32);
    EXPECT_EQ(block->firmware_info.memory_map_size, 140u * 48);
    EXPECT_EQ(block->header_copy.extra_data_list, 0u);
    EXPECT_TRUE(fw.violations().empty());
}

TEST_F(EfiMemory, FailingCallbackRemovesAndFreesTheRecord) {
    exit_boot_context ctx{block, &block->firmware_info};
    exit_boot_callback refuse = [](memory_map_record*, exit_boot_context*) { return EFI_ABORTED; };
    EXPECT_EQ(exit_boot_services_with_map(fw.image_handle(), &ctx, refuse), EFI_ABORTED);
    EXPECT_EQ(fw.exit_boot_services_calls(), 0u);
    EXPECT_EQ(fw.config_table_count(), 0u);
    EXPECT_TRUE(fw.live_pools().empty());
}

// ---------------------------------------------------------------- build_address_range_table

// A hand-made map at a stride of 48 (padding filled with junk) named in the block's firmware words.
struct ConvertMap : ::testing::Test {
    std::unique_ptr<boot_parameter_block> block{new boot_parameter_block{}};
    std::vector<uint8_t> map;
    void add(uint32_t type, uint64_t start, uint64_t pages, uint64_t attribute = wb) {
        const size_t at = map.size();
        map.resize(at + 48, 0xee);
        memory_map_entry e{type, 0xeeeeeeee, start, 0, pages, attribute};
        memcpy(&map[at], &e, sizeof e);
    }
    efi_status convert(chained_setup_record* ext = nullptr, uint32_t ext_bytes = 0) {
        block->firmware_info.descriptor_size = 48;
        block->firmware_info.memory_map_size = static_cast<uint32_t>(map.size());
        block->firmware_info.memory_map_low = static_cast<uint32_t>(uintptr_t(map.data()));
        return build_address_range_table(block.get(), ext, ext_bytes);
    }
    const address_range_descriptor& entry(unsigned i) const { return block->address_range_table[i]; }
};

TEST_F(ConvertMap, EveryMemoryTypeMapsToItsRangeType) {
    const uint32_t expect[16] = {2, 1, 1, 1, 1, 2, 2, 1, 5, 3, 4, 2, 2, 2, 7, 0};
    for (uint32_t t = 0; t < 16; ++t) EXPECT_EQ(memory_type_to_range_type(t), expect[t]) << t;
    EXPECT_EQ(memory_type_to_range_type(0x80000000u), 0u);
}

TEST_F(ConvertMap, AdjacentDescriptorsMergeByRangeType) {
    // Loader, boot-services and conventional memory: one usable range, whatever their attributes.
    add(EfiLoaderCode, 0x0, 1);
    add(EfiLoaderData, 0x1000, 1, EFI_MEMORY_UC);
    add(EfiBootServicesCode, 0x2000, 1);
    add(EfiBootServicesData, 0x3000, 1);
    add(EfiConventionalMemory, 0x4000, 4);
    // Reserved and runtime code: one reserved range.
    add(EfiReservedMemoryType, 0x8000, 1);
    add(EfiRuntimeServicesCode, 0x9000, 2);
    // A gap: the same type no longer merges.
    add(EfiRuntimeServicesCode, 0x10000, 1);
    ASSERT_EQ(convert(), EFI_SUCCESS);
    ASSERT_EQ(block->address_range_count, 3u);
    EXPECT_EQ(entry(0).range_base, 0u);
    EXPECT_EQ(entry(0).range_length, 0x8000u);
    EXPECT_EQ(entry(0).range_type, 1u);
    EXPECT_EQ(entry(1).range_base, 0x8000u);
    EXPECT_EQ(entry(1).range_length, 0x3000u);
    EXPECT_EQ(entry(1).range_type, 2u);
    EXPECT_EQ(entry(2).range_base, 0x10000u);
}

// Entries come in map order, which need not be address order: a descriptor merges only into the entry
// written just before it, when it starts where that one ends.
TEST_F(ConvertMap, MapOrderIsKeptAndOnlyTheEntryBeforeMerges) {
    add(EfiConventionalMemory, 0x2000, 1);
    add(EfiConventionalMemory, 0x0, 2);  // ends where the entry before starts: no merge
    add(EfiLoaderData, 0x3000, 1);       // follows the first, not the entry before it
    ASSERT_EQ(convert(), EFI_SUCCESS);
    ASSERT_EQ(block->address_range_count, 3u);
    EXPECT_EQ(entry(0).range_base, 0x2000u);
    EXPECT_EQ(entry(1).range_base, 0x0u);
    EXPECT_EQ(entry(1).range_length, 0x2000u);
    EXPECT_EQ(entry(2).range_base, 0x3000u);
}

TEST_F(ConvertMap, TypeFifteenWritesNothingAndTheNextMayStillMerge) {
    add(EfiConventionalMemory, 0x0, 1);
    add(EfiUnacceptedMemoryType, 0x1000, 1);
    add(EfiConventionalMemory, 0x1000, 1);  // contiguous with the first entry
    add(0x70000000u, 0x2000, 1);            // an OEM type: no entry either
    add(EfiACPIReclaimMemory, 0x2000, 1);
    ASSERT_EQ(convert(), EFI_SUCCESS);
    ASSERT_EQ(block->address_range_count, 2u);
    EXPECT_EQ(entry(0).range_length, 0x2000u);
    EXPECT_EQ(entry(1).range_type, 3u);
}

// Merging is tested before the full-table check: a descriptor contiguous with the 128th entry needs no room.
TEST_F(ConvertMap, MergeIntoTheHundredTwentyEighthEntryNeedsNoExtension) {
    for (unsigned i = 0; i < 128; ++i) add(i % 2 ? EfiACPIMemoryNVS : EfiConventionalMemory, i * 0x2000ull, 1);
    add(EfiACPIMemoryNVS, 127 * 0x2000ull + 0x1000, 3);
    ASSERT_EQ(convert(), EFI_SUCCESS);
    EXPECT_EQ(block->address_range_count, 128u);
    EXPECT_EQ(entry(127).range_length, 0x4000u);
}

// The extension must hold this descriptor and every one after it; otherwise EFI_BUFFER_TOO_SMALL, and the
// extension is not chained. Also reaches above 4 GiB, where lengths are 64-bit.
TEST_F(ConvertMap, ExtensionTooSmallOrMissing) {
    for (unsigned i = 0; i < 130; ++i)
        add(i % 2 ? EfiReservedMemoryType : EfiConventionalMemory, i * 0x100000000ull, 0x100000);
    EXPECT_EQ(convert(nullptr, 0), EFI_BUFFER_TOO_SMALL);
    alignas(8) uint8_t ext_bytes[16 + 40] = {};
    auto* ext = reinterpret_cast<chained_setup_record*>(ext_bytes);
    EXPECT_EQ(convert(ext, 16 + 20), EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(block->header_copy.extra_data_list, 0u);
    *block = {};
    ASSERT_EQ(convert(ext, sizeof ext_bytes), EFI_SUCCESS);
    EXPECT_EQ(ext->data_length, 40u);
    EXPECT_EQ(block->header_copy.extra_data_list, uint32_t(uintptr_t(ext)));
    EXPECT_EQ(entry(1).range_length, 0x100000000ull);
    EXPECT_EQ(entry(1).range_base, 0x100000000ull);
}

TEST_F(ConvertMap, StrideShorterThanADescriptorIsRefused) {
    add(EfiConventionalMemory, 0, 1);
    block->firmware_info.descriptor_size = 8;
    block->firmware_info.memory_map_size = 48;
    block->firmware_info.memory_map_low = static_cast<uint32_t>(uintptr_t(map.data()));
    EXPECT_EQ(build_address_range_table(block.get(), nullptr, 0), EFI_INVALID_PARAMETER);
    EXPECT_EQ(block->address_range_count, 0u);
}

// ---------------------------------------------------------------- page allocation

// Records what AllocatePages was asked, then lets the double answer.
struct allocate_pages_spy {
    static inline decltype(efi_boot_services::AllocatePages) real;
    static inline std::vector<std::tuple<efi_allocate_type, efi_memory_type, efi_uintn, efi_physical_address>> seen;
    static efi_status EFIAPI call(efi_allocate_type t, efi_memory_type m, efi_uintn n, efi_physical_address* a) {
        seen.emplace_back(t, m, n, *a);
        return real(t, m, n, a);
    }
    static void install(efi_boot_services* bs) {
        seen.clear();
        real = bs->AllocatePages;
        bs->AllocatePages = call;
    }
};

TEST_F(EfiMemory, PagesBelowAHighestAddress) {
    allocate_pages_spy::install(fw.boot_services());
    struct {
        uint32_t highest, size;
        efi_physical_address max_passed;
        efi_uintn pages;
    } cases[] = {
        {0xffffffff, 0x1000, 0xffffffff, 1},
        {0x7fffffff, 0x1001, 0x7fffffff, 2},
        {0x12345678, 1, 0x12344fff, 1},
    };
    for (const auto& c : cases) {
        uint32_t address = 0;
        ASSERT_EQ(alloc_pages_below(c.size, &address, c.highest), EFI_SUCCESS);
        auto [type, mtype, pages, max] = allocate_pages_spy::seen.back();
        EXPECT_EQ(type, AllocateMaxAddress);
        EXPECT_EQ(mtype, EfiLoaderData);
        EXPECT_EQ(pages, c.pages);
        EXPECT_EQ(max, c.max_passed);
        EXPECT_LE(uint64_t(address) + pages * EFI_PAGE_SIZE - 1, c.max_passed);
        release_allocated_pages(c.size, address);  // the double insists on the same page count
    }
    EXPECT_EQ(fw.bad_frees(), 0u);
    EXPECT_TRUE(fw.live_pages().empty());

    const unsigned calls = fw.call_count();
    release_allocated_pages(0, 0x100000);
    EXPECT_EQ(fw.call_count(), calls);

    uint32_t untouched = 0xabcd;
    fw.fail_service(service::AllocatePages, fw.calls_of(service::AllocatePages) + 1, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(alloc_pages_below(0x1000, &untouched, 0xffffffff), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(untouched, 0xabcdu);

    // A size near 4 GiB asks for 0x100000 pages, not for none (which a 32-bit (size + 0xfff) would give).
    EXPECT_NE(alloc_pages_below(0xffffffff, &untouched, 0xffffffff), EFI_SUCCESS);
    EXPECT_EQ(std::get<2>(allocate_pages_spy::seen.back()), 0x100000u);
}

struct slot_case {
    const char* what;
    std::vector<region> map;
    uint32_t size, alignment, choice, lowest, highest;
    efi_status status;
    uint32_t address;
    bool map_as_given = false;  // the map in the row's order, not sorted by address
};

constexpr uint64_t reliable = EFI_MEMORY_WB | EFI_MEMORY_MORE_RELIABLE;
constexpr uint64_t hotplug = EFI_MEMORY_WB | EFI_MEMORY_HOT_PLUGGABLE;
constexpr uint32_t kib = 1024, mib = 1024 * 1024;

TEST_F(EfiMemory, AlignedSlotChoice) {
    const uint32_t conv = EfiConventionalMemory;
    const uint32_t buf = 0x9b0000, two_mib = 0x200000;
    const slot_case cases[] = {
        // The kernel buffer: 0x100000 .. 0x40000000 holds 244 slots, 0x1000000 .. 0x1f600000.
        {"worked example, first", {{conv, 0x100000, (0x40000000 - 0x100000) / 4096, wb}},
         buf, two_mib, 0, 0x1000000, 0x1fffffff, EFI_SUCCESS, 0x1000000},
        {"worked example, last of 244", {{conv, 0x100000, (0x40000000 - 0x100000) / 4096, wb}},
         buf, two_mib, 0xffffffff, 0x1000000, 0x1fffffff, EFI_SUCCESS, 0x1000000 + 243 * two_mib},
        {"worked example, middle", {{conv, 0x100000, (0x40000000 - 0x100000) / 4096, wb}},
         buf, two_mib, 0x80000000, 0x1000000, 0x1fffffff, EFI_SUCCESS, 0x1000000 + 122 * two_mib},
        {"first descriptor in map order with a slot",
         {{conv, 0x1000000, 0x100, wb}, {EfiBootServicesData, 0x2000000, 0x4000, wb},
          {conv, 0x6000000, 0x2000, wb}, {conv, 0xa000000, 0x2000, wb}},
         buf, two_mib, 0, 0x1000000, 0x1fffffff, EFI_SUCCESS, 0x6000000},
        // Map order is not address order (OVMF's map is not sorted): the first in map order still wins, and
        // the choice counts slots in map order.
        {"map out of address order, first", {{conv, 0xa000000, 0x2000, wb}, {conv, 0x6000000, 0x2000, wb}},
         buf, two_mib, 0, 0x1000000, 0x1fffffff, EFI_SUCCESS, 0xa000000, true},
        {"map out of address order, last", {{conv, 0xa000000, 0x2000, wb}, {conv, 0x6000000, 0x2000, wb}},
         buf, two_mib, 0xffffffff, 0x1000000, 0x1fffffff, EFI_SUCCESS, 0x7600000, true},
        {"reliable out of address order", {{conv, 0x1000000, 0x4000, wb}, {conv, 0xc000000, 0xc00, reliable},
                                           {conv, 0x8000000, 0xc00, reliable}},
         buf, two_mib, 0, 0x1000000, 0x1fffffff, EFI_SUCCESS, 0xc000000, true},
        {"hot-pluggable and other types never used",
         {{conv, 0x1000000, 0x4000, hotplug}, {EfiLoaderData, 0x6000000, 0x4000, wb},
          {conv, 0xc000000, 0x1000, wb}},
         buf, two_mib, 0, 0x1000000, 0x1fffffff, EFI_SUCCESS, 0xc000000},
        {"more reliable preferred even though later",
         {{conv, 0x1000000, 0x4000, wb}, {conv, 0x8000000, 0x4000, reliable}},
         buf, two_mib, 0, 0x1000000, 0x1fffffff, EFI_SUCCESS, 0x8000000},
        {"choice counts reliable slots only",
         {{conv, 0x1000000, 0x4000, wb}, {conv, 0x8000000, 0xc00, reliable}, {conv, 0xc000000, 0xc00, reliable}},
         buf, two_mib, 0x80000000, 0x1000000, 0x1fffffff, EFI_SUCCESS, 0xc000000},
        {"cut at the highest address",
         {{conv, 0x1e000000, 0x10000, wb}},
         buf, two_mib, 0xffffffff, 0x1000000, 0x1fffffff, EFI_SUCCESS, 0x1f600000},
        {"wholly above the highest address", {{conv, 0x20000000, 0x10000, wb}},
         buf, two_mib, 0, 0x1000000, 0x1fffffff, EFI_OUT_OF_RESOURCES, 0},
        {"too short for the size", {{conv, 0x1000000, 0x9af, wb}},
         buf, two_mib, 0, 0x1000000, 0x1fffffff, EFI_OUT_OF_RESOURCES, 0},
        // Its end below the size: no slot, though (end + 1 - size) would wrap to a huge "last" slot start.
        {"ending below the size", {{conv, 0x1000, 4, wb}},
         0x8000, 0x1000, 0, 0x1000, 0xffffffff, EFI_OUT_OF_RESOURCES, 0},
        {"exactly the size at an aligned start: one slot", {{conv, 0x1200000, 0x9b0, wb}},
         buf, two_mib, 0xffffffff, 0x1000000, 0x1fffffff, EFI_SUCCESS, 0x1200000},
        {"below the lowest address", {{conv, 0x100000, 0xe00, wb}},
         buf, two_mib, 0, 0x1000000, 0x1fffffff, EFI_OUT_OF_RESOURCES, 0},
        // Slots 0x1000 .. 0xe000, 14 of them: the middle choice is the eighth. Any other reading of alignment
        // 0 or lowest 0 gives another first slot or another count.
        {"alignment 0 is 4 KiB, lowest 0 is the alignment", {{conv, 0x0, 0x10, wb}},
         8 * kib, 0, 0x80000000, 0, 0xffffffff, EFI_SUCCESS, 0x8000},
        {"alignment 0, first slot", {{conv, 0x0, 0x10, wb}},
         8 * kib, 0, 0, 0, 0xffffffff, EFI_SUCCESS, 0x1000},
        {"alignment below 4 KiB is 4 KiB", {{conv, 0x0, 0x10, wb}},
         8 * kib, 16, 0, 0, 0xffffffff, EFI_SUCCESS, 0x1000},
        {"size raised to pages", {{conv, 0x400000, 0x200, wb}},
         mib + 1, mib, 0xffffffff, 0, 0xffffffff, EFI_SUCCESS, 0x400000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        fake::firmware* f = &fw;
        f->set_memory_map(c.map,
                          c.map_as_given ? fake::firmware::map_order::as_given : fake::firmware::map_order::by_address);
        uint32_t address = 0x5a5a5a5a;
        EXPECT_EQ(alloc_aligned_slot(c.size, c.alignment, &address, c.choice, EfiLoaderCode, c.lowest, c.highest),
                  c.status);
        EXPECT_TRUE(f->live_pools().empty());  // the private map is freed on every path
        if (c.status == EFI_SUCCESS) {
            EXPECT_EQ(address, c.address);
            ASSERT_EQ(f->live_pages().size(), 1u);
            EXPECT_EQ(f->live_pages()[0].address, c.address);
            EXPECT_EQ(f->live_pages()[0].pages, (c.size + 4095) / 4096);
            EXPECT_EQ(f->live_pages()[0].type, uint32_t(EfiLoaderCode));
        } else {
            EXPECT_EQ(address, 0x5a5a5a5au);
            EXPECT_TRUE(f->live_pages().empty());
        }
    }
}

TEST_F(EfiMemory, AlignedSlotFailuresFreeThePrivateMap) {
    uint32_t address = 0;
    fw.fail_service(service::GetMemoryMap, 2, EFI_DEVICE_ERROR);
    EXPECT_EQ(alloc_aligned_slot(0x9b0000, 0x200000, &address, 0, EfiLoaderCode, 0x1000000, 0x1fffffff),
              EFI_DEVICE_ERROR);
    EXPECT_TRUE(fw.live_pools().empty());

    // A refused AllocatePages gets no second choice.
    fw.clear_faults();
    fw.fail_service(service::AllocatePages, fw.calls_of(service::AllocatePages) + 1, EFI_NOT_FOUND);
    const unsigned before = fw.calls_of(service::AllocatePages);
    EXPECT_EQ(alloc_aligned_slot(0x9b0000, 0x200000, &address, 0, EfiLoaderCode, 0x1000000, 0x1fffffff),
              EFI_NOT_FOUND);
    EXPECT_EQ(fw.calls_of(service::AllocatePages) - before, 1u);
    EXPECT_TRUE(fw.live_pools().empty());
    EXPECT_TRUE(fw.live_pages().empty());
}

}  // namespace

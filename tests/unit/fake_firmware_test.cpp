// The firmware double itself: the behaviour the stub's tests lean on.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "tests/fake_firmware/fake_firmware.h"

using namespace tarno;
using tarno::fake::firmware;
using tarno::fake::service;

TEST(FakeFirmware, TablesAreRealAndPagesAreUsablePointers) {
    firmware fw;
    efi_system_table* st = fw.system_table();
    EXPECT_EQ(st->Hdr.Signature, EFI_SYSTEM_TABLE_SIGNATURE);
    efi_boot_services* bs = st->BootServices;

    // Goes in as the highest address allowed and comes back as the address of the pages.
    efi_physical_address a = 0x7fffffff;
    ASSERT_EQ(bs->AllocatePages(AllocateMaxAddress, EfiLoaderData, 3, &a), EFI_SUCCESS);
    EXPECT_EQ(a % EFI_PAGE_SIZE, 0u);
    // All three pages must be backed by real memory before the memset below writes to them.
    EXPECT_TRUE(firmware::backed(a, 3 * EFI_PAGE_SIZE));
    memset(reinterpret_cast<void*>(uintptr_t(a)), 0x11, 3 * EFI_PAGE_SIZE);  // the stub writes through it
    ASSERT_EQ(fw.live_pages().size(), 1u);
    EXPECT_EQ(fw.live_pages()[0].type, uint32_t(EfiLoaderData));
    EXPECT_EQ(bs->FreePages(a, 3), EFI_SUCCESS);
    EXPECT_TRUE(fw.live_pages().empty());

    void* handle_interface = nullptr;
    EXPECT_EQ(bs->HandleProtocol(fw.image_handle(), &EFI_LOADED_IMAGE_PROTOCOL_GUID, &handle_interface), EFI_SUCCESS);
    EXPECT_EQ(handle_interface, fw.loaded_image());
}

// The key moves with every allocation and free; the map comes with the reported descriptor stride.
TEST(FakeFirmware, MemoryMapKeyAndStride) {
    firmware fw;
    efi_boot_services* bs = fw.boot_services();
    // A size of 0 makes the first call fail on purpose, but it still reports the space needed and
    // the descriptor stride.
    efi_uintn size = 0, key = 0, dsize = 0;
    uint32_t version = 0;
    ASSERT_EQ(bs->GetMemoryMap(&size, nullptr, &key, &dsize, &version), EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(dsize, 48u);
    EXPECT_EQ(size, fw.memory_map().size() * 48);

    // No firmware allocation happens between the two calls, so the map can't grow and the reported
    // size is enough.
    std::vector<uint8_t> buf(size);
    ASSERT_EQ(bs->GetMemoryMap(&size, reinterpret_cast<efi_memory_descriptor*>(buf.data()), &key, &dsize, &version),
              EFI_SUCCESS);
    const uint32_t k0 = key;
    void* pool = nullptr;
    ASSERT_EQ(bs->AllocatePool(EfiLoaderData, 10, &pool), EFI_SUCCESS);
    EXPECT_NE(fw.map_key(), k0);
    const uint32_t k1 = fw.map_key();
    EXPECT_EQ(bs->FreePool(pool), EFI_SUCCESS);
    EXPECT_NE(fw.map_key(), k1);
    // The pool has been freed again, but the key moved on both calls, so k0 is stale. The caller
    // has to retry with the current key, as the next line does.
    EXPECT_EQ(bs->ExitBootServices(fw.image_handle(), k0), EFI_INVALID_PARAMETER);
    EXPECT_EQ(bs->ExitBootServices(fw.image_handle(), fw.map_key()), EFI_SUCCESS);
    EXPECT_TRUE(fw.boot_services_ended());
}

// Every call that changes the map moves the key, as on real firmware; a map may be kept out of address order
// (pages still come from the top), and a fetch may report another descriptor size than the query.
TEST(FakeFirmware, MapChangesOrderAndFetchStride) {
    firmware fw;
    efi_boot_services* bs = fw.boot_services();
    const efi_guid guid{0x12345678, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
    int table = 0;
    efi_event event = nullptr;
    const std::function<efi_status()> changes[] = {
        [&] { return bs->InstallConfigurationTable(&guid, &table); },  // add
        [&] { return bs->InstallConfigurationTable(&guid, &table); },  // replace
        [&] { return bs->InstallConfigurationTable(&guid, nullptr); },  // remove
        [&] { return bs->CreateEvent(EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, &event); },
        [&] { return bs->CloseEvent(event); },
    };
    for (const auto& change : changes) {
        const uint32_t before = fw.map_key();
        ASSERT_EQ(change(), EFI_SUCCESS);
        EXPECT_NE(fw.map_key(), before);
    }

    using fake::region;
    fw.set_memory_map({{EfiConventionalMemory, 0x200000, 16, 0}, {EfiConventionalMemory, 0x100000, 16, 0}},
                      firmware::map_order::as_given);
    EXPECT_EQ(fw.memory_map()[0].start, 0x200000u);
    efi_physical_address a = 0xffffffff;
    ASSERT_EQ(bs->AllocatePages(AllocateMaxAddress, EfiLoaderData, 1, &a), EFI_SUCCESS);
    EXPECT_EQ(a, 0x20f000u);
    a = 0x10e000;
    EXPECT_EQ(bs->AllocatePages(AllocateAddress, EfiLoaderData, 2, &a), EFI_SUCCESS);

    fw.set_fetch_descriptor_size(56);
    efi_uintn size = 0, key = 0, dsize = 0;
    uint32_t version = 0;
    ASSERT_EQ(bs->GetMemoryMap(&size, nullptr, &key, &dsize, &version), EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(dsize, 48u);
    std::vector<uint8_t> buf(fw.memory_map().size() * 56);
    size = static_cast<efi_uintn>(buf.size());
    ASSERT_EQ(bs->GetMemoryMap(&size, reinterpret_cast<efi_memory_descriptor*>(buf.data()), &key, &dsize, &version),
              EFI_SUCCESS);
    EXPECT_EQ(dsize, 56u);
    EXPECT_EQ(size, buf.size());
    efi_memory_descriptor second;
    memcpy(&second, buf.data() + 56, sizeof second);
    EXPECT_EQ(second.PhysicalStart, fw.memory_map()[1].start);
}

TEST(FakeFirmware, FaultsByCallIndexAndByService) {
    firmware fw;
    efi_boot_services* bs = fw.boot_services();
    void* p = nullptr;
    // Counts calls of every service together, while the fault on the next line counts AllocatePool
    // calls alone, so the two can be set side by side.
    fw.fail_call(2, EFI_DEVICE_ERROR);
    fw.fail_service(service::AllocatePool, 3, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(bs->AllocatePool(EfiLoaderData, 8, &p), EFI_SUCCESS);  // call 1
    EXPECT_EQ(bs->FreePool(p), EFI_DEVICE_ERROR);                    // call 2, not performed
    // An injected failure skips the work as well, so the pool is still live and the next FreePool,
    // call 3, can release it.
    EXPECT_EQ(fw.live_pools().size(), 1u);
    EXPECT_EQ(bs->FreePool(p), EFI_SUCCESS);
    void* q = nullptr;
    EXPECT_EQ(bs->AllocatePool(EfiLoaderData, 8, &q), EFI_SUCCESS);  // AllocatePool #2
    void* r = nullptr;
    EXPECT_EQ(bs->AllocatePool(EfiLoaderData, 8, &r), EFI_OUT_OF_RESOURCES);  // AllocatePool #3
    EXPECT_EQ(bs->FreePool(q), EFI_SUCCESS);
    // Three allocations and three frees; refused calls are counted too.
    EXPECT_EQ(fw.call_count(), 6u);
    // The list starts at index 0, so entry 1 is call 2.
    EXPECT_TRUE(fw.calls()[1].injected);
    EXPECT_EQ(fw.calls_of(service::AllocatePool), 3u);
}

// After the first ExitBootServices only memory services may be used; anything else fails the test.
TEST(FakeFirmware, RefusesNonMemoryServicesAfterExitBootServices) {
    firmware fw;
    efi_boot_services* bs = fw.boot_services();
    // A wrong key makes the call fail, but the attempt alone is enough to bring in the
    // restriction.
    EXPECT_EQ(bs->ExitBootServices(fw.image_handle(), fw.map_key() + 1), EFI_INVALID_PARAMETER);
    void* p = nullptr;
    EXPECT_EQ(bs->AllocatePool(EfiLoaderData, 8, &p), EFI_SUCCESS);  // still allowed
    EXPECT_EQ(bs->FreePool(p), EFI_SUCCESS);
    // Expects exactly one non-fatal failure containing the given text and keeps it from failing
    // this test.
    EXPECT_NONFATAL_FAILURE(
        {
            void* i = nullptr;
            (void)bs->LocateProtocol(&EFI_RNG_PROTOCOL_GUID, nullptr, &i);
        },
        "LocateProtocol used after the first ExitBootServices call");
    EXPECT_NONFATAL_FAILURE((void)fw.system_table()->ConOut->OutputString(fw.system_table()->ConOut, u"x"),
                            "OutputString used after");
    EXPECT_EQ(fw.violations().size(), 2u);
    fw.clear_faults();
}

TEST(FakeFirmware, ExitThrowsAndBadFreesAreCaught) {
    firmware fw;
    efi_boot_services* bs = fw.boot_services();
    // Exit must not return to its caller, so the double leaves by an exception that carries the
    // status. Reaching FAIL means that control came back.
    try {
        (void)bs->Exit(fw.image_handle(), EFI_LOAD_ERROR, 0, nullptr);
        FAIL() << "Exit returned";
    } catch (const fake::firmware_exit& e) {
        EXPECT_EQ(e.status, EFI_LOAD_ERROR);
    }
    efi_physical_address a = 0xffffffff;
    ASSERT_EQ(bs->AllocatePages(AllocateMaxAddress, EfiLoaderData, 2, &a), EFI_SUCCESS);
    // Two pages were allocated and one is freed. The mismatch is reported and counted, and the
    // allocation stays live, so the free with the right count below still succeeds.
    EXPECT_NONFATAL_FAILURE((void)bs->FreePages(a, 1), "does not match a live allocation");
    EXPECT_EQ(fw.bad_frees(), 1u);
    EXPECT_EQ(bs->FreePages(a, 2), EFI_SUCCESS);
}

TEST(FakeFirmware, ConfigurationTablesVariablesHandlesAndConsole) {
    firmware fw;
    efi_boot_services* bs = fw.boot_services();
    // Only the addresses of these variables matter, as they stand in for tables.
    int table_a = 0, table_b = 0;
    // A null table asks for removal, which fails here because nothing is installed under this GUID
    // yet. Further down the same call succeeds and empties the list.
    EXPECT_EQ(bs->InstallConfigurationTable(&seed_table_guid, nullptr), EFI_NOT_FOUND);
    EXPECT_EQ(bs->InstallConfigurationTable(&seed_table_guid, &table_a), EFI_SUCCESS);
    EXPECT_EQ(bs->InstallConfigurationTable(&seed_table_guid, &table_b), EFI_SUCCESS);  // replaces
    EXPECT_EQ(fw.system_table()->NumberOfTableEntries, 1u);
    EXPECT_EQ(fw.system_table()->ConfigurationTable[0].VendorTable, &table_b);
    EXPECT_EQ(bs->InstallConfigurationTable(&seed_table_guid, nullptr), EFI_SUCCESS);
    EXPECT_EQ(fw.config_table_count(), 0u);

    efi_runtime_services* rs = fw.runtime_services();
    const uint8_t one = 1;
    EXPECT_EQ(rs->SetVariable(u"SecureBoot", &EFI_GLOBAL_VARIABLE, EFI_VARIABLE_BOOTSERVICE_ACCESS, 1, &one),
              EFI_SUCCESS);
    efi_uintn size = 0;
    uint8_t value = 0;
    EXPECT_EQ(rs->GetVariable(u"SecureBoot", &EFI_GLOBAL_VARIABLE, nullptr, &size, &value), EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 1u);
    // Uses the size of 1 that the failed call wrote back.
    EXPECT_EQ(rs->GetVariable(u"SecureBoot", &EFI_GLOBAL_VARIABLE, nullptr, &size, &value), EFI_SUCCESS);
    EXPECT_EQ(value, 1);

    int gop1 = 0, gop2 = 0;
    efi_handle h1 = fw.new_handle(), h2 = fw.new_handle();
    fw.install_protocol(h1, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &gop1);
    fw.install_protocol(h2, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &gop2);
    efi_uintn bytes = 0;
    EXPECT_EQ(bs->LocateHandle(ByProtocol, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, nullptr, &bytes, nullptr),
              EFI_BUFFER_TOO_SMALL);
    // The size is in bytes, not handles: two handles of 4 bytes each.
    EXPECT_EQ(bytes, 8u);
    efi_handle list[2] = {};
    EXPECT_EQ(bs->LocateHandle(ByProtocol, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, nullptr, &bytes, list), EFI_SUCCESS);
    EXPECT_EQ(list[0], h1);
    EXPECT_EQ(list[1], h2);
    // Reset so that the size can't be the reason for the failure: with no matching handle the
    // answer is EFI_NOT_FOUND, not EFI_BUFFER_TOO_SMALL.
    bytes = 0;
    EXPECT_EQ(bs->LocateHandle(ByProtocol, &EFI_UGA_DRAW_PROTOCOL_GUID, nullptr, &bytes, nullptr), EFI_NOT_FOUND);

    // A provider registered on a vendor media path is found from the whole path, which is advanced to the end.
    std::vector<uint8_t> path = {0x04, 0x03, 20, 0};
    // The GUID's 16 bytes follow the 4-byte node head, which gives the length of 20 written there.
    // The end node appended below closes the path.
    path.insert(path.end(), reinterpret_cast<const uint8_t*>(&TARNO_EFI_INITRD_MEDIA_GUID),
                reinterpret_cast<const uint8_t*>(&TARNO_EFI_INITRD_MEDIA_GUID) + 16);
    path.insert(path.end(), {0x7f, 0xff, 4, 0});
    int load_file = 0;
    efi_handle provider = fw.new_handle();
    fw.set_device_path(provider, path);
    fw.install_protocol(provider, EFI_LOAD_FILE2_PROTOCOL_GUID, &load_file);
    // A separate copy, so the provider must be found by comparing path bytes, not by pointer.
    std::vector<uint8_t> query = path;
    efi_device_path_protocol* at = reinterpret_cast<efi_device_path_protocol*>(query.data());
    efi_handle found = nullptr;
    EXPECT_EQ(bs->LocateDevicePath(&EFI_LOAD_FILE2_PROTOCOL_GUID, &at, &found), EFI_SUCCESS);
    EXPECT_EQ(found, provider);
    EXPECT_EQ(at->Type, EFI_DEVICE_PATH_TYPE_END);

    efi_simple_text_output_protocol* out = fw.system_table()->ConOut;
    EXPECT_EQ(out->OutputString(out, u"EFI stub: \u00e9\r\n"), EFI_SUCCESS);
    // The console text is kept as UTF-8, so the single UTF-16 unit 0x00e9 becomes the two bytes c3
    // a9.
    EXPECT_EQ(fw.console_text(), "EFI stub: \xc3\xa9\r\n");
}

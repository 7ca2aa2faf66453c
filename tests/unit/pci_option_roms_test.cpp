// PCI option ROMs chained for the kernel, and the bus-master stop, on PCI devices of the firmware double.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "efi_stub/console/console_log.h"
#include "efi_stub/memory/exit_boot.h"
#include "efi_stub/pci/pci_bus_master.h"
#include "efi_stub/pci/pci_option_roms.h"
#include "efi_stub/pci/pci_rom_record.h"
#include "efi_stub/boot/stub_globals.h"
#include "efi_stub/options/stub_options.h"
#include "tests/fake_firmware/fake_firmware.h"
#include "tests/fake_firmware/fake_pci_io.h"

namespace tarno {
namespace {

using fake::pci_device;
using fake::pci_location;
using fake::service;

// Puts PCI devices on a firmware double, runs collect_pci_option_roms or stop_pci_bus_mastering,
// and checks the record chain, the console text, the pools and the configuration writes. The
// fixture tests share one firmware between the devices of a test. The table-driven failure tests
// build a new firmware for each case, so that call numbers for injected faults count from one. All
// of them set the global stub_system_table before the call and clear it before the firmware goes
// away.
const std::string msg_handle_pool = "EFI stub: ERROR: Failed to allocate memory for 'pci_handle'\r\n";
const std::string msg_rom_pool = "EFI stub: ERROR: Failed to allocate memory for 'rom'\r\n";
const std::string msg_vendor = "EFI stub: ERROR: Failed to read rom->vendor\r\n";
const std::string msg_devid = "EFI stub: ERROR: Failed to read rom->devid\r\n";
const std::string msg_locate = "EFI stub: ERROR: Failed to locate PCI I/O handles'\r\n";
const std::string msg_bus_master = "EFI stub: ERROR: Failed to disable PCI busmastering\r\n";

// A ROM image of `bytes` bytes: the option-ROM signature, then a pattern that shows where each byte went.
std::vector<uint8_t> rom_image(uint32_t bytes, uint8_t seed) {
    std::vector<uint8_t> image(bytes);
    // The seed shifts the pattern, so a record holding another device's image fails the
    // comparison.
    for (uint32_t i = 0; i < bytes; ++i) image[i] = uint8_t(i * 7 + seed);
    // A one-byte image has no room for the signature and keeps just the pattern.
    if (bytes >= 2) image[0] = 0x55, image[1] = 0xaa;
    return image;
}

struct PciFixture : ::testing::Test {
    fake::firmware fw;
    std::deque<pci_device> devices;  // stable addresses: the firmware holds their protocols
    // Zeroed, so extra_data_list starts as an empty chain.
    boot_parameter_block block{};
    int32_t saved_threshold = log_threshold;

    PciFixture() { stub_system_table = fw.system_table(); }
    ~PciFixture() override {
        stub_system_table = nullptr;
        log_threshold = saved_threshold;
    }

    pci_device& add(uint16_t vendor, uint16_t device_id, uint16_t class_word, pci_location at,
                    uint16_t command = 0x0007) {
        // A deque doesn't move its elements when it grows at the end, so the returned reference
        // stays valid while the test adds more devices.
        pci_device& d = devices.emplace_back(vendor, device_id, class_word, at, command);
        d.install(fw);
        return d;
    }

    // The records of the chain at extra_data_list, in chain order.
    std::vector<const pci_rom_record*> chain() const {
        std::vector<const pci_rom_record*> out;
        // The limit of 64 records ends the walk if a wrong link makes the chain circular.
        for (uint64_t link = block.header_copy.extra_data_list; link && out.size() < 64;) {
            // Links are 64 bits wide, but the next line turns only the low half into a pointer, so
            // the high half has to be zero.
            EXPECT_EQ(link >> 32, 0u);
            auto* r = reinterpret_cast<const pci_rom_record*>(uintptr_t(uint32_t(link)));
            out.push_back(r);
            link = r->next_record;
        }
        return out;
    }

    // Live pools other than what the records are.
    unsigned pools_besides(const std::vector<const pci_rom_record*>& records) const {
        // Counts leftovers such as an unreleased handle buffer, while the records themselves are
        // expected to stay allocated.
        unsigned n = 0;
        for (const auto& p : fw.live_pools()) {
            bool is_record = false;
            for (auto* r : records) is_record = is_record || p.address == r;
            n += !is_record;
        }
        return n;
    }
};

// ---- Collecting the option ROMs ----

using CollectRoms = PciFixture;

TEST_F(CollectRoms, NoPciDevices) {
    collect_pci_option_roms(&block);
    EXPECT_EQ(block.header_copy.extra_data_list, 0u);
    EXPECT_EQ(fw.console_text(), "");
    // With no handles to list, not even the handle buffer is allocated.
    EXPECT_EQ(fw.pools_allocated(), 0u);
    stop_pci_bus_mastering();
    EXPECT_EQ(fw.console_text(), "");
    EXPECT_EQ(fw.pools_allocated(), 0u);
    EXPECT_TRUE(fw.disconnected_controllers().empty());
}

TEST_F(CollectRoms, ThreeRomsAreChainedInHandleOrder) {
    add(0x1234, 0x1111, 0x0300, {0, 0, 2, 0}).set_rom(rom_image(0x8000, 1));
    add(0x8086, 0x100e, 0x0200, {0, 0, 3, 0});  // no ROM: skipped silently
    add(0x8086, 0x10d3, 0x0200, {1, 2, 4, 5}).set_rom(rom_image(0x200, 2));
    // The edge values: a ROM of one byte, and the highest device and function numbers PCI has, 31
    // and 7.
    add(0x1af4, 0x1000, 0x0200, {0, 3, 0x1f, 7}).set_rom(rom_image(1, 3));

    collect_pci_option_roms(&block);
    EXPECT_EQ(fw.console_text(), "");
    const auto records = chain();
    ASSERT_EQ(records.size(), 3u);
    struct want_record {
        const pci_device* device;
        uint32_t rom;
    };
    // devices[1] has no ROM and so no record; the others keep the order in which they were added.
    const want_record want[] = {{&devices[0], 0x8000}, {&devices[2], 0x200}, {&devices[3], 1}};
    for (unsigned i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const pci_rom_record& r = *records[i];
        const pci_device& d = *want[i].device;
        EXPECT_EQ(r.record_type, 3u);
        // The length counts 28 bytes of fixed fields plus the ROM but not the 16 bytes before
        // them, which is why the pool below is the ROM plus 44.
        EXPECT_EQ(r.data_length, want[i].rom + 28);
        EXPECT_EQ(r.rom_length, want[i].rom);
        // Vendor and device id are the configuration words at offsets 0 and 2, read back from the
        // same device.
        EXPECT_EQ(r.vendor, d.config_word(0));
        EXPECT_EQ(r.devid, d.config_word(2));
        EXPECT_EQ(r.segment_number, d.location().segment);
        EXPECT_EQ(r.bus_number, d.location().bus);
        EXPECT_EQ(r.device_number, d.location().device);
        EXPECT_EQ(r.function_number, d.location().function);
        EXPECT_EQ(memcmp(r.rom_bytes, const_cast<pci_device&>(d).protocol()->RomImage, want[i].rom), 0);
        const fake::pool_block* pool = fw.find_pool(&r);
        ASSERT_NE(pool, nullptr);
        EXPECT_EQ(pool->type, EfiLoaderData);
        EXPECT_EQ(pool->size, want[i].rom + 44);
    }
    EXPECT_EQ(records[2]->next_record, 0u);
    // The 0x8000-byte ROM: a record of 0x802c bytes with data_length 0x801c.
    EXPECT_EQ(fw.find_pool(records[0])->size, 0x802cu);
    EXPECT_EQ(records[0]->data_length, 0x801cu);
    // The handle buffer is given back; the records stay for the kernel.
    EXPECT_EQ(pools_besides(records), 0u);
    EXPECT_EQ(fw.bad_frees(), 0u);
}

TEST_F(CollectRoms, RecordsGoAfterAnExistingChain) {
    // Two records already in the chain, made on the stack. New records have to go after the last
    // one and leave the list head and the first link alone.
    chained_setup_record first{}, second{};
    first.next_record = uint32_t(uintptr_t(&second));
    block.header_copy.extra_data_list = uint32_t(uintptr_t(&first));
    add(0x1234, 0x1111, 0x0300, {0, 0, 2, 0}).set_rom(rom_image(16, 1));
    add(0x1234, 0x2222, 0x0300, {0, 0, 3, 0}).set_rom(rom_image(16, 2));
    collect_pci_option_roms(&block);
    EXPECT_EQ(block.header_copy.extra_data_list, uint32_t(uintptr_t(&first)));
    EXPECT_EQ(first.next_record, uint32_t(uintptr_t(&second)));
    // Asserted before the link is followed, since a zero here would be dereferenced as a null
    // pointer.
    ASSERT_NE(second.next_record, 0u);
    auto* a = reinterpret_cast<const pci_rom_record*>(uintptr_t(second.next_record));
    EXPECT_EQ(a->devid, 0x1111);
    ASSERT_NE(a->next_record, 0u);
    auto* b = reinterpret_cast<const pci_rom_record*>(uintptr_t(a->next_record));
    EXPECT_EQ(b->devid, 0x2222);
    EXPECT_EQ(b->next_record, 0u);
}

TEST(CollectRomLimits, RomSizeOutsideOneTo16MiBIsSkipped) {
    // One byte longer than 16 MiB, so the image really holds the bytes that both cases around the
    // limit declare.
    std::vector<uint8_t> big = rom_image(0x1000001, 9);
    struct limit {
        const char* name;
        void* image;
        uint64_t size;
        bool taken;
    };
    // The size is 64 bits wide: 0x100000010 has low 32 bits of 0x10, so a check of the low half
    // alone would take it for a valid small ROM.
    const limit cases[] = {
        {"16 MiB is copied", big.data(), 0x1000000, true},
        {"one byte more is skipped", big.data(), 0x1000001, false},
        {"a size with high bits is skipped", big.data(), 0x100000010ull, false},
        {"size 0 is skipped", big.data(), 0, false},
        {"no image is skipped", nullptr, 0x1000, false},
    };
    for (const limit& c : cases) {
        SCOPED_TRACE(c.name);
        fake::firmware f;
        stub_system_table = f.system_table();
        pci_device d(0x1234, 0x1111, 0x0300, {0, 0, 2, 0});
        d.install(f);
        // Sets pointer and size independently, which allows a size that doesn't match the image,
        // or a size without an image.
        d.set_rom_raw(c.image, c.size);
        boot_parameter_block b{};
        collect_pci_option_roms(&b);
        EXPECT_EQ(f.console_text(), "");
        if (c.taken) {
            ASSERT_NE(b.header_copy.extra_data_list, 0u);
            auto* r = reinterpret_cast<const pci_rom_record*>(uintptr_t(b.header_copy.extra_data_list));
            EXPECT_EQ(r->rom_length, c.size);
            EXPECT_EQ(memcmp(r->rom_bytes, c.image, size_t(c.size)), 0);
            // The one remaining pool is the record, so the handle buffer has been given back. A
            // skipped ROM leaves none.
            EXPECT_EQ(f.live_pools().size(), 1u);
        } else {
            EXPECT_EQ(b.header_copy.extra_data_list, 0u);
            EXPECT_EQ(f.live_pools().size(), 0u);
        }
        stub_system_table = nullptr;
    }
}

// A device whose record fails is skipped; the devices after it are still collected and stay linked in order.
TEST(CollectRomFailures, AFailingDeviceIsSkipped) {
    struct fault {
        const char* name;
        // Breaks one thing for the second of three devices, either on the device itself or by the
        // number of a firmware call.
        std::function<void(fake::firmware&, pci_device&)> inject;
        std::string message;
        // 1 where the failure comes after the record was allocated, 0 where the device is given up
        // before it has one.
        unsigned records_freed;
    };
    // Handles are opened in order, so the second HandleProtocol call belongs to the second device.
    // Only unreadable id words and a refused pool print a message; the other failures are silent.
    const fault cases[] = {
        {"vendor word unreadable", [](fake::firmware&, pci_device& d) { d.fail_config_read(0x00, EFI_DEVICE_ERROR); },
         msg_vendor, 1},
        {"device word unreadable", [](fake::firmware&, pci_device& d) { d.fail_config_read(0x02, EFI_DEVICE_ERROR); },
         msg_devid, 1},
        {"GetLocation refused", [](fake::firmware&, pci_device& d) { d.fail_get_location(EFI_UNSUPPORTED); }, "",
         1},
        // Pools: the handle list first, then one record per device: the second device's is the third.
        {"record pool refused",
         [](fake::firmware& f, pci_device&) { f.fail_service(service::AllocatePool, 3, EFI_OUT_OF_RESOURCES); },
         msg_rom_pool, 0},
        {"no protocol on the handle",
         [](fake::firmware& f, pci_device&) { f.fail_service(service::HandleProtocol, 2, EFI_UNSUPPORTED); }, "",
         0},
        {"NULL instance",
         [](fake::firmware& f, pci_device& d) { f.install_protocol(d.handle(), EFI_PCI_IO_PROTOCOL_GUID, nullptr); },
         "", 0},
    };
    for (const fault& c : cases) {
        SCOPED_TRACE(c.name);
        fake::firmware f;
        stub_system_table = f.system_table();
        std::deque<pci_device> ds;
        for (uint16_t i = 0; i < 3; ++i) {
            pci_device& d = ds.emplace_back(0x1000 + i, 0x2000 + i, 0x0200, pci_location{0, 1, i, 0});
            d.install(f);
            d.set_rom(rom_image(0x100, uint8_t(i)));
        }
        // Injected after the ROMs and protocols are in place, because the NULL case replaces the
        // protocol that install() registered.
        c.inject(f, ds[1]);
        boot_parameter_block b{};
        collect_pci_option_roms(&b);
        EXPECT_EQ(f.console_text(), c.message);
        ASSERT_NE(b.header_copy.extra_data_list, 0u);
        auto* first = reinterpret_cast<const pci_rom_record*>(uintptr_t(b.header_copy.extra_data_list));
        EXPECT_EQ(first->vendor, 0x1000);
        ASSERT_NE(first->next_record, 0u);
        auto* second = reinterpret_cast<const pci_rom_record*>(uintptr_t(first->next_record));
        // The third device's vendor, 0x1000 + 2. Its record directly follows the first, so the
        // skipped device leaves no gap or stale link.
        EXPECT_EQ(second->vendor, 0x1002);
        EXPECT_EQ(second->next_record, 0u);
        // Only the two records stay: the failed one and the handle list were given back.
        EXPECT_EQ(f.live_pools().size(), 2u);
        // One free for the handle list, plus the failed record where there was one.
        EXPECT_EQ(f.pools_freed(), 1u + c.records_freed);
        EXPECT_EQ(f.bad_frees(), 0u);
        stub_system_table = nullptr;
    }
}

TEST(CollectRomFailures, TheHandleListCannotBeHad) {
    struct fault {
        const char* name;
        service what;
        // Which call of the service fails, counted from 1. LocateHandle is called twice: first to
        // learn the size, then to fill the buffer.
        unsigned k;
        std::string message;
        // 1 only when the buffer was obtained and the second LocateHandle then failed; the
        // live-pool check below shows that it was given back.
        unsigned pools_taken;
    };
    const fault cases[] = {
        {"sizing call answers something else", service::LocateHandle, 1, "", 0},
        {"handle buffer refused", service::AllocatePool, 1, msg_handle_pool, 0},
        {"handle list refused", service::LocateHandle, 2, "", 1},
    };
    for (const fault& c : cases) {
        SCOPED_TRACE(c.name);
        fake::firmware f;
        stub_system_table = f.system_table();
        pci_device d(0x1234, 0x1111, 0x0300, {0, 0, 2, 0});
        d.install(f);
        d.set_rom(rom_image(0x100, 1));
        f.fail_service(c.what, c.k, EFI_DEVICE_ERROR);
        boot_parameter_block b{};
        collect_pci_option_roms(&b);
        EXPECT_EQ(b.header_copy.extra_data_list, 0u);
        EXPECT_EQ(f.console_text(), c.message);
        EXPECT_EQ(f.pools_allocated(), c.pools_taken);
        EXPECT_TRUE(f.live_pools().empty());
        // No device is touched without a complete handle list.
        EXPECT_EQ(f.calls_of(service::HandleProtocol), 0u);
        stub_system_table = nullptr;
    }
}

// ---- Stopping bus mastering ----

using StopBusMastering = PciFixture;

// A missing call gives the largest index. In the order checks below, a missing earlier call
// therefore fails, but a missing later call passes and has to be ruled out by another check.
unsigned first_call(const fake::firmware& f, const std::string& name) {
    const auto& calls = f.calls();
    for (unsigned i = 0; i < calls.size(); ++i)
        if (name == calls[i].name) return i;
    return ~0u;
}
unsigned last_call(const fake::firmware& f, const std::string& name) {
    const auto& calls = f.calls();
    // Testing before the decrement lets the unsigned index reach 0 without wrapping.
    for (unsigned i = calls.size(); i-- > 0;)
        if (name == calls[i].name) return i;
    return ~0u;
}

TEST_F(StopBusMastering, DisconnectsDevicesOffBusZeroThenClearsBridgeBusMasters) {
    // Locations are segment, bus, device and function. This device is on bus 0 and stays
    // connected, although its class is the same as that of nic on bus 1.
    pci_device& host_nic = add(0x8086, 0x100e, 0x0200, {0, 0, 3, 0});
    // Off bus 0 but VGA-compatible (class 0x0300), so it is spared. The 0x0301 device further down
    // is not.
    pci_device& vga = add(0x1234, 0x1111, 0x0300, {0, 1, 0, 0});
    pci_device& nic = add(0x8086, 0x10d3, 0x0200, {0, 1, 1, 0});
    // Bus mastering is bit 2 of the command word: 0x0107 becomes 0x0103. The next bridge already
    // has 0x0103 and must not be written.
    pci_device& bridge0 = add(0x1b36, 0x000c, 0x0604, {0, 0, 0x1c, 0}, 0x0107);
    pci_device& bridge_idle = add(0x1b36, 0x000c, 0x0604, {0, 0, 0x1c, 1}, 0x0103);
    // Off bus 0, so it is both disconnected and cleared. Starting from 0xfffe shows that the other
    // bits survive: the result is 0xfffa.
    pci_device& bridge2 = add(0x1b36, 0x000c, 0x0604, {0, 2, 0, 0}, 0xfffe);
    pci_device& xga = add(0x1234, 0x2222, 0x0301, {0, 1, 2, 0});  // not VGA-compatible: disconnected

    stop_pci_bus_mastering();
    EXPECT_EQ(fw.console_text(), "");
    // Disconnected in the order in which the devices were added.
    const std::vector<efi_handle> want = {nic.handle(), bridge2.handle(), xga.handle()};
    EXPECT_EQ(fw.disconnected_controllers(), want);
    (void)host_nic;
    (void)vga;

    // Exactly bit 2 cleared where it was set, bridges on bus 0 included; nothing written otherwise.
    ASSERT_EQ(bridge0.config_writes().size(), 1u);
    EXPECT_EQ(bridge0.config_writes()[0].offset, 0x04u);
    EXPECT_EQ(bridge0.config_writes()[0].width, EfiPciIoWidthUint16);
    EXPECT_EQ(bridge0.config_word(0x04), 0x0103);
    ASSERT_EQ(bridge2.config_writes().size(), 1u);
    EXPECT_EQ(bridge2.config_word(0x04), 0xfffa);
    EXPECT_TRUE(bridge_idle.config_writes().empty());
    // Devices that aren't bridges get no configuration write, whether they were disconnected or
    // not.
    for (pci_device* d : {&host_nic, &vga, &nic, &xga}) EXPECT_TRUE(d->config_writes().empty());

    // Every disconnection before the first bridge is written; the handle list is given back.
    EXPECT_LT(last_call(fw, "DisconnectController"), first_call(fw, "PciIo.Pci.Write"));
    EXPECT_TRUE(fw.live_pools().empty());
    EXPECT_EQ(fw.bad_frees(), 0u);
}

TEST_F(StopBusMastering, UnreadableDevicesAreSkippedAndARefusedWriteGoesOn) {
    // These two network devices off bus 0 would normally be disconnected. Here the location or the
    // class word at 0x0a can't be read, so they are left alone.
    pci_device& lost = add(0x8086, 0x10d3, 0x0200, {0, 1, 1, 0});
    lost.fail_get_location(EFI_DEVICE_ERROR);
    pci_device& mute = add(0x8086, 0x10d3, 0x0200, {0, 1, 2, 0});
    mute.fail_config_read(0x0a, EFI_DEVICE_ERROR);
    pci_device& stubborn = add(0x1b36, 0x000c, 0x0604, {0, 0, 0x1c, 0}, 0x0007);
    stubborn.fail_config_write(EFI_DEVICE_ERROR);
    // A command word that can't be read means no write and no message, unlike the refused write on
    // the bridge before it.
    pci_device& no_command = add(0x1b36, 0x000c, 0x0604, {0, 0, 0x1c, 1}, 0x0007);
    no_command.fail_config_read(0x04, EFI_DEVICE_ERROR);
    // Last in the list, so its cleared bit (0x0007 to 0x0003) proves that the loop went on past
    // both failing bridges.
    pci_device& next = add(0x1b36, 0x000c, 0x0604, {0, 0, 0x1c, 2}, 0x0007);

    stop_pci_bus_mastering();
    EXPECT_TRUE(fw.disconnected_controllers().empty());
    // Exactly one message, from the refused write. The unreadable devices add nothing.
    EXPECT_EQ(fw.console_text(), msg_bus_master);
    EXPECT_EQ(stubborn.config_writes().size(), 1u);
    EXPECT_TRUE(no_command.config_writes().empty());
    EXPECT_EQ(next.config_word(0x04), 0x0003);
}

TEST(StopBusMasteringFailures, TheHandleListCannotBeHad) {
    struct fault {
        const char* name;
        service what;
        unsigned k;
        efi_status status;
        std::string message;
    };
    // A sizing call that answers "not found" or success ends quietly, while another error is
    // reported. A LocateHandle failure is silent when ROMs are collected but prints a message
    // here.
    const fault cases[] = {
        {"sizing call: not found", service::LocateHandle, 1, EFI_NOT_FOUND, ""},
        {"sizing call: success", service::LocateHandle, 1, EFI_SUCCESS, ""},
        {"sizing call: another error", service::LocateHandle, 1, EFI_DEVICE_ERROR, msg_locate},
        {"handle buffer refused", service::AllocatePool, 1, EFI_OUT_OF_RESOURCES, msg_handle_pool},
        {"handle list refused", service::LocateHandle, 2, EFI_DEVICE_ERROR, msg_locate},
    };
    for (const fault& c : cases) {
        SCOPED_TRACE(c.name);
        fake::firmware f;
        stub_system_table = f.system_table();
        pci_device nic(0x8086, 0x10d3, 0x0200, {0, 1, 1, 0});
        nic.install(f);
        pci_device bridge(0x1b36, 0x000c, 0x0604, {0, 0, 0x1c, 0}, 0x0007);
        bridge.install(f);
        f.fail_service(c.what, c.k, c.status);
        stop_pci_bus_mastering();
        EXPECT_EQ(f.console_text(), c.message);
        // A failed list stops both steps: neither is the network device disconnected nor the
        // bridge written.
        EXPECT_TRUE(f.disconnected_controllers().empty());
        EXPECT_TRUE(bridge.config_writes().empty());
        EXPECT_TRUE(f.live_pools().empty());
        EXPECT_EQ(f.bad_frees(), 0u);
        stub_system_table = nullptr;
    }
}

// The exit from boot services stops bus mastering first, before the final map is fetched, and only with
// "efi=disable_early_pci_dma".
TEST(StopBusMasteringInTheExit, OnlyWithTheOptionAndBeforeTheFinalMap) {
    // The option is a global that other tests read, so its value is kept here and put back after
    // the loop.
    const uint8_t saved = opt_disable_early_pci_dma;
    for (uint8_t option : {uint8_t(0), uint8_t(1)}) {
        SCOPED_TRACE(int(option));
        opt_disable_early_pci_dma = option;
        fake::firmware f;
        stub_system_table = f.system_table();
        pci_device nic(0x8086, 0x100e, 0x0200, {0, 1, 0, 0});
        nic.install(f);
        pci_device bridge(0x1b36, 0x000c, 0x0604, {0, 0, 3, 0}, 0x0007);
        bridge.install(f);
        boot_parameter_block b{};
        exit_boot_context context{&b, &b.firmware_info};
        // Runs the whole exit from boot services, so the order is checked where the stop is really
        // called and not in isolation.
        EXPECT_EQ(exit_boot_services_with_map(f.image_handle(), &context, fill_firmware_info), EFI_SUCCESS);
        EXPECT_TRUE(f.boot_services_ended());
        EXPECT_TRUE(f.violations().empty());
        EXPECT_EQ(f.console_text(), "");
        if (option) {
            EXPECT_EQ(f.disconnected_controllers(), std::vector<efi_handle>{nic.handle()});
            EXPECT_EQ(bridge.config_word(0x04), 0x0003);
            // The stop allocates and frees a pool, which can change the memory map. Done after the
            // final GetMemoryMap, it could make the map key stale, and ExitBootServices refuses a
            // stale key.
            EXPECT_LT(last_call(f, "PciIo.Pci.Write"), first_call(f, "GetMemoryMap"));
        } else {
            EXPECT_TRUE(f.disconnected_controllers().empty());
            EXPECT_TRUE(bridge.config_writes().empty());
            // Without the option the handles aren't even looked up, so the stop isn't entered at
            // all.
            EXPECT_EQ(f.calls_of(service::LocateHandle), 0u);
        }
        stub_system_table = nullptr;
    }
    opt_disable_early_pci_dma = saved;
}

}  // namespace
}  // namespace tarno

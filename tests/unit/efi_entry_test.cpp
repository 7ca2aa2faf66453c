// The UEFI entry and boot sequence on the firmware double: the failure exits with their messages and
// statuses, the hand-off to the kernel, and a sweep that fails every firmware call of a whole boot in turn.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "decompressor/block_pointer.h"
#include "decompressor/image_payload.h"
#include "efi_stub/console/console_log.h"
#include "efi_stub/display/display_step.h"
#include "efi_stub/boot/efi_entry.h"
#include "efi_stub/initrd/initrd_loader.h"
#include "efi_stub/options/load_options.h"
#include "efi_stub/options/stub_options.h"
#include "efi_stub/display/video_option.h"
#include "efi_stub/boot/stub_globals.h"
#include "efi_stub/boot/stub_leave.h"
#include "efi_stub/pci/pci_rom_record.h"
#include "tests/fake_firmware/fake_event_log.h"
#include "tests/fake_firmware/fake_files.h"
#include "tests/fake_firmware/fake_firmware.h"
#include "tests/fake_firmware/fake_graphics.h"
#include "tests/fake_firmware/fake_measurement.h"
#include "tests/fake_firmware/fake_memory_attribute.h"
#include "tests/fake_firmware/fake_pci_io.h"
#include "tests/fake_firmware/fake_rng.h"

namespace tarno::test {
extern const uint8_t entry_payload[];
extern const uint32_t entry_payload_bytes;
extern const uint32_t entry_unpacked_bytes;
extern const uint32_t entry_kernel_entry_offset;
}  // namespace tarno::test

namespace tarno {
namespace {

using fake::firmware;
using fake::service;

// The image's build-time numbers for the window; the unpacked length is the fixture's.
constexpr uint32_t window_bytes = 0x9af000;
constexpr uint32_t buffer_bytes = 0x9b0000;  // the larger of window and unpacked, raised to 8 KiB

const std::string msg_loaded_image = "EFI stub: ERROR: Failed to get handle for LOADED_IMAGE_PROTOCOL\r\n";
const std::string msg_decompress = "EFI stub: ERROR: Failed to decompress kernel\r\n";
const std::string msg_parse_options = "EFI stub: ERROR: Failed to parse options\r\n";
const std::string msg_exit_boot = "EFI stub: ERROR: exit_boot() failed!\r\n";
const std::string msg_entry_failed = "EFI stub: ERROR: efi_stub_entry() failed!\r\n";
const std::string msg_secure_boot_unknown = "EFI stub: ERROR: Could not determine UEFI Secure Boot status.\r\n";
const std::string warn_read_only = "EFI stub: WARNING: Failed to set EFI_MEMORY_RO attribute\r\n";
const std::string warn_executable = "EFI stub: WARNING: Failed to clear EFI_MEMORY_XP attribute\r\n";

struct kernel_entered {
    uint32_t entry;
    uint32_t buffer;
    boot_parameter_block* block;
};
struct processor_halted {};

enum class ending { kernel, exit, halt };

const char* ending_name(ending e) {
    switch (e) {
        case ending::kernel: return "kernel jump";
        case ending::exit: return "Exit";
        case ending::halt: return "processor halt";
    }
    return "?";
}

struct boot_result {
    ending how = ending::exit;
    efi_status status = EFI_SUCCESS;
    uint32_t entry = 0;
    uint32_t buffer = 0;
    boot_parameter_block* block = nullptr;
    std::string console;
};

// Runs the image's entry on the double as the firmware would start it, and records how the stub left.
boot_result start_image(firmware& fw) {
    stub_system_table = nullptr;
    stub_loaded_image = nullptr;
    memory_attribute_protocol = nullptr;
    boot_parameter_block_ptr = nullptr;
    // The settings as a freshly loaded image has them.
    log_threshold = 7;
    opt_noinitrd = 0;
    opt_mem_encrypt = 0;
    opt_nochunk = 0;
    opt_disable_early_pci_dma = 0;
    cleared_by_efi_option = 0;
    graphics_request = {};
    warned_load_option = 0;
    warned_optional_data = 0;
    stub_leave_hooks_installed.kernel_jump = [](uint32_t entry, uint32_t buffer, boot_parameter_block* block) {
        throw kernel_entered{entry, buffer, block};
    };
    stub_leave_hooks_installed.halt_forever = [] { throw processor_halted{}; };

    boot_result r;
    try {
        uefi_image_entry(fw.image_handle(), fw.system_table());
    } catch (const kernel_entered& k) {
        r.how = ending::kernel;
        r.entry = k.entry;
        r.buffer = k.buffer;
        r.block = k.block;
    } catch (const fake::firmware_exit& e) {
        r.how = ending::exit;
        r.status = e.status;
        EXPECT_EQ(e.exit_data_size, 0u);
    } catch (const processor_halted&) {
        r.how = ending::halt;
    }
    r.console = fw.console_text();
    return r;
}

class BootSequence : public ::testing::Test {
protected:
    void SetUp() override {
        payload.assign(test::entry_payload, test::entry_payload + test::entry_payload_bytes);
        install_payload();
    }
    void install_payload() {
        image_size_record sizes{window_bytes, 0x1000, test::entry_payload_bytes, test::entry_unpacked_bytes};
        set_image_payload(payload.data(), sizes);
    }
    // A damaged stream: one byte of the LZMA data (after the 13-byte header) flipped.
    void damage_payload() {
        payload[13 + 3] ^= 0xff;
        install_payload();
    }

    std::vector<uint8_t> payload;
};

// What is still allocated, sorted into the kinds the boot leaves behind.
struct leftovers {
    unsigned block_pages = 0;      // one LoaderData page
    unsigned command_lines = 0;    // one-byte LoaderData pools
    unsigned kernel_buffers = 0;   // LoaderCode pages of the buffer's size
    unsigned map_records = 0;      // ACPI-reclaim pools (the installed memory map)
    unsigned private_pools = 0;    // LoaderData pools holding a memory map (the private copies)
    unsigned extensions = 0;       // the LoaderData pool for address ranges beyond the block's 128
    unsigned other = 0;

    bool operator==(const leftovers&) const = default;
};

std::ostream& operator<<(std::ostream& os, const leftovers& l) {
    return os << "{block " << l.block_pages << ", command line " << l.command_lines << ", kernel buffer "
              << l.kernel_buffers << ", map record " << l.map_records << ", private pools " << l.private_pools
              << ", extension " << l.extensions << ", other " << l.other << "}";
}

uint32_t read32(const void* p) {
    uint32_t v;
    __builtin_memcpy(&v, p, 4);
    return v;
}

// A memory-map record: a 20-byte header whose buffer_capacity (at 0x10) is the rest of the pool.
bool is_map_record(const fake::pool_block& p) {
    return p.size >= 20 && read32(static_cast<const uint8_t*>(p.address) + 0x10) == p.size - 20;
}

leftovers what_stays(const firmware& fw) {
    leftovers l;
    for (const auto& p : fw.live_pages()) {
        if (p.type == EfiLoaderData && p.pages == 1) ++l.block_pages;
        else if (p.type == EfiLoaderCode && p.pages == buffer_bytes / 0x1000) ++l.kernel_buffers;
        else ++l.other;
    }
    for (const auto& p : fw.live_pools()) {
        if (p.type == EfiLoaderData && p.size == 1) ++l.command_lines;
        else if (p.type == EfiACPIReclaimMemory) ++l.map_records;
        else if (p.type == EfiLoaderData && is_map_record(p)) ++l.private_pools;
        else if (p.type == EfiLoaderData && p.size > 16 && (p.size - 16) % 20 == 0) ++l.extensions;
        else ++l.other;
    }
    return l;
}

TEST(KernelBufferSize, LargerOfWindowAndUnpackedRaisedTo8KiB) {
    EXPECT_EQ(kernel_buffer_bytes(0x9af000, 0x8b2570), 0x9b0000u);
    EXPECT_EQ(kernel_buffer_bytes(0x8b2570, 0x9af000), 0x9b0000u);
    EXPECT_EQ(kernel_buffer_bytes(0x2000, 0x2000), 0x2000u);
    EXPECT_EQ(kernel_buffer_bytes(0x2001, 0x10), 0x4000u);
}

// A whole boot that succeeds: the registers of the jump and everything the block tells the kernel.
TEST_F(BootSequence, HandsOverToTheKernel) {
    firmware fw;
    boot_result r = start_image(fw);
    ASSERT_EQ(r.how, ending::kernel) << r.console;
    EXPECT_EQ(r.console, "");

    // EBX = the buffer: 2 MiB aligned, inside [16 MiB, 512 MiB), the lowest slot of the map.
    EXPECT_EQ(r.buffer, 0x1000000u);
    EXPECT_EQ(r.buffer % 0x200000, 0u);
    // EAX = the buffer plus the kernel's entry offset; ESI = the block, also the stage's block pointer.
    EXPECT_EQ(r.entry, r.buffer + test::entry_kernel_entry_offset);
    ASSERT_NE(r.block, nullptr);
    EXPECT_EQ(r.block, boot_parameter_block_ptr);
    EXPECT_EQ(stub_system_table, fw.system_table());
    EXPECT_EQ(stub_loaded_image, fw.loaded_image());
    EXPECT_EQ(memory_attribute_protocol, nullptr);

    // The kernel is placed: its code (entry 0x10 bytes in) starts the buffer.
    const uint8_t* code = reinterpret_cast<const uint8_t*>(uintptr_t(r.buffer));
    EXPECT_EQ(code[0x10], 0xf4);

    const boot_parameter_block& b = *r.block;
    const boot_protocol_header& h = b.header_copy;
    EXPECT_EQ(h.header_word_1f2, 1);
    EXPECT_EQ(h.video_mode_request, 0xffff);
    EXPECT_EQ(h.loader_id, 0x21);
    EXPECT_EQ(h.initrd_highest_address, 0x7fffffffu);
    EXPECT_EQ(b.command_line_address_high, 0u);
    // Every other header field is 0: compare the header with one that holds only those fields.
    boot_protocol_header expected{};
    expected.header_word_1f2 = 1;
    expected.video_mode_request = 0xffff;
    expected.loader_id = 0x21;
    expected.initrd_highest_address = 0x7fffffff;
    expected.command_line_address = h.command_line_address;
    EXPECT_EQ(__builtin_memcmp(&h, &expected, sizeof h), 0);

    // The command line: without load options an empty text in a one-byte pool.
    const char* line = reinterpret_cast<const char*>(uintptr_t(h.command_line_address));
    const fake::pool_block* pool = fw.find_pool(line);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(pool->size, 1u);
    EXPECT_EQ(pool->type, EfiLoaderData);
    EXPECT_EQ(line[0], 0);

    // Firmware words and the memory map installed for the kernel.
    EXPECT_EQ(read32(b.firmware_info.loader_signature), loader_signature_el32);
    EXPECT_EQ(b.firmware_info.system_table_low, uint32_t(uintptr_t(fw.system_table())));
    EXPECT_EQ(b.firmware_info.system_table_high, 0u);
    EXPECT_EQ(b.firmware_info.memory_map_high, 0u);
    const uint8_t* record = static_cast<const uint8_t*>(fw.config_table(memory_map_table_guid));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(b.firmware_info.memory_map_low, uint32_t(uintptr_t(record)) + 20);
    EXPECT_EQ(b.firmware_info.memory_map_size, read32(record));
    EXPECT_EQ(b.ext_memory_kib_e801, 0x8000u);
    EXPECT_GT(b.address_range_count, 0);
    EXPECT_TRUE(fw.boot_services_ended());
    // Nothing of the stub's own changes the map between the final fetch and the exit: the first key holds.
    EXPECT_EQ(fw.exit_boot_services_calls(), 1u);

    // No graphics output and no UGA: the display description stays all zero.
    const display_info_block no_display{};
    EXPECT_EQ(__builtin_memcmp(&b.display, &no_display, sizeof no_display), 0);

    // No "SecureBoot" variable on the double: secure boot off. No RNG and no TPM: neither table.
    EXPECT_EQ(b.secure_boot_state, secure_boot_disabled);
    EXPECT_EQ(fw.config_table(seed_table_guid), nullptr);
    EXPECT_EQ(fw.config_table(tpm_log_table_guid), nullptr);

    // What the kernel receives stays; nothing else does.
    leftovers kept{1, 1, 1, 1, 0, 0};
    EXPECT_EQ(what_stays(fw), kept);
    EXPECT_EQ(fw.bad_frees(), 0u);
}

// Secure boot in force, an RNG and a TPM: the block tells the kernel the state, and the seed and TPM
// event-log tables are installed for it next to the memory map.
// The initrd a boot loader offers reaches the block's header copy; one of length 0 is no initrd; a provider
// that breaks the load protocol ends the boot after the initrd step's own message.
TEST_F(BootSequence, InitrdFromALoadFile2ProviderReachesTheBlock) {
    const std::vector<uint8_t> path(initrd_media_device_path,
                                    initrd_media_device_path + initrd_media_device_path_bytes);
    const std::vector<uint8_t> data(5000, 0x5a);
    for (int variant = 0; variant < 3; ++variant) {
        SCOPED_TRACE(variant);
        firmware fw;
        fake::initrd_provider provider(fw, data, path);
        if (variant == 1) provider.loaded_size = 0;
        if (variant == 2) provider.size_query_answer = EFI_SUCCESS;
        boot_result r = start_image(fw);
        if (variant == 2) {
            EXPECT_EQ(r.how, ending::exit);
            EXPECT_EQ(efi_status_code(r.status), efi_status_code(EFI_LOAD_ERROR));
            EXPECT_EQ(r.console, "EFI stub: ERROR: Failed to load initrd: 0x80000001\r\n" + msg_entry_failed);
            continue;
        }
        ASSERT_EQ(r.how, ending::kernel) << r.console;
        const auto* entry = static_cast<const initrd_table_entry*>(fw.config_table(TARNO_EFI_INITRD_MEDIA_GUID));
        ASSERT_NE(entry, nullptr);
        const boot_parameter_block& b = *r.block;
        if (variant == 0) {
            EXPECT_EQ(b.header_copy.initrd_load_address, entry->loaded_initrd_address);
            EXPECT_EQ(b.header_copy.initrd_byte_size, 5000u);
            EXPECT_EQ(__builtin_memcmp(reinterpret_cast<const void*>(uintptr_t(entry->loaded_initrd_address)),
                                       data.data(), data.size()),
                      0);
        } else {
            EXPECT_EQ(entry->loaded_initrd_length, 0u);
            EXPECT_EQ(b.header_copy.initrd_load_address, 0u);
            EXPECT_EQ(b.header_copy.initrd_byte_size, 0u);
        }
        EXPECT_EQ(b.initrd_load_address_high, 0u);
        EXPECT_EQ(b.initrd_byte_size_high, 0u);
    }
}

TEST_F(BootSequence, SecureBootStateSeedAndTpmLogReachTheKernel) {
    firmware fw;
    fw.put_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, 0x6, {1});
    fw.put_variable(u"SetupMode", EFI_GLOBAL_VARIABLE, 0x6, {0});
    fw.put_variable(u"RandomSeed", seed_table_guid, 0x7, {1, 2, 3, 4, 5, 6, 7, 8});
    fake::rng_protocol rng;
    rng.install(fw);
    fake::event_log_protocol tpm;
    tpm.install_tcg2(fw);
    std::vector<uint8_t> log = fake::tcg_log::spec_id_header({fake::tcg_log::sha256});
    const uint32_t last = uint32_t(log.size());
    fake::tcg_log::append(log, fake::tcg_log::agile_event(4, 0xd, {fake::tcg_log::sha256}, 10));
    tpm.answer_log(2, log, last);

    boot_result r = start_image(fw);
    ASSERT_EQ(r.how, ending::kernel) << r.console;
    EXPECT_EQ(r.block->secure_boot_state, secure_boot_enabled);
    EXPECT_EQ(r.console, "EFI stub: UEFI Secure Boot is enabled.\r\n");

    const uint8_t* seed = static_cast<const uint8_t*>(fw.config_table(seed_table_guid));
    ASSERT_NE(seed, nullptr);
    EXPECT_EQ(read32(seed), 32u + 8);
    EXPECT_EQ(fw.find_variable(u"RandomSeed", seed_table_guid), nullptr);
    const uint8_t* tpm_table = static_cast<const uint8_t*>(fw.config_table(tpm_log_table_guid));
    ASSERT_NE(tpm_table, nullptr);
    EXPECT_EQ(read32(tpm_table), last + 60);
    EXPECT_EQ(tpm_table[8], 2);
    // Three ACPI-reclaim pools stay for the kernel: the memory map, the seed and the TPM log.
    EXPECT_EQ(what_stays(fw), (leftovers{1, 1, 1, 3, 0, 0}));
}

// The load options become the kernel's command line, unchanged by the option scan; "mem_encrypt=on" asks the
// kernel for memory encryption (bit 7 of extended_load_flags), "off" or no word leaves the bit clear.
TEST_F(BootSequence, CommandLineFromTheLoadOptions) {
    struct line_case {
        std::string text;
        uint16_t flags;
    };
    for (const line_case& c :
         {line_case{"console=ttyS0 mem_encrypt=on root=/dev/sda", memory_encryption_requested},
          line_case{"mem_encrypt=off", 0}, line_case{"mem_encrypt=on,off quiet", memory_encryption_requested},
          line_case{"mem=64M memmap=1G hugepages=4", 0}}) {
        SCOPED_TRACE(c.text);
        firmware fw;
        fw.set_load_options(fake::utf16(c.text));
        boot_result r = start_image(fw);
        ASSERT_EQ(r.how, ending::kernel) << r.console;
        const boot_protocol_header& h = r.block->header_copy;
        const char* line = reinterpret_cast<const char*>(uintptr_t(h.command_line_address));
        EXPECT_EQ(std::string(line), c.text);
        const fake::pool_block* pool = fw.find_pool(line);
        ASSERT_NE(pool, nullptr);
        EXPECT_EQ(pool->size, c.text.size() + 1);
        EXPECT_EQ(h.extended_load_flags, c.flags);
    }
}

// The raw load options are measured before anything else; a failed measurement is a warning, not an end.
TEST_F(BootSequence, LoadOptionsAreMeasuredAndAFailureOnlyWarns) {
    for (bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "HashLogExtendEvent fails" : "measured");
        firmware fw;
        fake::tcg2_double tcg2;
        tcg2.install(fw);
        if (fails) tcg2.hash_status = EFI_DEVICE_ERROR;
        fw.set_load_options(u"console=ttyS0");
        boot_result r = start_image(fw);
        ASSERT_EQ(r.how, ending::kernel) << r.console;
        ASSERT_EQ(tcg2.events.size(), 1u);
        std::vector<uint8_t> raw(28);
        __builtin_memcpy(raw.data(), u"console=ttyS0", 28);
        EXPECT_EQ(tcg2.events[0].data, raw);
        EXPECT_EQ(r.console, fails ? "EFI stub: WARNING: Failed to measure data for event 1: 0x80000007\r\n" : "");
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(uintptr_t(r.block->header_copy.command_line_address))),
                  "console=ttyS0");
    }
}

// "quiet" hides the warnings of the boot (here the decompression failure), "efi=debug" after it shows them
// again; the error lines show whatever the threshold.
TEST_F(BootSequence, QuietHidesWarningsAndEfiDebugShowsThem) {
    damage_payload();
    for (const char* line : {"quiet", "quiet efi=debug", "efi=debug quiet"}) {
        SCOPED_TRACE(line);
        firmware fw;
        fw.set_load_options(fake::utf16(line));
        boot_result r = start_image(fw);
        ASSERT_EQ(r.how, ending::exit);
        EXPECT_EQ(r.status, EFI_LOAD_ERROR);
        const bool warned = r.console.find("WARNING: Decompression failed") != std::string::npos;
        EXPECT_EQ(warned, std::string(line) == "quiet efi=debug");
        EXPECT_NE(r.console.find(msg_decompress + msg_entry_failed), std::string::npos);
    }
}

TEST_F(BootSequence, FindsTheMemoryAttributeProtocolWhenOffered) {
    firmware fw;
    fake::memory_attribute protocol;
    protocol.install(fw);
    boot_result r = start_image(fw);
    ASSERT_EQ(r.how, ending::kernel) << r.console;
    EXPECT_EQ(memory_attribute_protocol, protocol.protocol());
}

// Right after unpacking, the kernel's code (kernel_code_bytes of the size record) from the buffer's start.
TEST_F(BootSequence, KernelCodeIsMadeReadOnlyAndExecutable) {
    firmware fw;
    fake::memory_attribute attributes;
    attributes.install(fw);
    boot_result r = start_image(fw);
    ASSERT_EQ(r.how, ending::kernel) << r.console;
    const std::vector<fake::attribute_call> want = {{"Set", 0x1000000, 0x1000, EFI_MEMORY_RO},
                                                    {"Clear", 0x1000000, 0x1000, EFI_MEMORY_XP}};
    EXPECT_EQ(attributes.calls(), want);
    EXPECT_EQ(r.console, "");
}

// A refusal ends the boot with the routine's warning, the sequence's two lines and the firmware's status;
// the kernel buffer stays allocated.
TEST_F(BootSequence, RefusedKernelCodeAttributesEndTheBoot) {
    struct refusal {
        const char* name;
        efi_status fake::memory_attribute::*member;
        std::string warning;
    };
    const refusal cases[] = {
        {"read-only refused", &fake::memory_attribute::set_status, warn_read_only},
        {"no-execute clear refused", &fake::memory_attribute::clear_status, warn_executable},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.name);
        firmware fw;
        fake::memory_attribute attributes;
        attributes.install(fw);
        attributes.*c.member = EFI_ACCESS_DENIED;
        boot_result r = start_image(fw);
        ASSERT_EQ(r.how, ending::exit);
        EXPECT_EQ(r.status, EFI_ACCESS_DENIED);
        EXPECT_EQ(r.console, c.warning + msg_decompress + msg_entry_failed);
        EXPECT_EQ(what_stays(fw), (leftovers{1, 1, 1, 0, 0, 0}));
        EXPECT_EQ(fw.calls_of(service::ExitBootServices), 0u);
    }
}

// "efi=disable_early_pci_dma": a device off bus 0 loses its drivers and a bridge its bus-master bit, before
// the final memory map; without the option neither happens.
TEST_F(BootSequence, DisableEarlyPciDmaStopsBusMasteringInTheExit) {
    for (const char* line : {"efi=disable_early_pci_dma", ""}) {
        SCOPED_TRACE(line);
        firmware fw;
        fw.set_load_options(fake::utf16(line));
        fake::pci_device nic(0x8086, 0x100e, 0x0200, {0, 1, 0, 0});
        nic.install(fw);
        fake::pci_device bridge(0x1b36, 0x000c, 0x0604, {0, 0, 3, 0}, 0x0007);
        bridge.install(fw);
        boot_result r = start_image(fw);
        ASSERT_EQ(r.how, ending::kernel) << r.console;
        EXPECT_EQ(r.console, "");
        if (*line) {
            EXPECT_EQ(fw.disconnected_controllers(), std::vector<efi_handle>{nic.handle()});
            EXPECT_EQ(bridge.config_word(0x04), 0x0003);
            // The final map: the last GetMemoryMap before ExitBootServices.
            unsigned last_write = 0, final_map = 0;
            for (unsigned i = 0; i < fw.calls().size(); ++i) {
                if (fw.calls()[i].what == service::ExitBootServices) break;
                if (std::string(fw.calls()[i].name) == "PciIo.Pci.Write") last_write = i;
                if (fw.calls()[i].what == service::GetMemoryMap) final_map = i;
            }
            EXPECT_GT(last_write, 0u);
            EXPECT_LT(last_write, final_map);
        } else {
            EXPECT_TRUE(fw.disconnected_controllers().empty());
            EXPECT_TRUE(bridge.config_writes().empty());
        }
    }
}

// The option ROMs reach the kernel chained at extra_data_list in handle order, ahead of the address-range
// extension that exit_boot appends for a large map.
TEST_F(BootSequence, OptionRomsAreChainedAheadOfTheAddressRangeExtension) {
    firmware fw;
    std::vector<fake::region> map;
    for (const auto& g : fw.memory_map())
        if (g.start < 0x1e000000) map.push_back(g);
    for (unsigned i = 0; i < 160; ++i)
        map.push_back({i % 2 ? uint32_t(EfiRuntimeServicesData) : uint32_t(EfiBootServicesData),
                       0x1e000000 + i * 0x1600ull, 1, 0xf});
    for (const auto& g : fw.memory_map())
        if (g.start >= 0x1e000000 + 160 * 0x1600) map.push_back(g);
    fw.set_memory_map(map);

    fake::pci_device vga(0x1234, 0x1111, 0x0300, {0, 0, 1, 0});
    vga.install(fw);
    std::vector<uint8_t> vga_rom(0x8000, 0x11);
    vga_rom[0] = 0x55, vga_rom[1] = 0xaa;
    vga.set_rom(vga_rom);
    fake::pci_device bridge(0x8086, 0x29c0, 0x0600, {0, 0, 0, 0});  // no ROM
    bridge.install(fw);
    fake::pci_device nic(0x8086, 0x100e, 0x0200, {0, 0, 2, 0});
    nic.install(fw);
    std::vector<uint8_t> nic_rom(0x200, 0x22);
    nic.set_rom(nic_rom);

    boot_result r = start_image(fw);
    ASSERT_EQ(r.how, ending::kernel) << r.console;
    EXPECT_EQ(r.console, "");
    std::vector<const chained_setup_record*> chain;
    for (uint64_t link = r.block->header_copy.extra_data_list; link && chain.size() < 8;) {
        ASSERT_EQ(link >> 32, 0u);
        chain.push_back(reinterpret_cast<const chained_setup_record*>(uintptr_t(link)));
        link = chain.back()->next_record;
    }
    ASSERT_EQ(chain.size(), 3u);
    auto* first = reinterpret_cast<const pci_rom_record*>(chain[0]);
    auto* second = reinterpret_cast<const pci_rom_record*>(chain[1]);
    EXPECT_EQ(first->record_type, record_type_pci_rom);
    EXPECT_EQ(first->devid, 0x1111);
    EXPECT_EQ(first->data_length, 0x801cu);
    EXPECT_EQ(__builtin_memcmp(first->rom_bytes, vga_rom.data(), vga_rom.size()), 0);
    EXPECT_EQ(second->record_type, record_type_pci_rom);
    EXPECT_EQ(second->devid, 0x100e);
    EXPECT_EQ(second->device_number, 2u);
    EXPECT_EQ(chain[2]->record_type, record_type_address_range_extension);
    EXPECT_EQ(chain[2]->next_record, 0u);
    EXPECT_TRUE(fw.disconnected_controllers().empty());
    EXPECT_TRUE(fw.violations().empty());
}

TEST_F(BootSequence, WrongSystemTableSignatureExitsSilently) {
    firmware fw;
    fw.system_table()->Hdr.Signature ^= 1;
    boot_result r = start_image(fw);
    ASSERT_EQ(r.how, ending::exit);
    EXPECT_EQ(r.status, EFI_INVALID_PARAMETER);
    EXPECT_EQ(r.console, "");
    EXPECT_EQ(fw.pages_allocated() + fw.pools_allocated(), 0u);
    EXPECT_EQ(fw.calls_of(service::HandleProtocol), 0u);
}

TEST_F(BootSequence, NoLoadedImageProtocol) {
    firmware fw;
    fw.uninstall_protocol(fw.image_handle(), EFI_LOADED_IMAGE_PROTOCOL_GUID);
    boot_result r = start_image(fw);
    ASSERT_EQ(r.how, ending::exit);
    EXPECT_EQ(r.status, EFI_UNSUPPORTED);
    EXPECT_EQ(r.console, msg_loaded_image);
    EXPECT_EQ(fw.pages_allocated() + fw.pools_allocated(), 0u);
}

TEST_F(BootSequence, CommandLinePoolRefusedFreesTheBlock) {
    firmware fw;
    fw.fail_service(service::AllocatePool, 1, EFI_OUT_OF_RESOURCES);
    boot_result r = start_image(fw);
    ASSERT_EQ(r.how, ending::exit);
    EXPECT_EQ(r.status, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(r.console, "");
    EXPECT_EQ(fw.pages_allocated(), 1u);
    EXPECT_EQ(fw.pages_freed(), 1u);
    EXPECT_EQ(what_stays(fw), leftovers{});
}

// No conventional memory offers a 2 MiB-aligned 0x9b0000-byte slot inside [16 MiB, 512 MiB).
TEST_F(BootSequence, NoSlotForTheKernelBuffer) {
    firmware fw;
    fw.set_memory_map({
        {EfiConventionalMemory, 0x100000, (0x1000000 - 0x100000) / 0x1000, 0xf},
        {EfiBootServicesData, 0x1000000, 0x800, 0xf},
        {EfiConventionalMemory, 0x1800000, (0x1b00000 - 0x1800000) / 0x1000, 0xf},  // too small
        {EfiBootServicesData, 0x1b00000, (0x20000000 - 0x1b00000) / 0x1000, 0xf},
    });
    boot_result r = start_image(fw);
    ASSERT_EQ(r.how, ending::exit);
    EXPECT_EQ(r.status, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(r.console, msg_decompress + msg_entry_failed);
    // The block and the command line stay; the private map of the slot search is gone.
    EXPECT_EQ(what_stays(fw), (leftovers{1, 1, 0, 0, 0, 0}));
}

TEST_F(BootSequence, CorruptPayloadWarnsFreesTheBufferAndFailsWithLoadError) {
    damage_payload();
    firmware fw;
    boot_result r = start_image(fw);
    ASSERT_EQ(r.how, ending::exit);
    EXPECT_EQ(r.status, EFI_LOAD_ERROR);
    // One or more warnings with the decoder's text, then the two error lines.
    const std::string tail = msg_decompress + msg_entry_failed;
    ASSERT_GT(r.console.size(), tail.size());
    EXPECT_EQ(r.console.substr(r.console.size() - tail.size()), tail);
    EXPECT_EQ(r.console.rfind("EFI stub: WARNING: Decompression failed: ", 0), 0u) << r.console;
    // The kernel buffer was taken and given back.
    EXPECT_EQ(fw.pages_allocated(), 2u);
    EXPECT_EQ(fw.pages_freed(), 1u);
    EXPECT_EQ(what_stays(fw), (leftovers{1, 1, 0, 0, 0, 0}));
    EXPECT_EQ(fw.bad_frees(), 0u);
}

TEST_F(BootSequence, ExitBootFailureBeforeExitBootServices) {
    firmware fw;
    fw.fail_service(service::InstallConfigurationTable, 1, EFI_OUT_OF_RESOURCES);
    boot_result r = start_image(fw);
    ASSERT_EQ(r.how, ending::exit);
    EXPECT_EQ(r.status, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(r.console, msg_exit_boot + msg_entry_failed);
    EXPECT_EQ(fw.calls_of(service::ExitBootServices), 0u);
    // The failure exit releases nothing: the kernel buffer stays with the block and the command line.
    EXPECT_EQ(what_stays(fw), (leftovers{1, 1, 1, 0, 0, 0}));
}

// From the first ExitBootServices call on there is no console and no Exit: the stub stops the processor.
TEST_F(BootSequence, FailuresAfterExitBootServicesHalt) {
    struct scenario {
        const char* name;
        std::vector<std::pair<service, unsigned>> faults;  // (service, k-th call)
        efi_status status;
    };
    const scenario cases[] = {
        {"first ExitBootServices refuses", {{service::ExitBootServices, 1}}, EFI_DEVICE_ERROR},
        {"second ExitBootServices refuses", {{service::ExitBootServices, 1}, {service::ExitBootServices, 2}},
         EFI_INVALID_PARAMETER},
        {"refetch of the map fails", {{service::ExitBootServices, 1}, {service::GetMemoryMap, 7}},
         EFI_INVALID_PARAMETER},
    };
    for (const scenario& c : cases) {
        SCOPED_TRACE(c.name);
        firmware fw;
        for (auto [s, k] : c.faults) fw.fail_service(s, k, c.status);
        boot_result r = start_image(fw);
        EXPECT_EQ(r.how, ending::halt) << ending_name(r.how);
        EXPECT_EQ(r.console, "");
        EXPECT_EQ(fw.calls_of(service::Exit), 0u);
        EXPECT_TRUE(fw.violations().empty());
    }
}

TEST_F(BootSequence, StaleMapKeyIsRetriedOnce) {
    firmware fw;
    fw.fail_service(service::ExitBootServices, 1, EFI_INVALID_PARAMETER);
    boot_result r = start_image(fw);
    ASSERT_EQ(r.how, ending::kernel) << r.console;
    EXPECT_EQ(fw.calls_of(service::ExitBootServices), 2u);
    EXPECT_TRUE(fw.boot_services_ended());
}

// ---- The sweep: every firmware call of a whole boot fails once ----

struct expectation {
    ending how;
    efi_status status;
    std::string console;
    leftovers kept;
};

// What a boot must end in when the k-th call of service s answers `injected`. With a map of more than 96
// descriptors exit_boot also takes a pool for the address ranges beyond the block's 128 (the fourth pool).
// With `attributes` the firmware offers EFI_MEMORY_ATTRIBUTE_PROTOCOL, whose two calls are the protocol
// members of the boot.
expectation expected_for(service s, unsigned k, efi_status injected, bool extension, bool attributes) {
    const leftovers none{};
    const leftovers block_and_line{1, 1, 0, 0, 0, 0};
    const leftovers with_buffer{1, 1, 1, 0, 0, 0};
    leftovers all_for_kernel{1, 1, 1, 1, 0, 0};
    all_for_kernel.extensions = extension ? 1 : 0;  // allocated, kept (and chained only when needed)
    const std::string slot_failed = msg_decompress + msg_entry_failed;
    const std::string exit_boot_failed = msg_exit_boot + msg_entry_failed;
    // A size query of the map that does not answer EFI_BUFFER_TOO_SMALL becomes EFI_LOAD_ERROR.
    const efi_status query = EFI_LOAD_ERROR;

    switch (s) {
        case service::HandleProtocol:
            return {ending::exit, injected, msg_loaded_image, none};
        case service::AllocatePages:
            if (k == 1) return {ending::exit, injected, "", none};               // the block
            return {ending::exit, injected, slot_failed, block_and_line};        // the kernel buffer
        case service::AllocatePool:
            if (k == 1) return {ending::exit, EFI_OUT_OF_RESOURCES, "", none};  // the command line
            if (k == 2) return {ending::exit, injected, msg_parse_options + msg_entry_failed, block_and_line};
            if (k == 3) return {ending::exit, injected, slot_failed, block_and_line};  // map of the slot search
            // The sizing map, the extension, the installed map: a failed exit_boot gives back what it took.
            return {ending::exit, injected, exit_boot_failed, with_buffer};
        case service::GetMemoryMap:
            if (k == 1) return {ending::exit, query, slot_failed, block_and_line};
            if (k == 2) return {ending::exit, injected, slot_failed, block_and_line};
            if (k == 3 || k == 5) return {ending::exit, query, exit_boot_failed, with_buffer};
            return {ending::exit, injected, exit_boot_failed, with_buffer};
        case service::FreePool: {
            // The firmware keeps the pool it refused to free; the boot goes on. The first is the option
            // scan's copy of the (empty) command line, one byte like the line itself.
            leftovers kept = all_for_kernel;
            if (k == 1)
                kept.command_lines = 2;
            else
                kept.private_pools = 1;
            return {ending::kernel, EFI_SUCCESS, "", kept};
        }
        case service::InstallConfigurationTable:
            return {ending::exit, injected, exit_boot_failed, with_buffer};
        case service::ProtocolMember:
            // The kernel-code attributes refused: read-only first, then the no-execute clear.
            if (attributes && k == 1) return {ending::exit, injected, warn_read_only + slot_failed, with_buffer};
            if (attributes && k == 2) return {ending::exit, injected, warn_executable + slot_failed, with_buffer};
            return {ending::kernel, EFI_SUCCESS, "", all_for_kernel};
        case service::LocateDevicePath: {
            // The initrd's LOAD_FILE2 provider: any answer but EFI_NOT_FOUND ends the boot; the step prints it.
            char line[64];
            snprintf(line, sizeof line, "EFI stub: ERROR: Failed to load initrd: 0x%lx\r\n",
                     static_cast<unsigned long>(efi_status_code(injected)));
            return {ending::exit, injected, line + msg_entry_failed, with_buffer};
        }
        case service::ExitBootServices:
            if (injected == EFI_INVALID_PARAMETER) return {ending::kernel, EFI_SUCCESS, "", all_for_kernel};
            return {ending::halt, EFI_SUCCESS, "", all_for_kernel};
        case service::GetVariable:
            // "SecureBoot" unreadable: reported, state unknown, the boot goes on. The later read (the size of
            // "RandomSeed") has no result the stub acts on without the variable.
            if (k == 1) return {ending::kernel, EFI_SUCCESS, msg_secure_boot_unknown, all_for_kernel};
            return {ending::kernel, EFI_SUCCESS, "", all_for_kernel};
        // The memory-attribute, RNG, TCG2 and confidential-computing protocols: their absence is no failure.
        case service::LocateProtocol:
        case service::OutputString:    // printing has no result the stub acts on
        default:
            return {ending::kernel, EFI_SUCCESS, "", all_for_kernel};
    }
}

// The same when the image has load options and the firmware a TPM: the load options are measured first (the
// TCG2 lookup, the event record's pool, HashLogExtendEvent, the record freed), and no failure of that stops
// the boot; everything after it comes one pool, one free and one protocol member later.
expectation expected_when_measured(service s, unsigned k, efi_status injected, bool extension) {
    char hex[9];
    snprintf(hex, sizeof hex, "%x", efi_status_code(injected));
    const std::string warning = std::string("EFI stub: WARNING: Failed to measure data for event 1: 0x") + hex + "\r\n";
    switch (s) {
        case service::AllocatePool:
        case service::ProtocolMember:
            if (k == 1) {  // the record's pool, or HashLogExtendEvent
                expectation m = expected_for(service::LocateProtocol, 1, injected, extension, false);
                m.console = warning;
                return m;
            }
            return expected_for(s, k - 1, injected, extension, false);
        case service::FreePool:
            if (k == 1) {
                // The event record stays with the firmware that refused to free it.
                expectation m = expected_for(service::LocateProtocol, 1, injected, extension, false);
                m.kept.other = 1;
                return m;
            }
            return expected_for(s, k - 1, injected, extension, false);
        default:
            return expected_for(s, k, injected, extension, false);
    }
}

// Counts the firmware calls of a whole boot, then boots once per call with that call failing.
unsigned sweep_every_call(const std::function<void(firmware&)>& prepare, bool extension,
                          bool attributes = false, bool measured = false) {
    std::vector<fake::call_record> baseline;
    {
        firmware fw;
        prepare(fw);
        boot_result r = start_image(fw);
        EXPECT_EQ(r.how, ending::kernel) << r.console;
        baseline = fw.calls();
    }
    for (efi_status injected : {EFI_DEVICE_ERROR, EFI_INVALID_PARAMETER}) {
        unsigned ordinal[static_cast<unsigned>(service::count)] = {};
        for (unsigned n = 1; n <= baseline.size(); ++n) {
            const service s = baseline[n - 1].what;
            const unsigned k = ++ordinal[static_cast<unsigned>(s)];
            SCOPED_TRACE(::testing::Message() << "call " << n << ": " << baseline[n - 1].name << " #" << k
                                              << " answers 0x" << std::hex << efi_status_code(injected));
            const expectation want = measured ? expected_when_measured(s, k, injected, extension)
                                              : expected_for(s, k, injected, extension, attributes);

            firmware fw;
            prepare(fw);
            fw.fail_call(n, injected);
            boot_result r = start_image(fw);

            EXPECT_EQ(r.how, want.how) << ending_name(r.how) << "\n" << r.console;
            if (r.how == ending::exit) {
                EXPECT_EQ(efi_status_code(r.status), efi_status_code(want.status));
            }
            EXPECT_EQ(r.console, want.console);
            EXPECT_EQ(what_stays(fw), want.kept);
            EXPECT_EQ(fw.bad_frees(), 0u);
            EXPECT_TRUE(fw.violations().empty());
            if (r.how == ending::kernel) {
                EXPECT_EQ(r.buffer, 0x1000000u);
                EXPECT_EQ(r.entry, r.buffer + test::entry_kernel_entry_offset);
                EXPECT_EQ(r.block, boot_parameter_block_ptr);
                EXPECT_NE(fw.config_table(memory_map_table_guid), nullptr);
            } else if (r.how == ending::exit) {
                // Nothing half-installed stays behind for a kernel that never comes.
                EXPECT_EQ(fw.config_table(memory_map_table_guid), nullptr);
            }
        }
    }
    return static_cast<unsigned>(baseline.size());
}

TEST_F(BootSequence, EveryFirmwareCallFailingOnce) {
    const unsigned calls = sweep_every_call([](firmware&) {}, false);
    EXPECT_GT(calls, 10u);
    printf("[ sweep    ] %u firmware calls in a whole boot, each failed in turn with two statuses\n", calls);
}

// The same on a firmware that offers EFI_MEMORY_ATTRIBUTE_PROTOCOL (OVMF here does not).
TEST_F(BootSequence, EveryFirmwareCallFailingOnceWithMemoryAttributes) {
    fake::memory_attribute attributes;
    const unsigned calls = sweep_every_call([&](firmware& fw) { attributes.install(fw); }, false, true);
    EXPECT_GT(calls, 10u);
}

// The same with load options (one empty text, so the line and the scan's copy stay one byte each) measured
// into a TPM.
TEST_F(BootSequence, EveryFirmwareCallFailingOnceWithMeasuredLoadOptions) {
    fake::tcg2_double tcg2;
    const unsigned calls = sweep_every_call(
        [&](firmware& fw) {
            tcg2.events.clear();
            tcg2.install(fw);
            fw.set_load_options(u"");
        },
        false, false, true);
    EXPECT_GT(calls, 10u);
    EXPECT_FALSE(tcg2.events.empty());
}

// The same with a firmware map of more than 96 descriptors, so that exit_boot also takes the extension.
TEST_F(BootSequence, EveryFirmwareCallFailingOnceWithALargeMap) {
    const unsigned calls = sweep_every_call(
        [](firmware& fw) {
            std::vector<fake::region> map = fw.memory_map();
            std::vector<fake::region> big;
            for (const auto& r : map)
                if (r.start < 0x1e000000) big.push_back(r);
            // 100 single pages of alternating kinds that never merge, where the firmware keeps its own data.
            for (unsigned i = 0; i < 100; ++i)
                big.push_back({i % 2 ? uint32_t(EfiRuntimeServicesData) : uint32_t(EfiBootServicesData),
                               0x1e000000 + i * 0x1000ull, 1, 0xf});
            for (const auto& r : map)
                if (r.start >= 0x1e000000 + 100 * 0x1000) big.push_back(r);
            fw.set_memory_map(big);
        },
        true);
    EXPECT_GT(calls, 10u);
    printf("[ sweep    ] %u firmware calls in a whole boot with a large map, each failed in turn\n", calls);
}


// The display step: graphics output described to the kernel, in the mode the request names.
struct graphics_firmware {
    std::vector<fake::graphics_mode> modes{{640, 480, PixelBlueGreenRedReserved8BitPerColor},
                                           {1024, 768, PixelRedGreenBlueReserved8BitPerColor}};
    fake::graphics_output gop{modes, 0, 0xc0000000};
    // The firmware with the instance on the console's handle, started with a "video=efifb:mode=1" line.
    void install(firmware& fw) {
        fw.set_load_options(fake::utf16("console=ttyS0 video=efifb:mode=1"));
        efi_handle h = fw.new_handle();
        fw.install_protocol(h, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, &gop.protocol);
        fw.install_protocol(h, console_output_marker_guid, nullptr);
    }
};

TEST_F(BootSequence, DisplayIsDescribedFromGraphicsOutput) {
    firmware fw;
    graphics_firmware graphics;
    graphics.install(fw);
    boot_result r = start_image(fw);
    ASSERT_EQ(r.how, ending::kernel) << r.console;
    EXPECT_EQ(graphics.gop.set_calls, std::vector<uint32_t>{1});
    const display_info_block& d = r.block->display;
    EXPECT_EQ(d.display_type, 0x70);
    EXPECT_EQ(d.framebuffer_width, 1024);
    EXPECT_EQ(d.framebuffer_height, 768);
    EXPECT_EQ(d.framebuffer_base, 0xc0000000u);
    EXPECT_EQ(d.framebuffer_stride, 4096);
    const uint8_t red_first[8] = {8, 0, 8, 8, 8, 16, 8, 24};
    EXPECT_EQ(memcmp(d.color_layout, red_first, 8), 0);
    EXPECT_TRUE(fw.live_pools().size() == 2) << what_stays(fw);  // the command line and the map record
}

// The steps of the main sequence run in their fixed order, each after the one before: found from the first
// firmware call that only that step makes, on a firmware that offers every step something to do.
TEST_F(BootSequence, StepsRunInTheirFixedOrder) {
    firmware fw;
    fake::memory_attribute attributes;
    attributes.install(fw);
    fw.put_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, 0x6, {0});
    fake::rng_protocol rng;
    rng.install(fw);
    // A TPM that measures the load options and offers an (empty) event log.
    fake::tcg2_double tpm;
    std::vector<uint8_t> log = fake::tcg_log::spec_id_header({fake::tcg_log::sha256});
    tpm.event_log.format[1] = {EFI_SUCCESS, uintptr_t(log.data()), 0};  // format 2, no event after the header
    tpm.install(fw);
    // Graphics output, set to the mode that the load options ask for.
    graphics_firmware graphics;
    graphics.install(fw);
    fake::pci_device vga(0x1234, 0x1111, 0x0300, {0, 0, 1, 0});
    vga.install(fw);
    std::vector<uint8_t> rom(0x200, 0x11);
    vga.set_rom(rom);

    boot_result r = start_image(fw);
    ASSERT_EQ(r.how, ending::kernel) << r.console;
    std::vector<std::string> names;
    for (const auto& c : fw.calls()) names.push_back(c.name);
    auto first = [&](const std::string& name) {
        auto at = std::find(names.begin(), names.end(), name);
        EXPECT_NE(at, names.end()) << name << " never called";
        return at - names.begin();
    };
    // The slot search of the kernel buffer fetches the boot's first memory map.
    const std::vector<std::pair<std::string, std::ptrdiff_t>> steps = {
        {"HandleProtocol (loaded image)", first("HandleProtocol")},
        {"GetMemoryMap (kernel buffer slot)", first("GetMemoryMap")},
        {"MemoryAttribute.Set (kernel code)", first("MemoryAttribute.Set")},
        {"LocateDevicePath (initrd)", first("LocateDevicePath")},
        {"GetVariable (secure boot)", first("GetVariable")},
        {"RNG.GetRNG (seed table)", first("RNG.GetRNG")},
        {"TCG2.GetEventLog (TPM log table)", first("TCG2.GetEventLog")},
        {"GOP.SetMode (display)", first("GOP.SetMode")},
        {"PciIo.Pci.Read (option ROMs)", first("PciIo.Pci.Read")},
        {"ExitBootServices", first("ExitBootServices")},
    };
    for (size_t i = 1; i < steps.size(); ++i)
        EXPECT_LT(steps[i - 1].second, steps[i].second) << steps[i - 1].first << " before " << steps[i].first;
    EXPECT_EQ(r.block->secure_boot_state, secure_boot_disabled);
    EXPECT_NE(fw.config_table(seed_table_guid), nullptr);
    EXPECT_NE(fw.config_table(tpm_log_table_guid), nullptr);
    EXPECT_NE(r.block->header_copy.extra_data_list, 0u);
    EXPECT_EQ(r.block->display.framebuffer_width, 1024);
    graphics_request = {};
}

// Every firmware call of the display step failing in turn: the boot always reaches the kernel, with nothing
// more left allocated than in a boot without failures (but a pool whose release was refused). The step's calls are
// found in the whole boot as the sequence the step makes when it runs alone on the same firmware.
TEST_F(BootSequence, DisplayStepFailuresNeverEndTheBoot) {
    std::vector<std::string> step;
    {
        firmware fw;
        graphics_firmware graphics;
        graphics.install(fw);
        stub_system_table = fw.system_table();
        graphics_request = {graphics_request_mode, 1, 0, 0, 0};  // as the option scan leaves it
        display_info_block display;
        describe_display(&display);
        for (const auto& c : fw.calls()) step.push_back(c.name);
    }
    std::vector<std::string> whole;
    leftovers normal;
    {
        firmware fw;
        graphics_firmware graphics;
        graphics.install(fw);
        ASSERT_EQ(start_image(fw).how, ending::kernel);
        normal = what_stays(fw);
        for (const auto& c : fw.calls()) whole.push_back(c.name);
    }
    auto at = std::search(whole.begin(), whole.end(), step.begin(), step.end());
    ASSERT_NE(at, whole.end());
    ASSERT_EQ(std::search(at + 1, whole.end(), step.begin(), step.end()), whole.end()) << "found twice";
    const unsigned first = unsigned(at - whole.begin()) + 1;
    for (unsigned n = first; n < first + step.size(); ++n) {
        SCOPED_TRACE(::testing::Message() << "call " << n << ": " << whole[n - 1]);
        firmware fw;
        graphics_firmware graphics;
        graphics.install(fw);
        fw.fail_call(n, EFI_DEVICE_ERROR);
        boot_result r = start_image(fw);
        EXPECT_EQ(r.how, ending::kernel) << r.console;
        // A pool the firmware refused to free (a mode record or the handle buffer) is its own to keep.
        leftovers kept = normal;
        if (whole[n - 1] == "FreePool") ++kept.other;
        EXPECT_EQ(what_stays(fw), kept);
        EXPECT_EQ(fw.bad_frees(), 0u);
        EXPECT_TRUE(fw.violations().empty());
    }
    graphics_request = {};
}

}  // namespace
}  // namespace tarno

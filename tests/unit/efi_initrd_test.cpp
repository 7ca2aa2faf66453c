// The initrd on the firmware double: the "initrd=" search in the raw load options, the files it names read
// into one growing page block (device-path text road and boot-volume road), and load_initial_ramdisk with
// its LOAD_FILE2 source, the publication as a configuration table and every failure exit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "efi_stub/console/console_log.h"
#include "efi_stub/initrd/initrd_files.h"
#include "efi_stub/initrd/initrd_loader.h"
#include "efi_stub/initrd/initrd_option_search.h"
#include "efi_stub/memory/page_allocation.h"
#include "efi_stub/boot/stub_globals.h"
#include "efi_stub/options/stub_options.h"
#include "tests/fake_firmware/fake_files.h"
#include "tests/fake_firmware/fake_firmware.h"
#include "tests/fake_firmware/fake_measurement.h"

namespace tarno {
namespace {

using fake::firmware;
using fake::service;

// Each UTF-16 unit goes out low byte first, the order in which the firmware keeps its strings. No
// terminating NUL is added, so a test that wants one must have it in the text.
std::vector<uint8_t> utf16_bytes(const std::u16string& text) {
    std::vector<uint8_t> out;
    for (char16_t u : text) {
        out.push_back(uint8_t(u));
        out.push_back(uint8_t(u >> 8));
    }
    return out;
}

// The i * 7 part repeats every 256 bytes and i >> 8 shifts each such run by one, so data copied to
// a wrong offset of 256 shows up. With seed 1 the bytes start 1, 8, 15, and byte 256 is 2 instead
// of 1 again. Different seeds tell the files apart.
std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> v(size);
    for (size_t i = 0; i < size; ++i) v[i] = uint8_t(seed + i * 7 + (i >> 8));
    return v;
}

std::vector<uint8_t> join(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The 32-bit address is used directly as a pointer of the test process, so it has to lie in a
// block that the double still holds. The bytes are copied, which lets the result outlive a later
// release of the pages.
std::vector<uint8_t> bytes_at(uint32_t address, uint32_t size) {
    const auto* p = reinterpret_cast<const uint8_t*>(uintptr_t(address));
    return std::vector<uint8_t>(p, p + size);
}

// ---- The option search ----

std::vector<std::u16string> names_in(const std::u16string& options, const std::u16string& option = u"initrd=") {
    // Repeats the search as the file loader has to: each call starts where the last one stopped,
    // and a result of 0 ends the loop. The text carries no NUL of its own, so an option text at
    // the very end has no unit after it.
    std::vector<uint8_t> text = utf16_bytes(options);
    std::vector<std::u16string> names;
    const uint8_t* at = text.data();
    // Lengths come in two measures here: remaining and the result count UTF-16 units, while the
    // option length is in bytes, 14 for the seven units of "initrd=".
    uint32_t remaining = static_cast<uint32_t>(options.size());
    char16_t name[option_file_name_max_units + 1];
    while (uint32_t consumed = next_option_file_name(at, remaining, option.data(),
                                                     int32_t(2 * option.size()), name)) {
        // A larger result would make the unsigned subtraction below wrap and send the search past
        // the end of the text.
        EXPECT_LE(consumed, remaining);
        names.emplace_back(name);
        // The pointer moves over bytes and consumed counts units, hence the factor of two.
        at += 2 * consumed;
        remaining -= consumed;
    }
    return names;
}

// Runs the search over whole option strings and compares the complete list of names, so an extra,
// missing or reordered match fails as well as a wrong name.
TEST(InitrdOptionSearch, NamesInTheOrderOfTheOccurrences) {
    struct row {
        std::u16string options;
        std::vector<std::u16string> names;
    };
    // The row with an embedded NUL passes its length, 8 + 1 + 8 = 17 units, because a string built
    // from the bare literal would stop at the NUL. An empty list means that there was no match,
    // while a list with one empty name means a match whose name consists of separators alone.
    const std::vector<row> rows = {
        {u"initrd=\\a.img initrd=b.img", {u"a.img", u"b.img"}},
        {u"quiet initrd=", {}},                       // nothing follows the option text
        {u"initrd=x initrd=", {u"x"}},
        {u"noinitrd", {}},
        {u"xinitrd=f", {u"f"}},                       // also inside a longer word
        {u"INITRD=f", {}},                            // case sensitive
        {u"initrd=//boot/f", {u"boot/f"}},            // leading separators skipped, inner ones kept
        {u"initrd=\\/\\", {u""}},                     // only separators: an empty name
        {u"initrd=a b", {u"a"}},
        {u"initrd=a\nb initrd=c", {u"a", u"c"}},
        {std::u16string(u"initrd=a\0initrd=b", 17), {u"a", u"b"}},
        {u"initrd=a\tb\r\"c\" d", {u"a\tb\r\"c\""}},  // tab, CR and quotes are name units
        {u"\"initrd=q\" -- initrd=r", {u"q\"", u"r"}},  // no quoting, no "--" on the raw options
        {u"initrd=a  initrd=b", {u"a", u"b"}},
    };
    for (const row& r : rows) {
        // Narrowed to char just for the failure message, which works because the rows hold ASCII
        // text.
        std::string shown(r.options.begin(), r.options.end());
        EXPECT_EQ(names_in(r.options), r.names) << shown;
    }
}

// A name is cut at 255 units and the units beyond are not swallowed with it. The remaining 45
// units are searched as ordinary option text, and the "initrd=" at their start gives a second name
// of 1 + 37 = 38 units.
TEST(InitrdOptionSearch, ALongNameIsCutAndTheSearchGoesOnInItsRest) {
    const std::u16string rest = u"initrd=g" + std::u16string(37, u'r');  // 45 units
    const std::u16string name = std::u16string(255, u'n') + rest;       // 300 units
    const auto names = names_in(u"initrd=" + name);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], std::u16string(255, u'n'));
    EXPECT_EQ(names[1], u"g" + std::u16string(37, u'r'));
}

// The length argument limits the search even though the buffer goes on: of the nine units in the
// text, eight are offered, and the "b" behind them must not reach the name. The result 8 is seven
// units of option text plus one unit of name.
TEST(InitrdOptionSearch, AnOddLastByteIsNoUnitAndANegativeLengthMatchesNothing) {
    std::vector<uint8_t> text = utf16_bytes(u"initrd=ab");
    char16_t name[256];
    // Only 8 whole units: "initrd=a".
    EXPECT_EQ(next_option_file_name(text.data(), 8, u"initrd=", 14, name), 8u);
    EXPECT_EQ(std::u16string(name), u"a");
    // The option length is signed and in bytes. A negative one gives 0, the same answer as no
    // match, so a caller's loop simply ends.
    EXPECT_EQ(next_option_file_name(text.data(), 9, u"initrd=", -2, name), 0u);
}

// ---- Files named by options, and the whole initrd step ----

// The stub's globals as the boot leaves them before the initrd step, on the given double.
void stub_globals_for(firmware& fw) {
    stub_system_table = fw.system_table();
    stub_loaded_image = fw.loaded_image();
    // Once found, the converter is kept in this global. Without the reset a test would go on using
    // the pointer of an earlier double that has since been destroyed.
    text_to_path_protocol = nullptr;
    // Both flags are set by single tests and are global, so they have to be cleared here to keep
    // the tests independent of their order.
    opt_noinitrd = 0;
    opt_nochunk = 0;
    // High enough for the informational lines to reach the console, since the tests compare those
    // as well as the errors and warnings.
    log_threshold = 7;
}

// Gives each test its own firmware double, with the globals pointed at it before the body runs.
// Volumes, providers and converters are locals of the test body and are therefore destroyed before
// the double they were installed on.
class Initrd : public ::testing::Test {
protected:
    void SetUp() override { stub_globals_for(fw); }
    void options(const std::u16string& text) { fw.set_load_options(text); }

    // Calls the file loader without the publishing step, so the caller gets the pages and must
    // release them before loading again if it counts live blocks. The 14 is the byte length of
    // "initrd=". The default soft limit lies below the hard one, so both tries are open.
    efi_status load_files(uint32_t* address, uint32_t* size, uint32_t soft = 0x7fffffff, uint32_t hard = 0xffffffff) {
        return load_files_from_option(fw.loaded_image(), u"initrd=", 14, soft, hard, address, size);
    }
    // Runs the complete step: choice of the source, loading, and installation of the table. Tests
    // that need particular limits call load_initial_ramdisk themselves.
    efi_status load_initrd(initrd_table_entry** entry) {
        return load_initial_ramdisk(fw.loaded_image(), 0x7fffffff, 0xffffffff, entry);
    }
    // Holds for an end without an initrd, whether by failure or by choice: no pages, no pools,
    // nothing published. Bad frees are counted too, because a block released twice would also
    // leave the live lists empty.
    void expect_nothing_left() {
        EXPECT_TRUE(fw.live_pages().empty()) << fw.live_pages().size() << " page blocks left";
        EXPECT_TRUE(fw.live_pools().empty()) << fw.live_pools().size() << " pools left";
        EXPECT_EQ(fw.config_table(TARNO_EFI_INITRD_MEDIA_GUID), nullptr);
        EXPECT_EQ(fw.bad_frees(), 0u);
    }

    firmware fw;
};

// The 5000 bytes of the first file need two pages, 8192 bytes, which leaves 3192 bytes free. The
// 3000 bytes of the second fit there, so 8000 bytes end up in the same two-page block.
TEST_F(Initrd, FilesAreConcatenatedInOrderIntoOneLoaderDataBlock) {
    fake::volume boot(fw, fw.loaded_image()->DeviceHandle);
    const auto a = pattern(5000, 1), b = pattern(3000, 2);
    boot.add_file(u"a.img", a);
    boot.add_file(u"b.img", b);
    options(u"initrd=\\a.img initrd=b.img");
    uint32_t address = 0, size = 0;
    ASSERT_EQ(load_files(&address, &size), EFI_SUCCESS);
    EXPECT_EQ(size, 8000u);
    EXPECT_EQ(bytes_at(address, size), join({a, b}));
    ASSERT_EQ(fw.live_pages().size(), 1u);
    EXPECT_EQ(fw.live_pages()[0].address, address);
    EXPECT_EQ(fw.live_pages()[0].pages, 2u);
    EXPECT_EQ(fw.live_pages()[0].type, uint32_t(EfiLoaderData));
    // The first name has lost its leading backslash already in the option search, so both files
    // are opened relative to the volume root.
    EXPECT_EQ(boot.opened_names(), (std::vector<std::u16string>{u"a.img", u"b.img"}));
    EXPECT_EQ(fw.calls_of(service::LocateProtocol), 2u) << "no converter: each file looks for it again";
    EXPECT_EQ(boot.open_count(), 0u) << "every file and volume root closed";
    EXPECT_TRUE(fw.live_pools().empty());
}

// The option search keeps an inner '/' as it stands and drops the leading ones. The change to a
// backslash happens later, on the way to opening the file, and the name that the volume records
// shows the result.
TEST_F(Initrd, SeparatorsInANameBecomeBackslashes) {
    fake::volume boot(fw, fw.loaded_image()->DeviceHandle);
    boot.add_file(u"boot\\f", pattern(10, 3));
    options(u"initrd=//boot/f");
    uint32_t address = 0, size = 0;
    ASSERT_EQ(load_files(&address, &size), EFI_SUCCESS);
    EXPECT_EQ(boot.opened_names(), (std::vector<std::u16string>{u"boot\\f"}));
    EXPECT_EQ(size, 10u);
}

// Covers both cases of growth. 100 + 200 = 300 bytes stay in one page. With the third file the
// total is 4300, more than 4096, so a two-page block is needed and the 300 bytes loaded so far
// have to move into it.
TEST_F(Initrd, SmallFilesShareTheLastPageAndALargerTotalMovesThemAll) {
    fake::volume boot(fw, fw.loaded_image()->DeviceHandle);
    const auto a = pattern(100, 4), b = pattern(200, 5), c = pattern(4000, 6);
    boot.add_file(u"a", a);
    boot.add_file(u"b", b);
    boot.add_file(u"c", c);
    options(u"initrd=a initrd=b");
    uint32_t address = 0, size = 0;
    ASSERT_EQ(load_files(&address, &size), EFI_SUCCESS);
    EXPECT_EQ(fw.pages_allocated(), 1u) << "the second file fits in the first one's page";
    // Gives the block back so that the live list below holds the second load alone.
    release_allocated_pages(size, address);

    options(u"initrd=a initrd=b initrd=c");
    // The counter runs on over the life of the double, so the second load is measured as a
    // difference. It counts allocations and not pages: one page and then two pages make 2, not 3.
    const unsigned before = fw.pages_allocated();
    ASSERT_EQ(load_files(&address, &size), EFI_SUCCESS);
    EXPECT_EQ(fw.pages_allocated() - before, 2u) << "one page, then a two-page block";
    ASSERT_EQ(fw.live_pages().size(), 1u) << "the one-page block was given back";
    EXPECT_EQ(fw.live_pages()[0].pages, 2u);
    EXPECT_EQ(size, 4300u);
    EXPECT_EQ(bytes_at(address, size), join({a, b, c}));
    EXPECT_EQ(fw.bad_frees(), 0u);
}

// Separates two cases that end alike: a file that exists but is empty, which is opened and not
// read, and an option that names nothing, for which no volume is opened at all. Neither prints a
// message, since a boot without an initrd is normal.
TEST_F(Initrd, EmptyFilesAndNoOccurrenceGiveNotReady) {
    fake::volume boot(fw, fw.loaded_image()->DeviceHandle);
    boot.add_file(u"e1", {});
    boot.add_file(u"e2", {});
    // Without a terminating NUL: a NUL after the last "initrd=" would be a unit after it (an empty name).
    for (const std::u16string text : {u"initrd=e1 initrd=e2", u"quiet noinitrd initrd=", u""}) {
        fw.set_load_options(text, false);
        // Starting at 1 proves that both outputs are written as 0 for EFI_NOT_READY. The other
        // failures leave them as they were.
        uint32_t address = 1, size = 1;
        EXPECT_EQ(load_files(&address, &size), EFI_NOT_READY);
        EXPECT_EQ(address, 0u);
        EXPECT_EQ(size, 0u);
    }
    // An empty name names no file: "initrd=" before the options' NUL, or only separators.
    for (const std::u16string text : {u"quiet initrd=", u"initrd=\\/ initrd="}) {
        options(text);  // with the NUL that firmware passes
        uint32_t address = 1, size = 1;
        EXPECT_EQ(load_files(&address, &size), EFI_NOT_READY);
        EXPECT_EQ(address, 0u);
    }
    EXPECT_EQ(boot.volumes_opened(), 2u) << "only for the two empty files";
    EXPECT_EQ(fw.console_text(), "");
    EXPECT_EQ(fw.pages_allocated(), 0u);
    EXPECT_EQ(boot.read_requests().size(), 0u) << "an empty file is not read";
    EXPECT_EQ(boot.open_count(), 0u);
}

// Options that are a whole EFI_LOAD_OPTION are searched in its OptionalData only: a file named in the
// description is not opened.
TEST_F(Initrd, ADescriptorIsSearchedInItsOptionalDataOnly) {
    fake::volume boot(fw, fw.loaded_image()->DeviceHandle);
    boot.add_file(u"a", pattern(40, 31));
    boot.add_file(u"d", pattern(50, 32));
    // The device path list has to end with its end node, and its byte length goes into the header
    // built next.
    const std::vector<uint8_t> path_list = join({fake::file_path_node(u"\\EFI\\tarno.efi"), fake::end_node()});
    // The fixed header of an EFI_LOAD_OPTION: four bytes of attributes, here the active bit, then
    // the length of the path list in two bytes, low byte first. A wrong length would move the
    // place where the optional data begins.
    std::vector<uint8_t> option = {0x01, 0, 0, 0, uint8_t(path_list.size()), uint8_t(path_list.size() >> 8)};
    // The nine units are the eight of "initrd=d" and the NUL that ends the description. Without
    // that NUL the path list could not be found behind it, and the bytes would no longer be a
    // well-formed descriptor.
    option = join({option, utf16_bytes(std::u16string(u"initrd=d", 9)), path_list, utf16_bytes(u"initrd=a")});
    fw.set_load_options_bytes(option);
    uint32_t address = 0, size = 0;
    ASSERT_EQ(load_files(&address, &size), EFI_SUCCESS);
    EXPECT_EQ(boot.opened_names(), (std::vector<std::u16string>{u"a"}));
    EXPECT_EQ(size, 40u);
    EXPECT_EQ(bytes_at(address, size), pattern(40, 31));
}

TEST_F(Initrd, NullOutParametersAreRefusedBeforeAnything) {
    options(u"initrd=a");
    uint32_t v = 0;
    // Comparing the call counter shows that the check comes before the first firmware call, so a
    // refusal has nothing to undo.
    const unsigned calls = fw.call_count();
    EXPECT_EQ(load_files_from_option(fw.loaded_image(), u"initrd=", 14, 0x7fffffff, 0xffffffff, nullptr, &v),
              EFI_INVALID_PARAMETER);
    EXPECT_EQ(load_files_from_option(fw.loaded_image(), u"initrd=", 14, 0x7fffffff, 0xffffffff, &v, nullptr),
              EFI_INVALID_PARAMETER);
    EXPECT_EQ(fw.call_count(), calls);
}

// The file of 0x280000 bytes is 2.5 times the chunk size of 0x100000, which gives two full
// requests and a last one of 0x80000. The second half repeats the load with chunking switched off.
TEST_F(Initrd, ReadsComeInChunksUnlessNochunk) {
    fake::volume boot(fw, fw.loaded_image()->DeviceHandle);
    const auto big = pattern(0x280000, 7);
    boot.add_file(u"big", big);
    options(u"initrd=big");
    uint32_t address = 0, size = 0;
    ASSERT_EQ(load_files(&address, &size), EFI_SUCCESS);
    EXPECT_EQ(boot.read_requests(), (std::vector<uint32_t>{0x100000, 0x100000, 0x80000}));
    EXPECT_EQ(bytes_at(address, size), big);
    release_allocated_pages(size, address);

    opt_nochunk = 1;
    // The volume's list of requests keeps growing, so its present length marks where the second
    // load begins.
    const size_t before = boot.read_requests().size();
    // After a short read of 0x30000 bytes the next request must be for 0x280000 - 0x30000 =
    // 0x250000 bytes. The loader has to go by the count it got, not by the count it asked for.
    boot.read_limit = 0x30000;  // a firmware that hands out less than asked: the rest is asked for again
    ASSERT_EQ(load_files(&address, &size), EFI_SUCCESS);
    const std::vector<uint32_t> asked(boot.read_requests().begin() + before, boot.read_requests().end());
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked[0], 0x280000u) << "one request for the whole file";
    EXPECT_EQ(asked[1], 0x250000u) << "then the rest in one";
    EXPECT_EQ(bytes_at(address, size), big);
}

// A Read that claims more bytes than it was asked for (here: the whole file from a one-chunk request, which
// would leave nothing more to read) fails like a refused one, and nothing stays allocated.
TEST_F(Initrd, ReadClaimingMoreThanAskedFails) {
    fake::volume boot(fw, fw.loaded_image()->DeviceHandle);
    boot.add_file(u"big", pattern(0x180000, 9));
    boot.next_read_claims = 0x180000;
    options(u"initrd=big");
    uint32_t address = 7, size = 7;
    EXPECT_EQ(load_files(&address, &size), EFI_LOAD_ERROR);
    EXPECT_EQ(boot.read_requests(), (std::vector<uint32_t>{0x100000}));
    EXPECT_EQ(address, 7u);
    EXPECT_EQ(fw.console_text(), "EFI stub: ERROR: Failed to read file\r\n");
    EXPECT_TRUE(fw.live_pages().empty());
    EXPECT_EQ(boot.open_count(), 0u);
}

// Walks through the two-limit rule in four loads: room below the soft limit, a first try refused
// for lack of memory, a first try refused for another reason, and a soft limit that is not below
// the hard one.
TEST_F(Initrd, SoftLimitFirstAndOnlyOutOfResourcesFallsBackToTheHardLimit) {
    fake::volume boot(fw, fw.loaded_image()->DeviceHandle);
    boot.add_file(u"f", pattern(100, 8));
    options(u"initrd=f");
    uint32_t address = 0, size = 0;
    ASSERT_EQ(load_files(&address, &size, 0x1000000, 0x1fffffff), EFI_SUCCESS);
    EXPECT_LT(address, 0x1000000u) << "below the soft limit while it has room";
    release_allocated_pages(size, address);

    // Faults are placed by the running number of the call since the double was made, so "the next
    // one" is the count so far plus one. Just this try fails, and the one with the hard limit gets
    // through.
    fw.fail_service(service::AllocatePages, fw.calls_of(service::AllocatePages) + 1, EFI_OUT_OF_RESOURCES);
    ASSERT_EQ(load_files(&address, &size, 0x1000000, 0x1fffffff), EFI_SUCCESS);
    EXPECT_GE(address, 0x1000000u) << "the second try goes up to the hard limit";
    release_allocated_pages(size, address);

    // Removes the earlier fault before a new one is set, so that each part of the test has one
    // known failure.
    fw.clear_faults();
    const unsigned calls = fw.calls_of(service::AllocatePages);
    fw.fail_service(service::AllocatePages, calls + 1, EFI_NOT_FOUND);
    EXPECT_EQ(load_files(&address, &size, 0x1000000, 0x1fffffff), EFI_NOT_FOUND);
    EXPECT_EQ(fw.calls_of(service::AllocatePages), calls + 1) << "no second try after another status";
    EXPECT_NE(fw.console_text().find("EFI stub: ERROR: Failed to allocate memory for files\r\n"), std::string::npos);

    fw.clear_faults();
    const unsigned before = fw.calls_of(service::AllocatePages);
    // The limits are swapped. A try below 0x1fffffff could hand out memory above the hard limit of
    // 0x1000000, so a single call with the hard limit has to do.
    ASSERT_EQ(load_files(&address, &size, 0x1fffffff, 0x1000000), EFI_SUCCESS);
    EXPECT_EQ(fw.calls_of(service::AllocatePages), before + 1);
    EXPECT_LT(address, 0x1000000u) << "soft not below hard: the hard limit directly";
}

TEST_F(Initrd, TextRoadFindsTheFileOnTheVolumeItsPathLeadsTo) {
    fake::volume boot(fw, fw.loaded_image()->DeviceHandle);
    const auto hw = fake::device_path_node(1, 1, {0x02, 0x1f});
    fake::volume disk(fw);
    fw.set_device_path(disk.handle(), join({hw, fake::end_node()}));
    disk.add_file(u"EFI\\x.img", pattern(700, 9));
    boot.add_file(u"y.img", pattern(300, 10));
    fake::text_to_path converter(fw);
    converter.convert = [&](const std::u16string& text) -> std::optional<std::vector<uint8_t>> {
        if (text == u"Pci(0x1f,0x2)/\\EFI\\x.img")
            return join({hw, fake::file_path_node(u"\\EFI\\x.img"), fake::end_node()});
        return join({fake::file_path_node(text), fake::end_node()});  // a bare path: no volume claims it
    };
    options(u"initrd=Pci(0x1f,0x2)/\\EFI\\x.img initrd=y.img");
    uint32_t address = 0, size = 0;
    ASSERT_EQ(load_files(&address, &size), EFI_SUCCESS);
    EXPECT_EQ(size, 1000u);
    EXPECT_EQ(bytes_at(address, size), join({pattern(700, 9), pattern(300, 10)}));
    EXPECT_EQ(disk.opened_names(), (std::vector<std::u16string>{u"\\EFI\\x.img"}));
    EXPECT_EQ(boot.opened_names(), (std::vector<std::u16string>{u"y.img"}));
    EXPECT_EQ(converter.texts.size(), 2u);
    EXPECT_EQ(fw.calls_of(service::LocateProtocol), 1u) << "the converter is located once and kept";
    EXPECT_TRUE(fw.live_pools().empty()) << "every converted path was freed";
    EXPECT_EQ(disk.open_count() + boot.open_count(), 0u);
}

// The path leads to the disk, but the node after it is not a file path, so there is no name to
// open. This does not fall back to the boot volume: the whole step fails. The first file is
// already in memory by then, which makes the final check cover its release.
TEST_F(Initrd, TextRoadWithAnotherNodeAfterTheVolumeWarnsAndEndsTheBoot) {
    const auto hw = fake::device_path_node(1, 1, {0x02, 0x1f});
    fake::volume disk(fw);
    fw.set_device_path(disk.handle(), join({hw, fake::end_node()}));
    fake::volume boot(fw, fw.loaded_image()->DeviceHandle);
    boot.add_file(u"first", pattern(50, 11));
    fake::text_to_path converter(fw);
    converter.convert = [&](const std::u16string& text) -> std::optional<std::vector<uint8_t>> {
        if (text == u"first") return std::nullopt;  // not converted: the boot volume
        return join({hw, fake::device_path_node(3, 0x12, {1, 2, 3, 4}), fake::end_node()});
    };
    options(u"initrd=first initrd=Sata(0,0,0)");
    initrd_table_entry* entry = nullptr;
    EXPECT_EQ(load_initrd(&entry), EFI_LOAD_ERROR);
    EXPECT_EQ(entry, nullptr);
    // The warning prints type and subtype in hexadecimal without a prefix, so 0x12 appears as 12.
    // The error line shows EFI_LOAD_ERROR as a 32-bit code, the error bit plus 1.
    EXPECT_EQ(fw.console_text(),
              "EFI stub: WARNING: Unexpected device path node type: (3, 12)\r\n"
              "EFI stub: ERROR: Failed to load initrd: 0x80000001\r\n");
    expect_nothing_left();
}

// When the disk refuses OpenVolume, "unsupported" and "not found" mean that the file may still be
// on the boot volume, so the load goes on there. A device error is a real fault and is returned as
// it is. The message is printed in all three cases.
TEST_F(Initrd, TextRoadOpenVolumeRefusalFallsBackOnlyForUnsupportedAndNotFound) {
    const auto hw = fake::device_path_node(1, 1, {0x02, 0x1f});
    fake::volume disk(fw);
    fw.set_device_path(disk.handle(), join({hw, fake::end_node()}));
    fake::volume boot(fw, fw.loaded_image()->DeviceHandle);
    boot.add_file(u"k\\f", pattern(20, 12));
    fake::text_to_path converter(fw);
    converter.convert = [&](const std::u16string&) -> std::optional<std::vector<uint8_t>> {
        return join({hw, fake::file_path_node(u"\\k\\f"), fake::end_node()});
    };
    options(u"initrd=anything");
    for (efi_status refusal : {EFI_UNSUPPORTED, EFI_NOT_FOUND, EFI_DEVICE_ERROR}) {
        // Each pass compares the console from its start, so the text of the previous pass has to
        // go.
        fw.clear_console();
        fw.clear_faults();
        // The conversion is the first protocol member called, the disk's OpenVolume the second.
        fw.fail_service(service::ProtocolMember, fw.calls_of(service::ProtocolMember) + 2, refusal);
        uint32_t address = 0, size = 0;
        const efi_status status = load_files(&address, &size);
        // The expected line has 40 characters and the cut is at 48, so further text behind the
        // message would also break the comparison. The fallback itself therefore prints nothing.
        EXPECT_EQ(fw.console_text().substr(0, 48), "EFI stub: ERROR: Failed to open volume\r\n");
        if (refusal == EFI_DEVICE_ERROR) {
            EXPECT_EQ(status, EFI_DEVICE_ERROR);
        } else {
            ASSERT_EQ(status, EFI_SUCCESS) << efi_status_code(refusal);
            EXPECT_EQ(boot.opened_names().back(), u"\\k\\f") << "the boot volume gets the node's path text";
            release_allocated_pages(size, address);
        }
    }
    EXPECT_TRUE(fw.live_pages().empty());
    EXPECT_TRUE(fw.live_pools().empty());
}

// No volume is installed on the image's own device here. The first file comes from the disk, and
// the second finds no file system to open. The 5000 bytes already loaded are given back rather
// than published as half an initrd, and the boot continues without one.
TEST_F(Initrd, NoFileSystemOnTheImageDeviceReleasesWhatWasLoadedAndTheBootGoesOn) {
    const auto hw = fake::device_path_node(1, 1, {0x02, 0x1f});
    fake::volume disk(fw);
    fw.set_device_path(disk.handle(), join({hw, fake::end_node()}));
    disk.add_file(u"a", pattern(5000, 13));
    fake::text_to_path converter(fw);
    converter.convert = [&](const std::u16string& text) -> std::optional<std::vector<uint8_t>> {
        if (text == u"disk") return join({hw, fake::file_path_node(u"\\a"), fake::end_node()});
        return std::nullopt;
    };
    options(u"initrd=disk initrd=b");
    initrd_table_entry* entry = nullptr;
    EXPECT_EQ(load_initrd(&entry), EFI_SUCCESS) << "EFI_UNSUPPORTED from HandleProtocol: no initrd";
    EXPECT_EQ(entry, nullptr);
    EXPECT_EQ(fw.console_text(), "EFI stub: ERROR: Failed to handle fs_proto\r\n");
    EXPECT_EQ(fw.pages_allocated(), 1u);
    expect_nothing_left();
}

// Takes the file loader through its failure exits, mostly at the second file, when the 6000 bytes
// of the first are already held. Of the two size rows, 0x100000010 would look like 16 bytes if cut
// to 32 bits, and 6000 + 0xfffff000 would wrap round to 1904. Both must be refused before memory
// is asked for.
TEST(InitrdFiles, FailuresPrintTheirMessageAndReleaseEverything) {
    struct row {
        const char* what;
        std::function<void(firmware&, fake::volume&)> arrange;
        efi_status status;
        // The complete console text, not a part of it, so each failure may print just this one
        // message.
        std::string message;
    };
    // Protocol members called for "initrd=a initrd=b" on the boot volume: a: OpenVolume 1, Open 2,
    // GetInfo 3, Read 4 (and 5 with reads of 0x1000), Close, Close; then the same for b.
    const std::vector<row> rows = {
        {"Open of a missing file", [](firmware&, fake::volume&) {}, EFI_NOT_FOUND,
         "EFI stub: ERROR: Failed to open file: dir\\missing\r\n"},
        {"GetInfo refused",
         [](firmware& fw, fake::volume&) { fw.fail_service(service::ProtocolMember, 9, EFI_DEVICE_ERROR); },
         EFI_DEVICE_ERROR, "EFI stub: ERROR: Failed to get file info\r\n"},
        {"Read refused",
         [](firmware& fw, fake::volume& v) {
             // With this limit the 6000 bytes of the first file take two reads, 4096 and 1904
             // bytes. That moves the second file's read from member call 10 to 11.
             v.read_limit = 0x1000;
             fw.fail_service(service::ProtocolMember, 11, EFI_DEVICE_ERROR);  // b's read, after a's two
         },
         EFI_DEVICE_ERROR, "EFI stub: ERROR: Failed to read file\r\n"},
        {"Read that brings nothing", [](firmware&, fake::volume& v) { v.reads_bring_nothing = true; },
         EFI_LOAD_ERROR, "EFI stub: ERROR: Failed to read file\r\n"},
        {"a size beyond 32 bits",
         [](firmware&, fake::volume& v) { v.set_reported_size(u"b", 0x100000010ull); }, EFI_OUT_OF_RESOURCES,
         "EFI stub: ERROR: Initrd files too large: 6000 bytes so far\r\n"},
        {"a total beyond 32 bits",
         [](firmware&, fake::volume& v) { v.set_reported_size(u"b", 0xfffff000u); }, EFI_OUT_OF_RESOURCES,
         "EFI stub: ERROR: Initrd files too large: 6000 bytes so far\r\n"},
        {"OpenVolume of the boot volume refused",
         [](firmware& fw, fake::volume&) { fw.fail_service(service::ProtocolMember, 1, EFI_NO_MEDIA); },
         EFI_NO_MEDIA, "EFI stub: ERROR: Failed to open volume\r\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // A new double for each row starts the call numbers at zero, which the fixed numbers in
        // the table depend on.
        firmware local;
        stub_globals_for(local);
        fake::volume boot(local, local.loaded_image()->DeviceHandle);
        boot.add_file(u"a", pattern(6000, 14));
        boot.add_file(u"b", pattern(3000, 15));
        // The options are chosen by the row's description, so changing the wording of one of these
        // two rows also changes what it loads.
        local.set_load_options(std::string(r.what) == "Open of a missing file" ? u"initrd=a initrd=dir/missing"
                               : std::string(r.what) == "OpenVolume of the boot volume refused" ? u"initrd=a"
                                                                                                : u"initrd=a initrd=b");
        r.arrange(local, boot);
        // Neither 0 nor a likely result, so a write to the outputs on the way to a failure is
        // noticed.
        uint32_t address = 7, size = 7;
        EXPECT_EQ(load_files_from_option(local.loaded_image(), u"initrd=", 14, 0x7fffffff, 0xffffffff, &address,
                                         &size),
                  r.status);
        EXPECT_EQ(address, 7u) << "out-parameters untouched on failure";
        EXPECT_EQ(size, 7u);
        EXPECT_EQ(local.console_text(), r.message);
        EXPECT_TRUE(local.live_pages().empty());
        EXPECT_TRUE(local.live_pools().empty());
        EXPECT_EQ(local.bad_frees(), 0u);
        EXPECT_EQ(boot.open_count(), 0u) << "file and root closed on the way out";
    }
}

// ---- load_initial_ramdisk ----

// The device path a boot loader registers the initrd on: the vendor media node with the initrd GUID (first
// three groups little-endian), then the end node.
TEST(InitrdProvider, MediaDevicePathBytes) {
    // The first node says it is 0x0014 = 20 bytes long, four of header and sixteen of GUID. With
    // the four bytes of the end node that makes the 24 bytes that other tests use as the length of
    // the path.
    const std::vector<uint8_t> expected = {
        0x04, 0x03, 0x14, 0x00, 0x27, 0xe4, 0x68, 0x55, 0xfc, 0x68, 0x3d, 0x4f,
        0xac, 0x74, 0xca, 0x55, 0x52, 0x31, 0xcc, 0x68, 0x7f, 0xff, 0x04, 0x00,
    };
    EXPECT_EQ(std::vector<uint8_t>(initrd_media_device_path, initrd_media_device_path + initrd_media_device_path_bytes),
              expected);
    // The GUID in the path and the one the table is published under have to be the same sixteen
    // bytes. This compares them as they lie in memory.
    EXPECT_EQ(std::memcmp(initrd_media_device_path + 4, &TARNO_EFI_INITRD_MEDIA_GUID, 16), 0);
}

// A provider comes before the option files, even though a usable "initrd=" is present. It is
// called twice, first without a buffer to learn the size and then with pages of that size, and the
// entry reaches the caller and the configuration table as the same pointer.
TEST_F(Initrd, ProviderInitrdIsLoadedBelowTheHardLimitAndPublished) {
    const auto data = pattern(0x12345, 16);
    fake::initrd_provider provider(fw, data, std::vector<uint8_t>(initrd_media_device_path,
                                                                  initrd_media_device_path + 24));
    fake::volume boot(fw, fw.loaded_image()->DeviceHandle);
    boot.add_file(u"a", pattern(10, 17));
    options(u"initrd=a");
    initrd_table_entry* entry = nullptr;
    // The soft limit plays no part for this source: only the hard one bounds the pages.
    ASSERT_EQ(load_initial_ramdisk(fw.loaded_image(), 0x800000, 0x0fffffff, &entry), EFI_SUCCESS);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(fw.config_table(TARNO_EFI_INITRD_MEDIA_GUID), entry);
    EXPECT_GE(entry->loaded_initrd_address, 0x800000u) << "not held below the soft limit";
    // The hard limit is the last address allowed, so the last byte is compared, hence the - 1.
    EXPECT_LT(entry->loaded_initrd_address + entry->loaded_initrd_length - 1, 0x10000000u);
    EXPECT_EQ(entry->loaded_initrd_length, data.size());
    EXPECT_EQ(bytes_at(entry->loaded_initrd_address, entry->loaded_initrd_length), data);
    EXPECT_EQ(provider.load_calls, 2u);
    EXPECT_EQ(provider.buffers[0], 0u) << "a size query first";
    EXPECT_EQ(boot.volumes_opened(), 0u) << "\"initrd=\" is not read when a provider exists";
    // The entry has to stay allocated after the call, because the installed table points to it.
    ASSERT_NE(fw.find_pool(entry), nullptr);
    EXPECT_EQ(fw.find_pool(entry)->type, uint32_t(EfiLoaderData));
    ASSERT_EQ(fw.live_pages().size(), 1u);
    EXPECT_EQ(fw.live_pages()[0].type, uint32_t(EfiLoaderData));
    // Without a measurement protocol: loaded, no warning, no measurement line.
    EXPECT_EQ(fw.console_text(), "EFI stub: Loaded initrd from TARNO_EFI_INITRD_MEDIA_GUID device path\r\n");
}

// Looks for the bytes anywhere in the record, so the callers check that tag and text are there
// without depending on their offsets.
bool record_holds(const std::vector<uint8_t>& record, const std::vector<uint8_t>& part) {
    return std::search(record.begin(), record.end(), part.begin(), part.end()) != record.end();
}

// Only the LOAD_FILE2 initrd is measured: event 0, tag 0x8F3B22EC, "Tarno initrd", PCR 9. A refused
// measurement costs only the message; a provider that loads nothing and the option files are not measured.
TEST(InitrdProvider, InitrdIsMeasuredOptionFilesAreNot) {
    const std::vector<uint8_t> path(initrd_media_device_path, initrd_media_device_path + 24);
    // The tag 0x8F3B22EC as it lies in memory, low byte first.
    const std::vector<uint8_t> tag = {0xec, 0x22, 0x3b, 0x8f};
    // The closing 0 belongs to the expected bytes, so the text must be recorded with its
    // terminator.
    const std::vector<uint8_t> text = {'T', 'a', 'r', 'n', 'o', ' ', 'i', 'n', 'i', 't', 'r', 'd', 0};
    // Variant 0 measures normally, variant 1 has the measurement refused, and in variant 2 the
    // provider reports that it loaded no bytes.
    for (int variant = 0; variant < 3; ++variant) {
        SCOPED_TRACE(variant);
        firmware local;
        stub_globals_for(local);
        fake::tcg2_double tcg2;
        tcg2.install(local);
        fake::initrd_provider provider(local, pattern(3000, 29), path);
        if (variant == 1) tcg2.hash_status = EFI_DEVICE_ERROR;
        if (variant == 2) provider.loaded_size = 0;
        initrd_table_entry* entry = nullptr;
        ASSERT_EQ(load_initial_ramdisk(local.loaded_image(), 0x7fffffff, 0xffffffff, &entry), EFI_SUCCESS);
        ASSERT_NE(entry, nullptr);
        const std::string loaded = "EFI stub: Loaded initrd from TARNO_EFI_INITRD_MEDIA_GUID device path\r\n";
        if (variant == 2) {
            EXPECT_TRUE(tcg2.events.empty());
            EXPECT_EQ(local.console_text(), loaded);
            continue;
        }
        ASSERT_EQ(tcg2.events.size(), 1u);
        // The measurement must cover the loaded data at its final address, and no more than the
        // 3000 bytes that were loaded.
        EXPECT_EQ(tcg2.events[0].data_to_hash, entry->loaded_initrd_address);
        EXPECT_EQ(tcg2.events[0].data_to_hash_length, 3000u);
        EXPECT_TRUE(record_holds(tcg2.events[0].record, tag));
        EXPECT_TRUE(record_holds(tcg2.events[0].record, text));
        if (variant == 0) {
            EXPECT_EQ(local.console_text(), loaded + "EFI stub: Measured initrd data into PCR 9\r\n");
        } else {
            EXPECT_EQ(local.console_text().find("Measured initrd"), std::string::npos);
            EXPECT_EQ(local.config_table(TARNO_EFI_INITRD_MEDIA_GUID), entry) << "published all the same";
        }
    }
    // The counterpart with option files: a measurement protocol is present, so an empty event list
    // here is the loader's choice and not a lack of means.
    firmware local;
    stub_globals_for(local);
    fake::tcg2_double tcg2;
    tcg2.install(local);
    fake::volume boot(local, local.loaded_image()->DeviceHandle);
    boot.add_file(u"f", pattern(100, 30));
    local.set_load_options(u"initrd=f");
    initrd_table_entry* entry = nullptr;
    ASSERT_EQ(load_initial_ramdisk(local.loaded_image(), 0x7fffffff, 0xffffffff, &entry), EFI_SUCCESS);
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(tcg2.events.empty());
}

// A working provider is installed, yet not one firmware call is made: the flag is checked before
// any source is looked for. The result is a success without an entry.
TEST_F(Initrd, NoinitrdTriesNoSource) {
    fake::initrd_provider provider(fw, pattern(100, 18), std::vector<uint8_t>(initrd_media_device_path,
                                                                            initrd_media_device_path + 24));
    opt_noinitrd = 1;
    initrd_table_entry* entry = nullptr;
    EXPECT_EQ(load_initrd(&entry), EFI_SUCCESS);
    EXPECT_EQ(entry, nullptr);
    EXPECT_EQ(provider.load_calls, 0u);
    EXPECT_EQ(fw.call_count(), 0u);
    expect_nothing_left();
}

// The first call passes no buffer, so success cannot mean that the data was delivered, and it
// tells no size to allocate. It is turned into EFI_LOAD_ERROR instead of being taken for an empty
// initrd.
TEST_F(Initrd, ProviderAnsweringTheSizeQueryWithSuccessEndsTheBoot) {
    fake::initrd_provider provider(fw, pattern(100, 19), std::vector<uint8_t>(initrd_media_device_path,
                                                                            initrd_media_device_path + 24));
    provider.size_query_answer = EFI_SUCCESS;
    initrd_table_entry* entry = nullptr;
    EXPECT_EQ(load_initrd(&entry), EFI_LOAD_ERROR);
    EXPECT_EQ(fw.console_text(), "EFI stub: ERROR: Failed to load initrd: 0x80000001\r\n");
    EXPECT_EQ(entry, nullptr);
    expect_nothing_left();
}

TEST(InitrdProvider, FailuresEndTheBootWithNothingLeft) {
    const std::vector<uint8_t> path(initrd_media_device_path, initrd_media_device_path + 24);
    struct row {
        const char* what;
        const char* member;  // the failing call, by service or member name
        service s;
        // Which call of that service fails, counted from 1 on a new double. The second LoadFile is
        // the one that brings the data, after the size query.
        unsigned k;
        // The two differ where the data call fails: a device error from LoadFile comes back as
        // EFI_LOAD_ERROR. The other rows pass the firmware's status on.
        efi_status injected, result;
    };
    // EFI_UNSUPPORTED from HandleProtocol ends the boot here, although the same status on the
    // option-file road counts as no initrd. The last two rows fail after the data is in memory, so
    // pages, and in the last row the entry as well, have to be released.
    const std::vector<row> rows = {
        {"LocateDevicePath refused", nullptr, service::LocateDevicePath, 1, EFI_DEVICE_ERROR, EFI_DEVICE_ERROR},
        {"HandleProtocol refused", nullptr, service::HandleProtocol, 1, EFI_UNSUPPORTED, EFI_UNSUPPORTED},
        {"pages refused", nullptr, service::AllocatePages, 1, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES},
        {"second LoadFile fails", "LF2.LoadFile", service::ProtocolMember, 2, EFI_DEVICE_ERROR, EFI_LOAD_ERROR},
        {"entry pool refused", nullptr, service::AllocatePool, 1, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES},
        {"table refused", nullptr, service::InstallConfigurationTable, 1, EFI_OUT_OF_RESOURCES,
         EFI_OUT_OF_RESOURCES},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        firmware local;
        stub_globals_for(local);
        fake::initrd_provider provider(local, pattern(5000, 20), path);
        local.fail_service(r.s, r.k, r.injected);
        initrd_table_entry* entry = nullptr;
        EXPECT_EQ(load_initial_ramdisk(local.loaded_image(), 0x7fffffff, 0xffffffff, &entry), r.result);
        EXPECT_EQ(entry, nullptr);
        char line[80];
        snprintf(line, sizeof line, "Failed to load initrd: 0x%08x\r\n", efi_status_code(r.result));
        // Searched for and not compared as a whole, so a failing step may print a line of its own
        // as well.
        EXPECT_NE(local.console_text().find(line), std::string::npos) << local.console_text();
        EXPECT_TRUE(local.live_pages().empty());
        EXPECT_TRUE(local.live_pools().empty());
        EXPECT_EQ(local.config_table(TARNO_EFI_INITRD_MEDIA_GUID), nullptr);
        EXPECT_EQ(local.bad_frees(), 0u);
    }
}

// EFI_NOT_FOUND from a step of the provider is read as "no provider", and the search moves on to
// "initrd=". The sizes show which source won: 5000 bytes from the provider, 64 from the file.
TEST(InitrdProvider, NotFoundFromItsStepsGoesToTheOptionFiles) {
    const std::vector<uint8_t> path(initrd_media_device_path, initrd_media_device_path + 24);
    for (service s : {service::HandleProtocol, service::AllocatePages}) {
        firmware local;
        stub_globals_for(local);
        fake::initrd_provider provider(local, pattern(5000, 22), path);
        fake::volume v(local, local.loaded_image()->DeviceHandle);
        v.add_file(u"f", pattern(64, 21));
        local.set_load_options(u"initrd=f");
        // Only the first call fails, and that one belongs to the provider. The later calls of the
        // same service for the option file go through.
        local.fail_service(s, 1, EFI_NOT_FOUND);
        initrd_table_entry* entry = nullptr;
        ASSERT_EQ(load_initial_ramdisk(local.loaded_image(), 0x7fffffff, 0xffffffff, &entry), EFI_SUCCESS);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->loaded_initrd_length, 64u);
        EXPECT_EQ(bytes_at(entry->loaded_initrd_address, 64), pattern(64, 21));
        // The comparison is with the whole console, so the abandoned try with the provider must
        // stay silent.
        EXPECT_EQ(local.console_text(), "EFI stub: Loaded initrd from command line option\r\n");
    }
}

// A provider that exists but brings no bytes still gets its entry published, with length 0. This
// differs from empty option files, where the file loader answers EFI_NOT_READY and hands out no
// block.
TEST_F(Initrd, ProviderThatLoadsNothingPublishesLengthZero) {
    fake::initrd_provider provider(fw, pattern(300, 23), std::vector<uint8_t>(initrd_media_device_path,
                                                                            initrd_media_device_path + 24));
    provider.loaded_size = 0;
    initrd_table_entry* entry = nullptr;
    ASSERT_EQ(load_initrd(&entry), EFI_SUCCESS);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->loaded_initrd_length, 0u);
    EXPECT_EQ(fw.config_table(TARNO_EFI_INITRD_MEDIA_GUID), entry);
}

// A load that claims more than the size query promised is refused, also while the claim still fits in the
// last page.
TEST_F(Initrd, ProviderClaimingMoreThanItPromisedIsRefused) {
    for (uint32_t claimed : {301u, 0x2000u}) {
        SCOPED_TRACE(claimed);
        fake::initrd_provider provider(fw, pattern(300, 24), std::vector<uint8_t>(initrd_media_device_path,
                                                                                initrd_media_device_path + 24));
        provider.loaded_size = claimed;
        initrd_table_entry* entry = nullptr;
        EXPECT_EQ(load_initrd(&entry), EFI_LOAD_ERROR);
        expect_nothing_left();
        fw.uninstall_protocol(provider.handle(), EFI_LOAD_FILE2_PROTOCOL_GUID);
    }
}

TEST_F(Initrd, NoSourceAtAllIsNoInitrdAndNoMessage) {
    options(u"console=ttyS0");
    initrd_table_entry* entry = nullptr;
    EXPECT_EQ(load_initrd(&entry), EFI_SUCCESS);
    EXPECT_EQ(entry, nullptr);
    // Without a loaded image there are no options to search. That counts as no initrd, not as an
    // error.
    EXPECT_EQ(load_initial_ramdisk(nullptr, 0x7fffffff, 0xffffffff, &entry), EFI_SUCCESS);
    EXPECT_EQ(fw.console_text(), "");
    expect_nothing_left();
}

// Uses the same soft limit as the provider test, with the opposite outcome: the option files are
// placed below 0x800000, while the provider's data was not held there.
TEST_F(Initrd, OptionFilesArePublishedUnmeasuredAndPreferTheSoftLimit) {
    fake::volume boot(fw, fw.loaded_image()->DeviceHandle);
    boot.add_file(u"a.img", pattern(100, 25));
    boot.add_file(u"b.img", pattern(200, 26));
    options(u"initrd=\\a.img initrd=b.img");
    initrd_table_entry* entry = nullptr;
    ASSERT_EQ(load_initial_ramdisk(fw.loaded_image(), 0x800000, 0xffffffff, &entry), EFI_SUCCESS);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->loaded_initrd_length, 300u);
    EXPECT_LT(entry->loaded_initrd_address, 0x800000u);
    EXPECT_EQ(bytes_at(entry->loaded_initrd_address, 300), join({pattern(100, 25), pattern(200, 26)}));
    EXPECT_EQ(fw.console_text(), "EFI stub: Loaded initrd from command line option\r\n");
}

// The entry pointer is an optional output. A null one must not stop the publication, since the
// table is what later stages look up.
TEST_F(Initrd, WithoutAPlaceForTheEntryTheTableIsStillInstalled) {
    fake::volume v(fw, fw.loaded_image()->DeviceHandle);
    v.add_file(u"a.img", pattern(100, 25));
    options(u"initrd=a.img");
    EXPECT_EQ(load_initial_ramdisk(fw.loaded_image(), 0x7fffffff, 0xffffffff, nullptr), EFI_SUCCESS);
    EXPECT_NE(fw.config_table(TARNO_EFI_INITRD_MEDIA_GUID), nullptr);
}

// Every firmware call of a two-file load with the text road, failed in turn: the step either still ends
// with the initrd published, or fails (or goes on without initrd) with nothing left behind.
TEST(InitrdSweep, EveryCallFailedInTurnLeavesNothingBehindOnFailure) {
    // Performs one complete load on a new double and checks the end state. fail_at is the number
    // of the firmware call to fail, counted from 1, and 0 means none. Files on two volumes take
    // the load through both roads in a single run.
    auto run = [](unsigned fail_at, unsigned* calls) {
        firmware fw;
        stub_globals_for(fw);
        const auto hw = fake::device_path_node(1, 1, {0x02, 0x1f});
        fake::volume disk(fw);
        fw.set_device_path(disk.handle(), join({hw, fake::end_node()}));
        disk.add_file(u"a", pattern(5000, 27));
        fake::volume boot(fw, fw.loaded_image()->DeviceHandle);
        // Larger than one chunk of 0x100000, so the sweep also gets to fail a read in the middle
        // of a file.
        boot.add_file(u"b", pattern(0x180000, 28));
        fake::text_to_path converter(fw);
        converter.convert = [&](const std::u16string& text) -> std::optional<std::vector<uint8_t>> {
            if (text == u"disk") return join({hw, fake::file_path_node(u"\\a"), fake::end_node()});
            return std::nullopt;
        };
        fw.set_load_options(u"initrd=disk initrd=b");
        if (fail_at) fw.fail_call(fail_at, EFI_DEVICE_ERROR);
        initrd_table_entry* entry = nullptr;
        const efi_status status = load_initial_ramdisk(fw.loaded_image(), 0x7fffffff, 0xffffffff, &entry);
        if (calls) *calls = fw.call_count();
        EXPECT_EQ(fw.bad_frees(), 0u);
        // A refused free leaves its memory behind by nature; nothing else may.
        const std::string failed = fail_at ? fw.calls()[fail_at - 1].name : "";
        if (failed == "FreePages" || failed == "FreePool") return status;
        EXPECT_EQ(disk.open_count() + boot.open_count(), 0u);
        // A success without an entry means that the boot goes on without an initrd, and it has to
        // be as clean as a failure. It therefore takes the other branch.
        if (status == EFI_SUCCESS && entry) {
            EXPECT_EQ(entry->loaded_initrd_length, 5000u + 0x180000u);
            EXPECT_EQ(bytes_at(entry->loaded_initrd_address, 5000), pattern(5000, 27));
            // One block must be left: the first file's two pages cannot hold the second, so the
            // data moved to a larger block and the smaller one had to be freed.
            EXPECT_EQ(fw.live_pages().size(), 1u);
        } else {
            EXPECT_TRUE(fw.live_pages().empty());
            EXPECT_TRUE(fw.live_pools().empty());
            EXPECT_EQ(fw.config_table(TARNO_EFI_INITRD_MEDIA_GUID), nullptr);
        }
        return status;
    };
    unsigned calls = 0;
    // The run without a fault must succeed first. It also supplies the number of calls that sets
    // the length of the sweep.
    ASSERT_EQ(run(0, &calls), EFI_SUCCESS);
    // Guards against a sweep that proves little because the load stopped early and made hardly any
    // calls.
    ASSERT_GT(calls, 10u);
    for (unsigned n = 1; n <= calls; ++n) {
        SCOPED_TRACE("call " + std::to_string(n) + " fails");
        (void)run(n, nullptr);
    }
}

}  // namespace
}  // namespace tarno

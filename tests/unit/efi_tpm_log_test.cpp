// The TPM event-log table on the firmware double: which log is taken, where its last event ends, the bytes
// of the final-events table, and what stays when the firmware refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "efi_stub/console/console_log.h"
#include "efi_stub/boot/stub_globals.h"
#include "efi_stub/measured/tpm_event_size.h"
#include "efi_stub/measured/tpm_log_table.h"
#include "tests/fake_firmware/fake_firmware.h"
#include "tests/fake_firmware/fake_event_log.h"

namespace tarno {
namespace {

using fake::firmware;
using fake::service;
namespace log = fake::tcg_log;
using bytes = std::vector<uint8_t>;

// Compared with the whole console text, so it holds the line ending too, and anything else the
// stub prints makes the comparison fail.
const std::string msg_alloc = "EFI stub: ERROR: Unable to allocate memory for event log\r\n";

// Copies the bytes out rather than casting the pointer, so the address needs no alignment; the
// value is read in the host's byte order.
uint32_t read32(const void* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Passes the exact length of each vector as the limit, so a test shortens a vector to check what
// happens when an event or a header stops too early.
uint32_t size_of(const bytes& event, const bytes& header) {
    return crypto_agile_event_size(event.data(), uint32_t(event.size()), header.data(), uint32_t(header.size()));
}

// ---- Measuring one crypto-agile event ----

TEST(CryptoAgileEventSize, Sha256EventOfTenBytesMeasures60) {
    // The sum is 12 bytes of PCR, type and digest count, 2 + 32 for the algorithm id and its
    // SHA-256 digest, 4 for EventSize and 10 of data: 60.
    const bytes header = log::spec_id_header({log::sha256});
    EXPECT_EQ(size_of(log::agile_event(7, 0xd, {log::sha256}, 10), header), 60u);
}

TEST(CryptoAgileEventSize, DigestsAreLookedUpByAlgorithmNotByPosition) {
    const bytes header = log::spec_id_header({log::sha1, log::sha256, log::sha384});
    // The event lists its digests in another order than the header. Sizes taken by position would
    // still add up to the same 125 here, but the walk would read the later ids from the wrong
    // offsets.
    EXPECT_EQ(size_of(log::agile_event(0, 1, {log::sha384, log::sha1, log::sha256}, 3), header),
              12u + 3 * 2 + 48 + 20 + 32 + 4 + 3);
    // An id listed twice in the event still counts the header's size of it.
    EXPECT_EQ(size_of(log::agile_event(0, 1, {log::sha1, log::sha1, log::sha1}, 0), header), 12u + 3 * 22 + 4);
}

// A result of 0 means the event can't be measured. Each case spoils one condition of a pair that
// otherwise measures, so a failing case points to the check that was lost.
TEST(CryptoAgileEventSize, ChecksThatMeasureZero) {
    const bytes good_header = log::spec_id_header({log::sha256});
    // Works on a copy, so good_header stays intact for the other cases. Offsets follow the header
    // event: PCR at 0x00, type at 0x04, 20 digest bytes from 0x08, EventSize at 0x1c and the data
    // from 0x20.
    auto header_with = [&](size_t at, uint8_t value) {
        bytes h = good_header;
        h[at] = value;
        return h;
    };
    const bytes event = log::agile_event(1, 5, {log::sha256}, 10);
    struct scenario {
        const char* name;
        bytes event, header;
    };
    // In the case without algorithms both counts are 0 and agree, yet the result must still be 0.
    // The case with EventSize 0x1c + 3 gives 31 bytes of data, while the list begins 0x1c bytes
    // into the data and its one 4-byte entry ends at 32. The header cut at 0x3e stops in the
    // middle of that entry, which starts at 0x3c.
    const scenario cases[] = {
        {"header PCR not 0", event, header_with(0x00, 1)},
        {"header type not EV_NO_ACTION", event, header_with(0x04, 4)},
        {"header digest not zero", event, header_with(0x08 + 19, 1)},
        {"header signature", event, header_with(0x20 + 3, 'x')},
        {"header signature without its NUL", event, header_with(0x20 + 15, '!')},
        {"no algorithms", log::agile_event(1, 5, {}, 10), log::spec_id_header({})},
        {"digest count differs", log::agile_event(1, 5, {log::sha256, log::sha256}, 10), good_header},
        {"algorithm not in the header", log::agile_event(1, 5, {log::sha1}, 10), good_header},
        {"type 0 and size 0", log::agile_event(1, 0, {log::sha256}, 0), good_header},
        // The algorithm list must lie inside the header event's own data.
        {"list past the header's EventSize", event, header_with(0x1c, 0x1c + 3)},
        {"event cut short", bytes(event.begin(), event.end() - 1), good_header},
        {"header cut short", event, bytes(good_header.begin(), good_header.begin() + 0x3e)},
    };
    for (const scenario& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(size_of(c.event, c.header), 0u);
    }
    // Type 0 with data, or data-less events of another type, still measure.
    EXPECT_EQ(size_of(log::agile_event(1, 0, {log::sha256}, 1), good_header), 51u);
    // 12 + 34 + 4 = 50 with no data, so only type 0 and size 0 together end the measuring.
    EXPECT_EQ(size_of(log::agile_event(1, 3, {log::sha256}, 0), good_header), 50u);
}

TEST(FinalEventsBytes, SumsUntilTheFirstEventThatMeasuresZero) {
    const bytes header = log::spec_id_header({log::sha256});
    bytes events = log::agile_event(0, 1, {log::sha256}, 4);   // 54
    log::append(events, log::agile_event(1, 2, {log::sha256}, 8));  // 58
    // Sound in its digests, but type 0 without data measures 0. The event after it is valid and
    // must still not be counted.
    log::append(events, log::agile_event(1, 0, {log::sha256}, 0));  // ends the walk
    log::append(events, log::agile_event(1, 2, {log::sha256}, 8));
    auto sum = [&](uint32_t count) {
        return final_events_bytes(events.data(), uint32_t(events.size()), count, header.data(),
                                  uint32_t(header.size()));
    };
    EXPECT_EQ(sum(0), 0u);
    EXPECT_EQ(sum(1), 54u);
    EXPECT_EQ(sum(2), 112u);
    // The walk adds 54 + 58 = 112 and stops at the third event, so a larger count changes nothing.
    EXPECT_EQ(sum(4), 112u);
    // The largest possible count must end at the same event, without running on past the buffer.
    EXPECT_EQ(sum(0xffffffffu), 112u);
}

// ---- The table ----

class TpmLogTable : public ::testing::Test {
protected:
    void SetUp() override {
        // A global, so it is set for each test of the fixture instead of keeping what an earlier
        // test left there.
        log_threshold = 7;
        fresh();
    }
    // A new double and protocol (one double lives at a time).
    void fresh() {
        // The protocol goes before the firmware it was installed on. The old firmware must also be
        // gone before make_unique builds the next one, and stub_system_table is set last because
        // the old tables went with their double. Log bytes and offsets are left alone, so a test
        // may build its log before calling this.
        tpm.reset();
        fw.reset();
        fw = std::make_unique<firmware>();
        tpm = std::make_unique<fake::event_log_protocol>();
        stub_system_table = fw->system_table();
    }
    // A format-2 log: the header event, then events whose last has `last_size` bytes of data.
    void make_agile_log(uint32_t last_size = 10) {
        log_bytes = log::spec_id_header({log::sha256});
        log::append(log_bytes, log::agile_event(0, 8, {log::sha256}, 5));
        // Taken before the last event is appended, so it is both the offset of that event and the
        // number of bytes in front of it. With last_size 10 the copied log must end at last_offset
        // + 60.
        last_offset = uint32_t(log_bytes.size());
        log::append(log_bytes, log::agile_event(4, 0xd, {log::sha256}, last_size));
        log_bytes.resize(log_bytes.size() + 64, 0xee);  // what lies past the last event is not copied
    }
    // The format-1 counterpart. Each event has a fixed 32-byte head, so the first takes 32 + 3 =
    // 35 bytes, which is last_offset, and the last takes 32 + last_size.
    void make_sha1_log(uint32_t last_size = 8) {
        log_bytes = log::sha1_event(0, 8, 3);
        last_offset = uint32_t(log_bytes.size());
        log::append(log_bytes, log::sha1_event(4, 0xd, last_size));
        log_bytes.resize(log_bytes.size() + 64, 0xee);
    }
    // A final-events table holding `events`, NumberOfEvents `count`.
    void add_final_table(const efi_guid& guid, const bytes& events, uint64_t count) {
        // The first 8 bytes stay zero, NumberOfEvents takes the next 8 and the events start at 16.
        // The bytes live in a member so that they outlast this call; a second call overwrites
        // them, so a test that needs two tables at once must hold one itself.
        final_table.assign(16 + events.size(), 0);
        std::memcpy(final_table.data() + 8, &count, 8);
        std::memcpy(final_table.data() + 16, events.data(), events.size());
        fw->add_config_table(guid, final_table.data());
    }
    const uint8_t* table() const { return static_cast<const uint8_t*>(fw->config_table(tpm_log_table_guid)); }
    // Checks the installed table byte by byte: log size at 0, final-events size at 4, version at
    // 8, the log from 9, then three zero bytes, which makes log_size + 12 in all. The ASSERT lines
    // leave only this helper, so the calling test carries on after one fails.
    void expect_table(uint32_t log_size, uint32_t final_size, uint8_t version) {
        const uint8_t* t = table();
        ASSERT_NE(t, nullptr);
        const fake::pool_block* pool = fw->find_pool(t);
        ASSERT_NE(pool, nullptr);
        EXPECT_EQ(pool->type, EfiACPIReclaimMemory);
        EXPECT_EQ(pool->size, log_size + 12);
        EXPECT_EQ(read32(t), log_size);
        EXPECT_EQ(read32(t + 4), final_size);
        EXPECT_EQ(t[8], version);
        EXPECT_EQ(bytes(t + 9, t + 9 + log_size), bytes(log_bytes.begin(), log_bytes.begin() + log_size));
        EXPECT_EQ(bytes(t + 9 + log_size, t + 12 + log_size), bytes(3, 0));
    }

    std::unique_ptr<firmware> fw;
    std::unique_ptr<fake::event_log_protocol> tpm;
    bytes log_bytes, final_table;
    uint32_t last_offset = 0;
};

TEST_F(TpmLogTable, CryptoAgileLogUpToTheEndOfItsLastEvent) {
    make_agile_log(10);
    tpm->install_tcg2(*fw);
    tpm->answer_log(2, log_bytes, last_offset);
    bytes finals = log::agile_event(0, 1, {log::sha256}, 4);
    log::append(finals, log::agile_event(0, 1, {log::sha256}, 6));
    add_final_table(EFI_TCG2_FINAL_EVENTS_TABLE_GUID, finals, 2);
    install_tpm_log_table();
    // The last event measures 60, and the two final events measure 12 + 34 + 4 + 4 = 54 and 56.
    expect_table(last_offset + 60, 54 + 56, 2);
    // Format 2 was answered, so format 1 must not be asked for as well.
    ASSERT_EQ(tpm->calls().size(), 1u);
    EXPECT_EQ(tpm->calls()[0].format, 2u);
    EXPECT_EQ(fw->console_text(), "");
}

TEST_F(TpmLogTable, Sha1LogWhenTheAgileFormatIsNotOffered) {
    make_sha1_log(8);
    tpm->install_tcg2(*fw);
    tpm->answer_log(1, log_bytes, last_offset);
    add_final_table(EFI_TCG2_FINAL_EVENTS_TABLE_GUID, log::agile_event(0, 1, {log::sha256}, 4), 1);
    install_tpm_log_table();
    // The last event takes 32 + 8 = 40 bytes. The final-events table is there and valid, but its
    // size must still be reported as 0.
    expect_table(last_offset + 40, 0, 1);  // no final-events bytes with a format-1 log
    ASSERT_EQ(tpm->calls().size(), 2u);
    EXPECT_EQ(tpm->calls()[1].format, 1u);
}

TEST_F(TpmLogTable, AgileAnswerWithoutALocationAsksForFormat1) {
    make_sha1_log(8);
    tpm->install_tcg2(*fw);
    // The array is indexed by format minus one, so this is the answer for format 2: success, but
    // with location 0, which must count as no log.
    tpm->format[1] = {EFI_SUCCESS, 0, 0};
    tpm->answer_log(1, log_bytes, last_offset);
    install_tpm_log_table();
    expect_table(last_offset + 40, 0, 1);
}

TEST_F(TpmLogTable, EmptyLogStillGivesATable) {
    make_agile_log();
    tpm->install_tcg2(*fw);
    tpm->answer_log(2, log_bytes, 0);
    // A last-entry address of 0 says that the log has no events. That differs from offset 0 in the
    // line above, which would name the header event as the last one.
    tpm->format[1].last_entry = 0;
    install_tpm_log_table();
    expect_table(0, 0, 2);
}

TEST_F(TpmLogTable, ConfidentialComputingLogWhenThereIsNoTcg2) {
    make_agile_log(10);
    tpm->install_cc(*fw);
    tpm->answer_log(2, log_bytes, last_offset);
    // A decoy of 12 + 34 + 4 + 9 = 59 bytes. The expected 54 shows that the final events come from
    // the table belonging to the protocol that gave the log.
    add_final_table(EFI_TCG2_FINAL_EVENTS_TABLE_GUID, log::agile_event(0, 1, {log::sha256}, 9), 1);
    bytes cc_finals = log::agile_event(0, 1, {log::sha256}, 4);
    bytes cc_table(16 + cc_finals.size(), 0);
    // The low byte of NumberOfEvents. The table is built by hand because final_table already holds
    // the decoy.
    cc_table[8] = 1;
    std::memcpy(cc_table.data() + 16, cc_finals.data(), cc_finals.size());
    fw->add_config_table(EFI_CC_FINAL_EVENTS_TABLE_GUID, cc_table.data());
    install_tpm_log_table();
    expect_table(last_offset + 60, 54, 2);
    ASSERT_EQ(tpm->calls().size(), 1u);
    EXPECT_TRUE(tpm->calls()[0].cc);
}

// The confidential-computing protocol is asked only when TCG2 is absent, never after a TCG2 failure. A
// successful answer with location 0 is no log, whichever answer it is.
TEST_F(TpmLogTable, NoTableWithoutALog) {
    struct scenario {
        const char* name;
        bool tcg2, cc;
        efi_status format2, format1;
        bool located = true;  // false: every successful answer gives location 0 and last entry 0
    };
    const scenario cases[] = {
        {"neither protocol", false, false, EFI_SUCCESS, EFI_SUCCESS},
        {"TCG2 failing both formats, CC present", true, true, EFI_DEVICE_ERROR, EFI_UNSUPPORTED},
        {"CC failing", false, true, EFI_DEVICE_ERROR, EFI_SUCCESS},
        {"TCG2 format 1 without a location", true, false, EFI_UNSUPPORTED, EFI_SUCCESS, false},
        {"TCG2 neither format with a location", true, false, EFI_SUCCESS, EFI_SUCCESS, false},
        {"CC without a location", false, true, EFI_SUCCESS, EFI_SUCCESS, false},
    };
    for (const scenario& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        make_agile_log();
        if (c.tcg2) tpm->install_tcg2(*fw);
        if (c.cc) tpm->install_cc(*fw);
        if (c.located) {
            tpm->answer_log(2, log_bytes, last_offset);
            tpm->answer_log(1, log_bytes, last_offset);
        }
        tpm->format[1].status = c.format2;
        tpm->format[0].status = c.format1;
        install_tpm_log_table();
        EXPECT_EQ(fw->config_table(tpm_log_table_guid), nullptr);
        EXPECT_EQ(fw->pools_allocated(), 0u);
        EXPECT_EQ(fw->console_text(), "");
        for (const auto& call : tpm->calls()) EXPECT_EQ(call.cc, !c.tcg2);
    }
}

TEST_F(TpmLogTable, BadLastEventIsLeftOut) {
    struct scenario {
        const char* name;
        bytes last;
    };
    const scenario cases[] = {
        {"digest count differs", log::agile_event(4, 0xd, {log::sha256, log::sha256}, 10)},
        {"algorithm not in the header", log::agile_event(4, 0xd, {log::sha1}, 10)},
        {"type 0 and size 0", log::agile_event(4, 0, {log::sha256}, 0)},
    };
    for (const scenario& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        log_bytes = log::spec_id_header({log::sha256});
        last_offset = uint32_t(log_bytes.size());
        // The last event directly follows the header event, so leaving it out gives a log of the
        // header alone, last_offset bytes long. The table is still installed.
        log::append(log_bytes, c.last);
        tpm->install_tcg2(*fw);
        tpm->answer_log(2, log_bytes, last_offset);
        install_tpm_log_table();
        const uint8_t* t = static_cast<const uint8_t*>(fw->config_table(tpm_log_table_guid));
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(read32(t), last_offset);
        EXPECT_EQ(bytes(t + 9, t + 9 + last_offset), bytes(log_bytes.begin(), log_bytes.begin() + last_offset));
    }
}

// A header event that is no Spec ID header: the last event and every final event measure 0.
TEST_F(TpmLogTable, BadHeaderEventKeepsOnlyTheEventsBeforeTheLast) {
    make_agile_log();
    // Spoils the first byte of the signature. The last event itself is well formed, but without a
    // valid header its digest sizes are unknown.
    log_bytes[0x20] = 'X';
    tpm->install_tcg2(*fw);
    tpm->answer_log(2, log_bytes, last_offset);
    add_final_table(EFI_TCG2_FINAL_EVENTS_TABLE_GUID, log::agile_event(0, 1, {log::sha256}, 4), 1);
    install_tpm_log_table();
    expect_table(last_offset, 0, 2);
}

TEST_F(TpmLogTable, FinalEventsCountedUpToTheFirstBadOne) {
    make_agile_log();
    tpm->install_tcg2(*fw);
    tpm->answer_log(2, log_bytes, last_offset);
    bytes finals = log::agile_event(0, 1, {log::sha256}, 4);
    // SHA-1 isn't listed in the header, so this event measures 0. With count 3 only the 54 bytes
    // in front of it are summed, although a good event follows.
    log::append(finals, log::agile_event(0, 1, {log::sha1}, 4));
    log::append(finals, log::agile_event(0, 1, {log::sha256}, 4));
    for (uint64_t count : {uint64_t(0), uint64_t(3), uint64_t(1) << 32}) {
        SCOPED_TRACE(count);
        // Replaces both doubles but keeps log_bytes and last_offset, so the protocol has to be
        // installed and given its answer again.
        fresh();
        tpm->install_tcg2(*fw);
        tpm->answer_log(2, log_bytes, last_offset);
        bytes t(16 + finals.size(), 0);
        std::memcpy(t.data() + 8, &count, 8);
        std::memcpy(t.data() + 16, finals.data(), finals.size());
        fw->add_config_table(EFI_TCG2_FINAL_EVENTS_TABLE_GUID, t.data());
        install_tpm_log_table();
        const uint8_t* table = static_cast<const uint8_t*>(fw->config_table(tpm_log_table_guid));
        ASSERT_NE(table, nullptr);
        // Only the low 32 bits of NumberOfEvents count: 2^32 events is none.
        EXPECT_EQ(read32(table + 4), count == 3 ? 54u : 0u);
    }
}

TEST_F(TpmLogTable, AllocationRefusedIsReported) {
    make_agile_log();
    tpm->install_tcg2(*fw);
    tpm->answer_log(2, log_bytes, last_offset);
    fw->fail_service(service::AllocatePool, 1, EFI_OUT_OF_RESOURCES);
    install_tpm_log_table();
    EXPECT_EQ(table(), nullptr);
    EXPECT_EQ(fw->console_text(), msg_alloc);
}

TEST_F(TpmLogTable, InstallRefusedFreesTheTableSilently) {
    make_agile_log();
    tpm->install_tcg2(*fw);
    tpm->answer_log(2, log_bytes, last_offset);
    fw->fail_service(service::InstallConfigurationTable, 1, EFI_OUT_OF_RESOURCES);
    install_tpm_log_table();
    EXPECT_EQ(table(), nullptr);
    // One pool allocated and the same number freed: the table was built before the firmware
    // refused it, and it must not be leaked.
    EXPECT_EQ(fw->pools_allocated(), 1u);
    EXPECT_EQ(fw->pools_freed(), 1u);
    EXPECT_EQ(fw->console_text(), "");
    EXPECT_EQ(fw->bad_frees(), 0u);
}

// Addresses that 32-bit arithmetic cannot follow leave the log uncopied.
TEST_F(TpmLogTable, AddressesOutOfReachGiveNoTable) {
    make_sha1_log();
    struct scenario {
        const char* name;
        uint64_t location, last_entry;
    };
    // Cut to 32 bits so that each case below fails by its own offset, not by where the test's
    // buffer happens to lie.
    const uint64_t base = uint32_t(uintptr_t(log_bytes.data()));
    // Cut to 32 bits, the second location would become 0x1000, and the third last entry would
    // become base, which looks like a valid entry at the start of the log. The high halves must
    // therefore be looked at before any narrowing.
    const scenario cases[] = {
        {"last entry below the log", base + 64, base},
        {"log above 4 GiB", 0x100000000ull + 0x1000, 0},
        {"last entry above 4 GiB", base, 0x100000000ull + base},
    };
    for (const scenario& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        tpm->install_tcg2(*fw);
        tpm->format[0] = {EFI_SUCCESS, c.location, c.last_entry};
        install_tpm_log_table();
        EXPECT_EQ(fw->config_table(tpm_log_table_guid), nullptr);
        EXPECT_EQ(fw->pools_allocated(), 0u);
    }
}

// A format-1 last event whose EventSize would make the table pass 4 GiB.
TEST_F(TpmLogTable, OversizedSha1EventGivesNoTable) {
    make_sha1_log();
    // With the 32-byte event head this makes 0x100000010, which wraps to 0x10 in 32 bits. An
    // unchecked sum would give a small, believable table size.
    const uint32_t huge = 0xfffffff0u;
    std::memcpy(log_bytes.data() + last_offset + 0x1c, &huge, 4);
    tpm->install_tcg2(*fw);
    tpm->answer_log(1, log_bytes, last_offset);
    install_tpm_log_table();
    EXPECT_EQ(table(), nullptr);
    EXPECT_EQ(fw->pools_allocated(), 0u);
}

}  // namespace
}  // namespace tarno

namespace tarno {
namespace {

// Every firmware call of a run with a TCG2 log and a final-events table fails in turn: either the whole
// table is installed or nothing is left behind.
TEST(TpmLogTableSweep, EveryCallFailingOnce) {
    namespace log = fake::tcg_log;
    bytes event_log = log::spec_id_header({log::sha1, log::sha256});
    const uint32_t last = uint32_t(event_log.size());
    log::append(event_log, log::agile_event(4, 0xd, {log::sha256, log::sha1}, 7));
    bytes finals(16, 0);
    finals[8] = 1;
    log::append(finals, log::agile_event(9, 6, {log::sha1, log::sha256}, 3));
    // The last event is 12 bytes of head, two 2-byte ids, digests of 32 and 20, 4 for EventSize
    // and 7 of data: 79 bytes after the offset last.
    const uint32_t full_size = last + 12 + 2 * 2 + 32 + 20 + 4 + 7;

    // The log and the final events live outside the runs and are shared by reference; only the
    // doubles are new each time.
    auto prepare = [&](firmware& fw, fake::event_log_protocol& tpm) {
        stub_system_table = fw.system_table();
        tpm.install_tcg2(fw);
        tpm.answer_log(2, event_log, last);
        fw.add_config_table(EFI_TCG2_FINAL_EVENTS_TABLE_GUID, finals.data());
    };
    unsigned total = 0;
    {
        firmware fw;
        fake::event_log_protocol tpm;
        prepare(fw, tpm);
        install_tpm_log_table();
        // A run without faults gives the number of calls to go through. The block ends the life of
        // this double before the loop creates the next.
        total = fw.call_count();
        ASSERT_NE(fw.config_table(tpm_log_table_guid), nullptr);
    }
    // A lower bound, so the sweep can't pass by looping over next to nothing.
    ASSERT_GE(total, 4u);
    for (unsigned n = 1; n <= total; ++n) {
        SCOPED_TRACE(n);
        firmware fw;
        fake::event_log_protocol tpm;
        prepare(fw, tpm);
        fw.fail_call(n, EFI_DEVICE_ERROR);
        install_tpm_log_table();
        const uint8_t* t = static_cast<const uint8_t*>(fw.config_table(tpm_log_table_guid));
        // A fault may leave the table installed, but then both sizes must be complete and the
        // table's pool must be the only live one. A shortened log or a missing final-events size
        // counts as a failure.
        if (t) {
            EXPECT_EQ(read32(t), full_size);
            EXPECT_EQ(read32(t + 4), 12u + 4 + 20 + 32 + 4 + 3);
            EXPECT_EQ(fw.live_pools().size(), 1u);
        } else {
            EXPECT_EQ(fw.live_pools().size(), 0u);
        }
        EXPECT_EQ(fw.bad_frees(), 0u);
    }
}

}  // namespace
}  // namespace tarno

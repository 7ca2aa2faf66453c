// Measured-boot events on the firmware double with the two measurement-protocol doubles.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "efi_stub/console/console_log.h"
#include "efi_stub/measured/measure_event.h"
#include "efi_stub/boot/stub_globals.h"
#include "tests/fake_firmware/fake_firmware.h"
#include "tests/fake_firmware/fake_measurement.h"

using namespace tarno;

namespace {

// Measures a 40-byte buffer through measure_data_event and checks the returned status, the record
// the protocol double received, the console text and the pools. The fixture points the global
// stub_system_table at its own firmware double, and each test installs the protocol doubles it
// needs before calling measure(). expect_record compares the received bytes with the row of
// measure_event_table, reading fields byte by byte because some lie at unaligned offsets such as
// 0x0a.
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t(b[at + 3]) << 24);
}
uint16_t le16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | (b[at + 1] << 8)); }

class MeasureEvent : public ::testing::Test {
protected:
    fake::firmware fw;
    std::vector<uint8_t> data = std::vector<uint8_t>(40);
    void SetUp() override {
        stub_system_table = fw.system_table();
        // The factor 7 is odd, so the 40 bytes all differ and a shifted or shortened copy shows up
        // in the comparison.
        for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + 1);
    }
    // Cleared because fw dies with the fixture, and the global would otherwise point at a
    // destroyed object.
    void TearDown() override { stub_system_table = nullptr; }
    efi_status measure(uint32_t event) {
        // Address and size go in as 32-bit values, so the buffer has to lie below 4 GiB.
        return measure_data_event(uint32_t(uintptr_t(data.data())), uint32_t(data.size()), event);
    }
    // Builds the full expected console line, including the CR LF, from the event number and the
    // status in hex.
    const std::string warning(uint32_t event, uint32_t status) {
        char text[128];
        std::snprintf(text, sizeof text, "EFI stub: WARNING: Failed to measure data for event %u: 0x%x\r\n", event,
                      status);
        return text;
    }
};

// The record's bytes as the firmware receives them.
void expect_record(const std::vector<uint8_t>& r, uint32_t event, uint32_t register_index) {
    const measure_event_row& row = measure_event_table[event];
    // The description starts at 0x1a = 26, after six 4-byte fields and one 2-byte field. The size
    // is asserted first because the reads below index the vector unchecked; a failure here leaves
    // this helper, not the calling test.
    ASSERT_EQ(r.size(), 26 + row.event_description_length);
    EXPECT_EQ(le32(r, 0x00), 26 + row.event_description_length);
    // The 14 bytes from 0x04 up to 0x12: 4 + 2 + 4 + 4, this size field included.
    EXPECT_EQ(le32(r, 0x04), 14u);
    EXPECT_EQ(le16(r, 0x08), 1u);
    EXPECT_EQ(le32(r, 0x0a), register_index);
    EXPECT_EQ(le32(r, 0x0e), 6u);
    EXPECT_EQ(le32(r, 0x12), row.event_tag_id);
    EXPECT_EQ(le32(r, 0x16), row.event_description_length);
    // Built with an explicit length so that the terminating NUL is compared too.
    EXPECT_EQ(std::string(r.begin() + 0x1a, r.end()), std::string(row.event_description, row.event_description_length));
}

TEST(MeasureEventTable, Rows) {
    EXPECT_EQ(measure_event_table[measure_event_initrd].event_pcr, 9u);
    EXPECT_EQ(measure_event_table[measure_event_initrd].event_tag_id, 0x8F3B22ECu);
    EXPECT_EQ(measure_event_table[measure_event_initrd].event_description_length, 13u);
    EXPECT_STREQ(measure_event_table[measure_event_initrd].event_description, "Tarno initrd");
    EXPECT_EQ(measure_event_table[measure_event_load_options].event_pcr, 9u);
    EXPECT_EQ(measure_event_table[measure_event_load_options].event_tag_id, 0x8F3B22EDu);
    EXPECT_EQ(measure_event_table[measure_event_load_options].event_description_length, 26u);
    EXPECT_STREQ(measure_event_table[measure_event_load_options].event_description, "LOADED_IMAGE::LoadOptions");
    // Lengths count the NUL: "Tarno initrd" has 12 characters and a length of 13. The loop catches
    // a description edited without its length.
    for (const measure_event_row& row : measure_event_table)
        EXPECT_EQ(std::strlen(row.event_description) + 1, row.event_description_length);
}

TEST_F(MeasureEvent, NoProtocolIsUnsupportedAndSilent) {
    EXPECT_EQ(measure(measure_event_load_options), EFI_UNSUPPORTED);
    EXPECT_EQ(fw.console_text(), "");
    EXPECT_EQ(fw.pools_allocated(), 0u);
    // One lookup for each protocol. The TCG2 test below sees a single lookup, so TCG2 is asked for
    // first.
    EXPECT_EQ(fw.calls_of(fake::service::LocateProtocol), 2u);
}

TEST_F(MeasureEvent, Tcg2RecordOfLoadOptions) {
    fake::tcg2_double tcg2;
    tcg2.install(fw);
    EXPECT_EQ(measure(measure_event_load_options), EFI_SUCCESS);
    ASSERT_EQ(tcg2.events.size(), 1u);
    const fake::measured_event& e = tcg2.events[0];
    EXPECT_EQ(e.flags, 0u);
    EXPECT_EQ(e.data_to_hash, uintptr_t(data.data()));
    EXPECT_EQ(e.data_to_hash_length, 40u);
    EXPECT_EQ(e.data, data);
    // 26 fixed bytes plus the 26 of the description; the initrd record has 26 + 13 = 39.
    EXPECT_EQ(e.record.size(), 52u);
    expect_record(e.record, measure_event_load_options, 9);
    EXPECT_EQ(fw.console_text(), "");
    // The record was a loader-data pool, given back after the call.
    EXPECT_EQ(fw.pools_allocated(), 1u);
    EXPECT_TRUE(fw.live_pools().empty());
    EXPECT_EQ(fw.calls_of(fake::service::LocateProtocol), 1u);
}

TEST_F(MeasureEvent, Tcg2RecordOfInitrd) {
    fake::tcg2_double tcg2;
    tcg2.install(fw);
    EXPECT_EQ(measure(measure_event_initrd), EFI_SUCCESS);
    ASSERT_EQ(tcg2.events.size(), 1u);
    EXPECT_EQ(tcg2.events[0].record.size(), 39u);
    expect_record(tcg2.events[0].record, measure_event_initrd, 9);
}

TEST_F(MeasureEvent, RecordPoolIsLoaderDataOfExactSize) {
    fake::tcg2_double tcg2;
    tcg2.install(fw);
    // A refused free also keeps the pool in the live list, where its size and type can be checked
    // after the call.
    fw.fail_service_always(fake::service::FreePool, EFI_INVALID_PARAMETER);  // FreePool's answer is ignored
    EXPECT_EQ(measure(measure_event_load_options), EFI_SUCCESS);
    ASSERT_EQ(fw.live_pools().size(), 1u);
    EXPECT_EQ(fw.live_pools()[0].size, 52u);
    EXPECT_EQ(fw.live_pools()[0].type, uint32_t(EfiLoaderData));
    fw.clear_faults();
}

TEST_F(MeasureEvent, OnlyConfidentialComputingUsesTheMappedIndex) {
    fake::cc_measurement_double cc;
    cc.install(fw);
    EXPECT_EQ(measure(measure_event_load_options), EFI_SUCCESS);
    // The event's register 9 goes to the mapping call, and the record then carries the double's
    // answer, 3, in place of 9.
    EXPECT_EQ(cc.mapped_pcrs, std::vector<uint32_t>{9});
    ASSERT_EQ(cc.events.size(), 1u);
    expect_record(cc.events[0].record, measure_event_load_options, 3);
    EXPECT_EQ(cc.events[0].data_to_hash_length, 40u);
    EXPECT_TRUE(fw.live_pools().empty());
}

TEST_F(MeasureEvent, BothProtocolsUseTcg2EvenWhenItFails) {
    fake::tcg2_double tcg2;
    fake::cc_measurement_double cc;
    // Installed before TCG2, so the choice of TCG2 can't come from being installed first.
    cc.install(fw);
    tcg2.install(fw);
    tcg2.hash_status = EFI_DEVICE_ERROR;
    EXPECT_EQ(measure(measure_event_initrd), EFI_DEVICE_ERROR);
    EXPECT_EQ(tcg2.events.size(), 1u);
    EXPECT_TRUE(cc.events.empty());
    EXPECT_TRUE(cc.mapped_pcrs.empty());
    EXPECT_EQ(fw.console_text(), warning(0, 0x80000007));
    EXPECT_TRUE(fw.live_pools().empty());  // freed whatever the firmware answered
}

TEST_F(MeasureEvent, FailuresWarnWithTheirStatus) {
    struct failure { const char* name; bool cc; int step; efi_status status; };
    // step 1: MapPcrToMrIndex refuses, 2: the record's pool is refused, 3: HashLogExtendEvent refuses.
    for (const failure& f : {failure{"cc_map", true, 1, EFI_INVALID_PARAMETER},
                             {"cc_pool", true, 2, EFI_OUT_OF_RESOURCES},
                             {"cc_hash", true, 3, EFI_VOLUME_FULL},
                             {"tcg2_pool", false, 2, EFI_OUT_OF_RESOURCES},
                             {"tcg2_hash", false, 3, EFI_DEVICE_ERROR}}) {
        SCOPED_TRACE(f.name);
        fw.clear_console();
        const unsigned pools_before = fw.pools_allocated();
        fake::tcg2_double tcg2;
        fake::cc_measurement_double cc;
        efi_handle h = f.cc ? cc.install(fw) : tcg2.install(fw);
        if (f.step == 1) cc.map_status = f.status;
        if (f.step == 2)
            fw.fail_service(fake::service::AllocatePool, fw.calls_of(fake::service::AllocatePool) + 1, f.status);
        if (f.step == 3) (f.cc ? cc.hash_status : tcg2.hash_status) = f.status;
        EXPECT_EQ(measure(measure_event_load_options), f.status);
        EXPECT_EQ(fw.console_text(), warning(1, efi_status_code(f.status)));
        EXPECT_TRUE(fw.live_pools().empty());
        if (f.step < 3) {
            EXPECT_TRUE(tcg2.events.empty());
            EXPECT_TRUE(cc.events.empty());
            EXPECT_EQ(fw.pools_allocated(), pools_before);
        }
        fw.clear_faults();
        fw.uninstall_protocol(h, f.cc ? EFI_CC_MEASUREMENT_PROTOCOL_GUID : EFI_TCG2_PROTOCOL_GUID);
    }
}

TEST_F(MeasureEvent, QuietHidesTheWarning) {
    fake::tcg2_double tcg2;
    tcg2.install(fw);
    tcg2.hash_status = EFI_DEVICE_ERROR;
    // The threshold is a global shared with other tests, so it is put back. A threshold of 4 hides
    // the warning while the status still reaches the caller.
    const int32_t saved = log_threshold;
    log_threshold = 4;
    EXPECT_EQ(measure(measure_event_load_options), EFI_DEVICE_ERROR);
    log_threshold = saved;
    EXPECT_EQ(fw.console_text(), "");
}

}  // namespace

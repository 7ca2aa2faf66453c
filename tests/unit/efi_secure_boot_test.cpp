// The secure-boot state from the firmware's variables, on the firmware double.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "boot_parameter_block.h"
#include "efi_stub/console/console_log.h"
#include "efi_stub/measured/secure_boot.h"
#include "efi_stub/boot/stub_globals.h"
#include "tests/fake_firmware/fake_firmware.h"

namespace tarno {
namespace {

using fake::firmware;
using fake::service;

const std::string msg_enabled = "EFI stub: UEFI Secure Boot is enabled.\r\n";
const std::string msg_unknown = "EFI stub: ERROR: Could not determine UEFI Secure Boot status.\r\n";

struct variable_value {
    std::vector<uint8_t> bytes;
    uint32_t attributes = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
};
constexpr uint32_t non_volatile = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;

struct scenario {
    const char* name;
    std::optional<variable_value> secure_boot, setup_mode, mok_state;
    uint8_t state;
    std::string console;
    unsigned reads;  // GetVariable calls: the steps stop at the first decision
};

class SecureBootState : public ::testing::Test {
protected:
    void SetUp() override { log_threshold = 7; }
    void TearDown() override { log_threshold = 7; }
};

TEST_F(SecureBootState, DecidedFromTheThreeVariablesInOrder) {
    const scenario cases[] = {
        {"no SecureBoot", std::nullopt, variable_value{{1}}, variable_value{{1}}, secure_boot_disabled, "", 1},
        {"SecureBoot of two bytes", variable_value{{1, 0}}, std::nullopt, std::nullopt, secure_boot_unknown,
         msg_unknown, 1},
        {"SecureBoot 0", variable_value{{0}}, variable_value{{0}}, std::nullopt, secure_boot_disabled, "", 2},
        {"SecureBoot 1 in setup mode", variable_value{{1}}, variable_value{{1}}, std::nullopt,
         secure_boot_disabled, "", 2},
        {"SecureBoot 1, user mode, no MokSBStateRT", variable_value{{1}}, variable_value{{0}}, std::nullopt,
         secure_boot_enabled, msg_enabled, 3},
        {"SecureBoot 5 counts as on", variable_value{{5}}, variable_value{{0}}, std::nullopt, secure_boot_enabled,
         msg_enabled, 3},
        {"no SetupMode counts as 0", variable_value{{1}}, std::nullopt, std::nullopt, secure_boot_enabled,
         msg_enabled, 3},
        {"SetupMode of two bytes counts as 0", variable_value{{1}}, variable_value{{1, 1}}, std::nullopt,
         secure_boot_enabled, msg_enabled, 3},
        {"SetupMode 2 is not setup mode", variable_value{{1}}, variable_value{{2}}, std::nullopt,
         secure_boot_enabled, msg_enabled, 3},
        {"volatile MokSBStateRT 1", variable_value{{1}}, variable_value{{0}}, variable_value{{1}},
         secure_boot_disabled, "", 3},
        {"non-volatile MokSBStateRT 1", variable_value{{1}}, variable_value{{0}}, variable_value{{1}, non_volatile},
         secure_boot_enabled, msg_enabled, 3},
        {"MokSBStateRT 2", variable_value{{1}}, variable_value{{0}}, variable_value{{2}}, secure_boot_enabled,
         msg_enabled, 3},
        {"MokSBStateRT of two bytes", variable_value{{1}}, variable_value{{0}}, variable_value{{1, 1}},
         secure_boot_enabled, msg_enabled, 3},
    };
    for (const scenario& c : cases) {
        SCOPED_TRACE(c.name);
        firmware fw;
        stub_system_table = fw.system_table();
        if (c.secure_boot)
            fw.put_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, c.secure_boot->attributes, c.secure_boot->bytes);
        if (c.setup_mode)
            fw.put_variable(u"SetupMode", EFI_GLOBAL_VARIABLE, c.setup_mode->attributes, c.setup_mode->bytes);
        if (c.mok_state)
            fw.put_variable(u"MokSBStateRT", sb_state_vendor_guid, c.mok_state->attributes, c.mok_state->bytes);
        // The same names under the other vendor must not count.
        fw.put_variable(u"MokSBStateRT", EFI_GLOBAL_VARIABLE, 0x6, {1});
        fw.put_variable(u"SecureBoot", sb_state_vendor_guid, 0x6, {0});

        EXPECT_EQ(query_secure_boot_state(), c.state);
        EXPECT_EQ(fw.console_text(), c.console);
        EXPECT_EQ(fw.calls_of(service::GetVariable), c.reads);
        EXPECT_EQ(fw.calls_of(service::SetVariable), 0u);
    }
}

// A firmware that cannot read the variable store: reported once, and nothing further is read.
TEST_F(SecureBootState, UnreadableSecureBootIsUnknown) {
    for (efi_status failure : {EFI_DEVICE_ERROR, EFI_INVALID_PARAMETER, EFI_BUFFER_TOO_SMALL}) {
        firmware fw;
        stub_system_table = fw.system_table();
        fw.put_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, 0x6, {1});
        fw.fail_service(service::GetVariable, 1, failure);
        EXPECT_EQ(query_secure_boot_state(), secure_boot_unknown);
        EXPECT_EQ(fw.console_text(), msg_unknown);
        EXPECT_EQ(fw.calls_of(service::GetVariable), 1u);
    }
}

// A failed SetupMode read counts as 0 and a failed MokSBStateRT read as absent: both lead to "on".
TEST_F(SecureBootState, LaterReadFailuresAreSilent) {
    for (unsigned k : {2u, 3u}) {
        SCOPED_TRACE(k);
        firmware fw;
        stub_system_table = fw.system_table();
        fw.put_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, 0x6, {1});
        fw.put_variable(u"SetupMode", EFI_GLOBAL_VARIABLE, 0x6, {k == 2 ? uint8_t(1) : uint8_t(0)});
        if (k == 3) fw.put_variable(u"MokSBStateRT", sb_state_vendor_guid, 0x6, {1});
        fw.fail_service(service::GetVariable, k, EFI_DEVICE_ERROR);
        EXPECT_EQ(query_secure_boot_state(), secure_boot_enabled);
        EXPECT_EQ(fw.console_text(), msg_enabled);
    }
}

// "quiet" hides the level-6 announcement but never the level-3 error.
TEST_F(SecureBootState, QuietHidesOnlyTheAnnouncement) {
    log_threshold = 4;
    {
        firmware fw;
        stub_system_table = fw.system_table();
        fw.put_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, 0x6, {1});
        EXPECT_EQ(query_secure_boot_state(), secure_boot_enabled);
        EXPECT_EQ(fw.console_text(), "");
    }
    {
        firmware fw;
        stub_system_table = fw.system_table();
        fw.put_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, 0x6, {1, 1});
        EXPECT_EQ(query_secure_boot_state(), secure_boot_unknown);
        EXPECT_EQ(fw.console_text(), msg_unknown);
    }
}

}  // namespace
}  // namespace tarno

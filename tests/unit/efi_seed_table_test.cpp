// The random seed table on the firmware double: its sources in order, the variable consumed, an earlier
// table merged or left alone, and no seed bytes in freed memory whatever fails.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "efi_stub/boot/config_table.h"
#include "efi_stub/console/console_log.h"
#include "efi_stub/measured/seed_table.h"
#include "efi_stub/boot/stub_globals.h"
#include "tests/fake_firmware/fake_firmware.h"
#include "tests/fake_firmware/fake_rng.h"

namespace tarno {
namespace {

using fake::firmware;
using fake::service;

const std::string msg_alloc = "EFI stub: WARNING: Failed to allocate memory for RNG seed.\r\n";
const std::string msg_obtain = "EFI stub: WARNING: Failed to obtain seed from EFI_RNG_PROTOCOL or EFI variable\r\n";
const std::string msg_retain = "EFI stub: WARNING: Retaining bootloader-supplied seed only\r\n";

uint32_t read32(const void* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

std::vector<uint8_t> pattern(uint32_t n, uint8_t first) {
    std::vector<uint8_t> v(n);
    for (uint32_t i = 0; i < n; ++i) v[i] = uint8_t(first + i);
    return v;
}

// Every pool handed to FreePool is looked at before the double frees it: how many were freed with a nonzero
// byte after their first four (the seed bytes, past the size word).
unsigned pools_freed_dirty = 0;
efi_status(EFIAPI* real_free_pool)(void*) = nullptr;
efi_status EFIAPI inspecting_free_pool(void* p) {
    const fake::pool_block* pool = firmware::current()->find_pool(p);
    if (pool) {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        for (uint32_t i = 4; i < pool->size; ++i)
            if (b[i] != 0) {
                ++pools_freed_dirty;
                break;
            }
    }
    return real_free_pool(p);
}

class SeedTable : public ::testing::Test {
protected:
    void SetUp() override {
        log_threshold = 7;
        stub_system_table = fw.system_table();
        pools_freed_dirty = 0;
        real_free_pool = fw.boot_services()->FreePool;
        fw.boot_services()->FreePool = inspecting_free_pool;
    }
    void put_seed_variable(const std::vector<uint8_t>& bytes) {
        fw.put_variable(u"RandomSeed", seed_table_guid, 0x7, bytes);
    }
    bool seed_variable_present() const { return fw.find_variable(u"RandomSeed", seed_table_guid) != nullptr; }
    // An earlier stage's table: a pool of the double (so that freeing it is checked), seed_size and bytes;
    // its size word may claim more than it carries.
    uint8_t* put_previous_table(uint32_t seed_size, uint32_t carried) {
        void* p = nullptr;
        EXPECT_EQ(fw.boot_services()->AllocatePool(EfiACPIReclaimMemory, 4 + carried, &p), EFI_SUCCESS);
        auto* t = static_cast<uint8_t*>(p);
        std::memcpy(t, &seed_size, 4);
        for (uint32_t i = 0; i < carried; ++i) t[4 + i] = uint8_t(0x90 + i);
        fw.add_config_table(seed_table_guid, t);
        fw.clear_console();
        return t;
    }
    const uint8_t* installed() const { return static_cast<const uint8_t*>(fw.config_table(seed_table_guid)); }

    firmware fw;
    fake::rng_protocol rng;
};

TEST_F(SeedTable, RngOnly) {
    rng.install(fw);
    EXPECT_EQ(install_seed_table(), EFI_SUCCESS);
    const uint8_t* t = installed();
    ASSERT_NE(t, nullptr);
    const fake::pool_block* pool = fw.find_pool(t);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(pool->size, 36u);
    EXPECT_EQ(pool->type, EfiACPIReclaimMemory);
    EXPECT_EQ(read32(t), 32u);
    EXPECT_EQ(std::vector<uint8_t>(t + 4, t + 36), pattern(32, 0x40));
    ASSERT_EQ(rng.calls().size(), 1u);
    EXPECT_TRUE(rng.calls()[0].raw);
    EXPECT_EQ(fw.console_text(), "");
}

TEST_F(SeedTable, VariableOnlyIsConsumed) {
    put_seed_variable(pattern(64, 0x10));
    EXPECT_EQ(install_seed_table(), EFI_SUCCESS);
    const uint8_t* t = installed();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(fw.find_pool(t)->size, 68u);
    EXPECT_EQ(read32(t), 64u);
    EXPECT_EQ(std::vector<uint8_t>(t + 4, t + 68), pattern(64, 0x10));
    EXPECT_FALSE(seed_variable_present());
    // Deleted the way UEFI spells a deletion: attributes 0, no data.
    ASSERT_EQ(fw.variable_writes().size(), 1u);
    const auto& del = fw.variable_writes()[0];
    EXPECT_EQ(del.name, u"RandomSeed");
    EXPECT_EQ(std::memcmp(&del.vendor, &seed_table_guid, sizeof del.vendor), 0);
    EXPECT_EQ(del.attributes, 0u);
    EXPECT_EQ(del.size, 0u);
    EXPECT_TRUE(del.data_null);
    EXPECT_EQ(fw.console_text(), "");
}

TEST_F(SeedTable, NoSourceChangesNothing) {
    const efi_status s = install_seed_table();
    EXPECT_EQ(s, EFI_NOT_FOUND);  // the LocateProtocol answer
    EXPECT_EQ(fw.pools_allocated(), 0u);
    EXPECT_EQ(fw.config_table_count(), 0u);
    EXPECT_EQ(fw.console_text(), "");
}

TEST_F(SeedTable, RawAlgorithmUnsupportedFallsBackToTheDefault) {
    rng.install(fw);
    rng.raw_answer = EFI_UNSUPPORTED;
    EXPECT_EQ(install_seed_table(), EFI_SUCCESS);
    ASSERT_EQ(rng.calls().size(), 2u);
    EXPECT_TRUE(rng.calls()[0].raw);
    EXPECT_FALSE(rng.calls()[1].raw);
    EXPECT_EQ(rng.calls()[1].buffer, rng.calls()[0].buffer);
    EXPECT_EQ(read32(installed()), 32u);
}

// Any other failure of the raw call is not retried; with a variable the seed is the variable's alone, at
// offset 4, and the room reserved for the RNG stays as spare bytes at the end.
TEST_F(SeedTable, RngFailingWhileTheVariableDelivers) {
    rng.install(fw);
    rng.raw_answer = EFI_DEVICE_ERROR;
    put_seed_variable(pattern(16, 0x10));
    EXPECT_EQ(install_seed_table(), EFI_SUCCESS);
    EXPECT_EQ(rng.calls().size(), 1u);
    const uint8_t* t = installed();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(fw.find_pool(t)->size, 4u + 32 + 16);
    EXPECT_EQ(read32(t), 16u);
    EXPECT_EQ(std::vector<uint8_t>(t + 4, t + 20), pattern(16, 0x10));
    EXPECT_FALSE(seed_variable_present());
}

TEST_F(SeedTable, RngFailingAloneWarnsAndFreesAWipedPool) {
    rng.install(fw);
    rng.raw_answer = EFI_DEVICE_ERROR;
    EXPECT_EQ(install_seed_table(), EFI_DEVICE_ERROR);
    EXPECT_EQ(installed(), nullptr);
    EXPECT_EQ(fw.live_pools().size(), 0u);
    EXPECT_EQ(pools_freed_dirty, 0u);
    EXPECT_EQ(fw.console_text(), msg_obtain);
}

// A variable that reads but does not delete is not used: its reserved bytes are zeroed.
TEST_F(SeedTable, UndeletableVariableIsNotUsed) {
    rng.install(fw);
    put_seed_variable(pattern(24, 0x10));
    fw.fail_service(service::SetVariable, 1, EFI_WRITE_PROTECTED);
    EXPECT_EQ(install_seed_table(), EFI_SUCCESS);
    const uint8_t* t = installed();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(read32(t), 32u);
    EXPECT_EQ(std::vector<uint8_t>(t + 36, t + 60), std::vector<uint8_t>(24, 0));
    EXPECT_TRUE(seed_variable_present());
}

TEST_F(SeedTable, UndeletableVariableWithoutRngTakesTheFailurePath) {
    put_seed_variable(pattern(24, 0x10));
    fw.fail_service(service::SetVariable, 1, EFI_WRITE_PROTECTED);
    EXPECT_EQ(install_seed_table(), EFI_WRITE_PROTECTED);
    EXPECT_EQ(installed(), nullptr);
    EXPECT_EQ(fw.live_pools().size(), 0u);
    EXPECT_EQ(pools_freed_dirty, 0u);
    EXPECT_TRUE(seed_variable_present());
    EXPECT_EQ(fw.console_text(), msg_obtain);
}

TEST_F(SeedTable, PreviousTableOf512BytesIsMergedThenWipedAndFreed) {
    rng.install(fw);
    put_seed_variable(pattern(8, 0x10));
    uint8_t* previous = put_previous_table(512, 512);
    EXPECT_EQ(install_seed_table(), EFI_SUCCESS);
    const uint8_t* t = installed();
    ASSERT_NE(t, nullptr);
    ASSERT_NE(t, previous);
    EXPECT_EQ(fw.find_pool(t)->size, 4u + 32 + 8 + 512);
    EXPECT_EQ(read32(t), 32u + 8 + 512);
    EXPECT_EQ(std::vector<uint8_t>(t + 4, t + 36), pattern(32, 0x40));
    EXPECT_EQ(std::vector<uint8_t>(t + 36, t + 44), pattern(8, 0x10));
    EXPECT_EQ(std::vector<uint8_t>(t + 44, t + 556), pattern(512, 0x90));
    // Freed, its seed bytes zeroed first.
    EXPECT_EQ(fw.find_pool(previous), nullptr);
    EXPECT_EQ(fw.pools_freed(), 1u);
    EXPECT_EQ(pools_freed_dirty, 0u);
    EXPECT_EQ(fw.config_table_count(), 1u);
}

TEST_F(SeedTable, PreviousTableOver512BytesIsLeftAloneAndReplaced) {
    rng.install(fw);
    uint8_t* previous = put_previous_table(513, 513);
    const std::vector<uint8_t> before(previous, previous + 4 + 513);
    EXPECT_EQ(install_seed_table(), EFI_SUCCESS);
    const uint8_t* t = installed();
    ASSERT_NE(t, previous);
    EXPECT_EQ(fw.find_pool(t)->size, 36u);
    EXPECT_EQ(read32(t), 32u);
    ASSERT_NE(fw.find_pool(previous), nullptr);
    EXPECT_EQ(std::vector<uint8_t>(previous, previous + 4 + 513), before);
    EXPECT_EQ(fw.config_table_count(), 1u);
}

TEST_F(SeedTable, NothingNewKeepsThePreviousTableInstalled) {
    rng.install(fw);
    rng.raw_answer = EFI_DEVICE_ERROR;
    uint8_t* previous = put_previous_table(16, 16);
    EXPECT_EQ(install_seed_table(), EFI_DEVICE_ERROR);
    EXPECT_EQ(installed(), previous);
    EXPECT_EQ(std::vector<uint8_t>(previous + 4, previous + 20), pattern(16, 0x90));
    EXPECT_EQ(fw.console_text(), msg_obtain + msg_retain);
    EXPECT_EQ(pools_freed_dirty, 0u);
}

TEST_F(SeedTable, AllocationRefusedLeavesEverythingAsItWas) {
    rng.install(fw);
    put_seed_variable(pattern(8, 0x10));
    for (bool with_previous : {false, true}) {
        SCOPED_TRACE(with_previous);
        fw.clear_console();
        uint8_t* previous = with_previous ? put_previous_table(600, 4) : nullptr;  // retained even if not accepted
        fw.fail_service(service::AllocatePool, fw.calls_of(service::AllocatePool) + 1, EFI_OUT_OF_RESOURCES);
        EXPECT_EQ(install_seed_table(), EFI_OUT_OF_RESOURCES);
        EXPECT_EQ(installed(), previous);
        EXPECT_TRUE(seed_variable_present());
        EXPECT_TRUE(rng.calls().empty());
        EXPECT_EQ(fw.console_text(), with_previous ? msg_alloc + msg_retain : msg_alloc);
    }
}

TEST_F(SeedTable, InstallRefusedWipesAndFreesTheNewTable) {
    rng.install(fw);
    put_seed_variable(pattern(8, 0x10));
    uint8_t* previous = put_previous_table(16, 16);
    fw.fail_service(service::InstallConfigurationTable, 1, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(install_seed_table(), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(installed(), previous);
    EXPECT_EQ(std::vector<uint8_t>(previous + 4, previous + 20), pattern(16, 0x90));
    EXPECT_FALSE(seed_variable_present());  // consumed before the install failed
    EXPECT_EQ(fw.live_pools().size(), 1u);  // only the previous table
    EXPECT_EQ(pools_freed_dirty, 0u);
    EXPECT_EQ(fw.console_text(), msg_obtain + msg_retain);
}

// A firmware whose size query answers more than the variable's bytes later read still gets its variable
// used, with only the bytes read counted.
TEST_F(SeedTable, VariableShorterThanItsSizeQuery) {
    put_seed_variable(pattern(8, 0x10));
    static efi_status(EFIAPI* real_get)(const char16_t*, const efi_guid*, uint32_t*, efi_uintn*, void*);
    real_get = fw.runtime_services()->GetVariable;
    fw.runtime_services()->GetVariable = [](const char16_t* n, const efi_guid* g, uint32_t* a, efi_uintn* s,
                                            void* d) -> efi_status {
        if (*s == 0) {
            *s = 40;
            return EFI_BUFFER_TOO_SMALL;
        }
        return real_get(n, g, a, s, d);
    };
    EXPECT_EQ(install_seed_table(), EFI_SUCCESS);
    const uint8_t* t = installed();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(fw.find_pool(t)->size, 44u);
    EXPECT_EQ(read32(t), 8u);
}

// A firmware that answers a read with more bytes than were asked for: the count never passes the room
// reserved, so seed_size and the merge of an earlier table stay inside the pool.
TEST_F(SeedTable, VariableReadLongerThanAskedIsCappedToItsRoom) {
    put_seed_variable(pattern(8, 0x10));
    put_previous_table(16, 16);
    static efi_status(EFIAPI* real_get)(const char16_t*, const efi_guid*, uint32_t*, efi_uintn*, void*);
    real_get = fw.runtime_services()->GetVariable;
    fw.runtime_services()->GetVariable = [](const char16_t* n, const efi_guid* g, uint32_t* a, efi_uintn* s,
                                            void* d) -> efi_status {
        const efi_status r = real_get(n, g, a, s, d);
        if (r == EFI_SUCCESS) *s = 0x10000;
        return r;
    };
    EXPECT_EQ(install_seed_table(), EFI_SUCCESS);
    const uint8_t* t = installed();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(fw.find_pool(t)->size, 4u + 8 + 16);
    EXPECT_EQ(read32(t), 8u + 16);
    EXPECT_EQ(std::vector<uint8_t>(t + 12, t + 28), pattern(16, 0x90));
}

// A variable of no bytes that is read and deleted gathers nothing: the failure path, not a success.
TEST_F(SeedTable, EmptyVariableIsNoSeed) {
    rng.install(fw);
    rng.raw_answer = EFI_DEVICE_ERROR;
    static efi_status(EFIAPI* real_get)(const char16_t*, const efi_guid*, uint32_t*, efi_uintn*, void*);
    real_get = fw.runtime_services()->GetVariable;
    fw.runtime_services()->GetVariable = [](const char16_t* n, const efi_guid* g, uint32_t* a, efi_uintn* s,
                                            void* d) -> efi_status {
        if (*s == 0) {
            *s = 4;
            return EFI_BUFFER_TOO_SMALL;
        }
        const efi_status r = real_get(n, g, a, s, d);
        if (r == EFI_SUCCESS) *s = 0;
        return r;
    };
    put_seed_variable(pattern(4, 0x10));
    EXPECT_NE(install_seed_table(), EFI_SUCCESS);
    EXPECT_EQ(installed(), nullptr);
    EXPECT_EQ(fw.console_text(), msg_obtain);
}

// Every firmware call of a run with all three sources fails in turn: whatever happens, the configuration
// table holds either the new table or the earlier one, nothing else leaks, and no freed pool holds seed.
TEST(SeedTableSweep, EveryCallFailingOnce) {
    auto prepare = [](firmware& fw, fake::rng_protocol& rng) {
        stub_system_table = fw.system_table();
        rng.install(fw);
        fw.put_variable(u"RandomSeed", seed_table_guid, 0x7, pattern(8, 0x10));
        void* p = nullptr;
        EXPECT_EQ(fw.boot_services()->AllocatePool(EfiACPIReclaimMemory, 4 + 16, &p), EFI_SUCCESS);
        const uint32_t sixteen = 16;
        std::memcpy(p, &sixteen, 4);
        std::memset(static_cast<uint8_t*>(p) + 4, 0x99, 16);
        fw.add_config_table(seed_table_guid, p);
        pools_freed_dirty = 0;
        real_free_pool = fw.boot_services()->FreePool;
        fw.boot_services()->FreePool = inspecting_free_pool;
        return p;
    };
    unsigned first = 0, total = 0;
    {
        firmware fw;
        fake::rng_protocol rng;
        prepare(fw, rng);
        first = fw.call_count();
        EXPECT_EQ(install_seed_table(), EFI_SUCCESS);
        total = fw.call_count();
    }
    ASSERT_GT(total, first + 5);
    for (unsigned n = first + 1; n <= total; ++n) {
        SCOPED_TRACE(n);
        firmware fw;
        fake::rng_protocol rng;
        void* previous = prepare(fw, rng);
        fw.fail_call(n, EFI_DEVICE_ERROR);
        const efi_status s = install_seed_table();
        const void* t = fw.config_table(seed_table_guid);
        ASSERT_NE(t, nullptr);
        if (t != previous) {
            EXPECT_EQ(s, EFI_SUCCESS);
        }
        EXPECT_EQ(pools_freed_dirty, 0u);
        // Pools still live besides the two tables (one the firmware refused to free) hold no seed.
        for (const fake::pool_block& p : fw.live_pools()) {
            if (p.address == t || p.address == previous) continue;
            const uint8_t* b = static_cast<const uint8_t*>(p.address);
            EXPECT_EQ(std::vector<uint8_t>(b, b + p.size), std::vector<uint8_t>(p.size, 0));
        }
        EXPECT_EQ(fw.bad_frees(), 0u);
    }
}

TEST(FirmwareRandom, DefaultAlgorithmOrTheLocateStatus) {
    firmware fw;
    stub_system_table = fw.system_table();
    uint8_t buffer[16] = {};
    EXPECT_EQ(read_firmware_random(sizeof buffer, buffer), EFI_NOT_FOUND);
    fake::rng_protocol rng;
    rng.install(fw);
    EXPECT_EQ(read_firmware_random(sizeof buffer, buffer), EFI_SUCCESS);
    ASSERT_EQ(rng.calls().size(), 1u);
    EXPECT_FALSE(rng.calls()[0].raw);
    EXPECT_EQ(rng.calls()[0].count, 16u);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 16), pattern(16, 0x40));
    rng.default_answer = EFI_NOT_READY;
    EXPECT_EQ(read_firmware_random(sizeof buffer, buffer), EFI_NOT_READY);
}

}  // namespace
}  // namespace tarno

namespace tarno {
namespace {

// The first entry with the GUID wins; a GUID that differs in any byte is another table.
TEST(FindConfigTable, FirstEntryWhoseGuidMatches) {
    firmware fw;
    stub_system_table = fw.system_table();
    EXPECT_EQ(find_config_table(seed_table_guid), nullptr);
    int a = 0, b = 0, c = 0;
    efi_guid near = seed_table_guid;
    near.Data4[7] ^= 1;
    fw.add_config_table(near, &a);
    fw.add_config_table(seed_table_guid, &b);
    fw.add_config_table(seed_table_guid, &c);
    EXPECT_EQ(find_config_table(seed_table_guid), &b);
    EXPECT_EQ(find_config_table(near), &a);
    EXPECT_EQ(find_config_table(tpm_log_table_guid), nullptr);
}

}  // namespace
}  // namespace tarno

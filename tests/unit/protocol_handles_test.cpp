// The handle-list fetch on the firmware double: what each step's failure leaves to the caller.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "efi_stub/efi/efi_graphics.h"
#include "efi_stub/boot/protocol_handles.h"
#include "efi_stub/boot/stub_globals.h"
#include "tests/fake_firmware/fake_firmware.h"

namespace tarno {
namespace {

using fake::service;

std::vector<std::string> call_names(const fake::firmware& f) {
    std::vector<std::string> names;
    for (const auto& c : f.calls()) names.push_back(c.name);
    return names;
}

// Every outcome of a fetch: the step and status it reports, whether the pool is still held (only after a
// failed fill, so that the caller's message comes before the release), and what the release then does.
TEST(ProtocolHandles, EachStepReportsItsAnswerAndTheReleaseFreesOnlyAHeldPool) {
    struct row {
        const char* name;
        service what;  // the failing service (count: which of its calls), or LocateHandle with k 0 for none
        unsigned k;
        efi_status answer;
        handle_list_step step;
        bool held;
        std::vector<std::string> calls;  // up to and including the release
    };
    const std::vector<std::string> all = {"LocateHandle", "AllocatePool", "LocateHandle", "FreePool"};
    const row rows[] = {
        {"complete", service::LocateHandle, 0, EFI_SUCCESS, handle_list_step::complete, true, all},
        {"sizing: not found", service::LocateHandle, 1, EFI_NOT_FOUND, handle_list_step::size_query, false,
         {"LocateHandle"}},
        {"sizing: success", service::LocateHandle, 1, EFI_SUCCESS, handle_list_step::size_query, false,
         {"LocateHandle"}},
        {"pool refused", service::AllocatePool, 1, EFI_OUT_OF_RESOURCES, handle_list_step::pool_allocation, false,
         {"LocateHandle", "AllocatePool"}},
        {"fill refused", service::LocateHandle, 2, EFI_DEVICE_ERROR, handle_list_step::handle_fill, true, all},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        fake::firmware f;
        stub_system_table = f.system_table();
        int instance = 0;
        const efi_handle first = f.new_handle(), second = f.new_handle();
        f.install_protocol(first, EFI_UGA_DRAW_PROTOCOL_GUID, &instance);
        f.install_protocol(second, EFI_UGA_DRAW_PROTOCOL_GUID, &instance);
        if (r.k) f.fail_service(r.what, r.k, r.answer);

        protocol_handle_list list;
        EXPECT_EQ(fetch_protocol_handles(&EFI_UGA_DRAW_PROTOCOL_GUID, &list), r.step == handle_list_step::complete);
        EXPECT_EQ(list.step, r.step);
        EXPECT_EQ(list.status, r.answer);
        EXPECT_EQ(list.pool_held, r.held);
        if (r.held) {
            ASSERT_EQ(f.live_pools().size(), 1u);
            EXPECT_EQ(f.live_pools()[0].address, static_cast<void*>(list.handles));
            EXPECT_EQ(f.live_pools()[0].type, uint32_t(EfiLoaderData));
            EXPECT_EQ(f.live_pools()[0].size, 2 * sizeof(efi_handle));
        } else {
            EXPECT_TRUE(f.live_pools().empty());
        }
        if (r.step == handle_list_step::complete) {
            ASSERT_EQ(list.count, 2u);
            EXPECT_EQ(list.handles[0], first);
            EXPECT_EQ(list.handles[1], second);
        } else {
            EXPECT_EQ(list.count, 0u);
        }

        release_protocol_handles(&list);
        release_protocol_handles(&list);  // a second release frees nothing more
        EXPECT_TRUE(f.live_pools().empty());
        EXPECT_EQ(f.bad_frees(), 0u);
        EXPECT_EQ(call_names(f), r.calls);
        stub_system_table = nullptr;
    }
}

}  // namespace
}  // namespace tarno

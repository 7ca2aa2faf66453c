/*
 * Pins the constants of the EFI definitions to their published values: GUIDs, status codes and the
 * system table signature. GUIDs are compared as text, which checks their fields, while one GUID
 * and the signature are also compared as raw bytes, which checks how they lie in memory. No
 * firmware and no shared state are involved.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "efi_stub/efi/efi.h"

using namespace tarno;

namespace {

std::string guid_text(const efi_guid& g) {
    // The text form has 32 digits and 4 hyphens, so with the terminator it needs 37 bytes.
    char s[40];
    // Data4 is printed byte by byte in memory order, with a hyphen after its second byte.
    // Upper-case digits are needed because the comparison with the table is exact.
    snprintf(s, sizeof s, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.Data1, g.Data2, g.Data3,
             g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return s;
}

struct guid_case {
    // Appears only in failure messages, to tell which constant is wrong.
    const char* name;
    const efi_guid* guid;
    const char* text;
};

}  // namespace

// Every GUID against its registered text form: a single wrong byte would make a lookup miss silently.
TEST(EfiDefinitions, GuidsMatchTheirTextForm) {
    const guid_case cases[] = {
        {"device path", &EFI_DEVICE_PATH_PROTOCOL_GUID, "09576E91-6D3F-11D2-8E39-00A0C969723B"},
        {"loaded image", &EFI_LOADED_IMAGE_PROTOCOL_GUID, "5B1B31A1-9562-11D2-8E3F-00A0C969723B"},
        {"memory attribute", &EFI_MEMORY_ATTRIBUTE_PROTOCOL_GUID, "F4560CF6-40EC-4B4A-A192-BF1D57D0B189"},
        {"graphics output", &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, "9042A9DE-23DC-4A38-96FB-7ADED080516A"},
        {"uga draw", &EFI_UGA_DRAW_PROTOCOL_GUID, "982C298B-F4FA-41CB-B838-77AA688FB839"},
        {"pci io", &EFI_PCI_IO_PROTOCOL_GUID, "4CF5B200-68B8-4CA5-9EEC-B23E3F50029A"},
        {"load file2", &EFI_LOAD_FILE2_PROTOCOL_GUID, "4006C0C1-FCB3-403E-996D-4A6C8724E06D"},
        {"path from text", &EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID, "05C99A21-C70F-4AD2-8A5F-35DF3343F51E"},
        {"simple fs", &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, "964E5B22-6459-11D2-8E39-00A0C969723B"},
        {"file info", &EFI_FILE_INFO_ID, "09576E92-6D3F-11D2-8E39-00A0C969723B"},
        {"rng", &EFI_RNG_PROTOCOL_GUID, "3152BCA5-EADE-433D-862E-C01CDC291F44"},
        {"rng raw", &EFI_RNG_ALGORITHM_RAW, "E43176D7-B6E8-4827-B784-7FFDC4B68561"},
        {"tcg2", &EFI_TCG2_PROTOCOL_GUID, "607F766C-7455-42BE-930B-E4D76DB2720F"},
        {"cc", &EFI_CC_MEASUREMENT_PROTOCOL_GUID, "96751A3D-72F4-41A6-A794-ED5D0E67AE6B"},
        {"tcg2 final", &EFI_TCG2_FINAL_EVENTS_TABLE_GUID, "1E2ED096-30E2-4254-BD89-863BBEF82325"},
        {"cc final", &EFI_CC_FINAL_EVENTS_TABLE_GUID, "DD4A4648-2DE7-4665-964D-21D9EF5FB446"},
        {"acpi", &ACPI_TABLE_GUID, "EB9D2D30-2D88-11D3-9A16-0090273FC14D"},
        {"acpi 2.0", &EFI_ACPI_20_TABLE_GUID, "8868E871-E4F1-11D3-BC22-0080C73C8881"},
        {"global variable", &EFI_GLOBAL_VARIABLE, "8BE4DF61-93CA-11D2-AA0D-00E098032B8C"},
        {"sb state", &sb_state_vendor_guid, "605DAB50-E046-4300-ABB6-3DD810DD8B23"},
        {"console out", &console_output_marker_guid, "D3B36F2C-D551-11D4-9A46-0090273FC14D"},
        {"memory map", &memory_map_table_guid, "800F683F-D08B-423A-A293-965C3C6FE2B4"},
        {"initrd media", &TARNO_EFI_INITRD_MEDIA_GUID, "5568E427-68FC-4F3D-AC74-CA555231CC68"},
        {"seed", &seed_table_guid, "1CE1E5BC-7CEB-42F2-81E5-8AADF180F57B"},
        {"tpm log", &tpm_log_table_guid, "B7799CB0-ECA2-4943-9667-1FAE07B747FA"},
    };
    // guid_text returns a std::string, so this compares contents and not pointers.
    for (const auto& c : cases) EXPECT_EQ(guid_text(*c.guid), c.text) << c.name;
}

// The initrd GUID's wire bytes as the device-path node carries them.
TEST(EfiDefinitions, GuidBytesAreLittleEndianInTheFirstThreeGroups) {
    // Data1 is 0x5568E427 and is stored as 27 e4 68 55; Data2 and Data3 are reversed in the same
    // way. The last eight bytes are a plain array and keep the order of the text form.
    const uint8_t expect[16] = {0x27, 0xe4, 0x68, 0x55, 0xfc, 0x68, 0x3d, 0x4f,
                                0xac, 0x74, 0xca, 0x55, 0x52, 0x31, 0xcc, 0x68};
    EXPECT_EQ(0, memcmp(&TARNO_EFI_INITRD_MEDIA_GUID, expect, 16));
}

TEST(EfiDefinitions, StatusCodes) {
    // An error code is its number with the top bit of 32 set: not found is 14, hence 0x8000000e,
    // and timeout is 18, hence 0x80000012.
    EXPECT_EQ(efi_status_code(EFI_LOAD_ERROR), 0x80000001u);
    EXPECT_EQ(efi_status_code(EFI_INVALID_PARAMETER), 0x80000002u);
    EXPECT_EQ(efi_status_code(EFI_UNSUPPORTED), 0x80000003u);
    EXPECT_EQ(efi_status_code(EFI_BUFFER_TOO_SMALL), 0x80000005u);
    EXPECT_EQ(efi_status_code(EFI_NOT_READY), 0x80000006u);
    EXPECT_EQ(efi_status_code(EFI_OUT_OF_RESOURCES), 0x80000009u);
    EXPECT_EQ(efi_status_code(EFI_NOT_FOUND), 0x8000000eu);
    EXPECT_EQ(efi_status_code(EFI_TIMEOUT), 0x80000012u);
    // Success has the top bit clear, and that bit is what separates it from the errors above.
    EXPECT_FALSE(efi_is_error(EFI_SUCCESS));
    EXPECT_TRUE(efi_is_error(EFI_NOT_FOUND));
    // The system-table signature is the bytes "IBI SYST".
    EXPECT_EQ(0, memcmp(&EFI_SYSTEM_TABLE_SIGNATURE, "IBI SYST", 8));
}

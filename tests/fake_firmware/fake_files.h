// File-side doubles for the firmware double: a volume (EFI_SIMPLE_FILE_SYSTEM_PROTOCOL with its
// EFI_FILE_PROTOCOL files), a boot loader's initrd provider (EFI_LOAD_FILE2_PROTOCOL on a device path) and
// the device-path text converter (EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL). Every member goes through
// firmware::enter(service::ProtocolMember, "<name>"), so it is counted and can be made to fail; the names are
// "FS.OpenVolume", "FILE.Open", "FILE.Close", "FILE.GetInfo", "FILE.Read", "LF2.LoadFile",
// "DPFT.ConvertTextToDevicePath" (an injected failure answers NULL there).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/fake_firmware/fake_firmware.h"

namespace tarno::fake {

// Device-path bytes: a node, and whole paths ended by the end node.
std::vector<uint8_t> device_path_node(uint8_t type, uint8_t subtype, const std::vector<uint8_t>& body);
std::vector<uint8_t> file_path_node(const std::u16string& path);  // type 4, subtype 4, NUL included
std::vector<uint8_t> end_node();

// A volume with files. Names are matched as Open receives them, after one leading '\' is dropped, case
// sensitive. Installs itself on a handle of the double (a new one, or the one given).
class volume {
public:
    explicit volume(firmware& fw, efi_handle handle = nullptr);
    ~volume();
    volume(const volume&) = delete;
    volume& operator=(const volume&) = delete;

    efi_handle handle() const { return handle_; }
    efi_simple_file_system_protocol* protocol() { return &fs_.protocol; }

    void add_file(const std::u16string& name, const std::vector<uint8_t>& bytes);
    // GetInfo answers this FileSize for the file instead of its length (Read still ends at its bytes).
    void set_reported_size(const std::u16string& name, uint64_t size);

    // Read hands out at most this many bytes per call.
    uint32_t read_limit = 0xffffffffu;
    // Read answers EFI_SUCCESS with 0 bytes (a file that never makes progress).
    bool reads_bring_nothing = false;
    // The next Read reports this byte count, whatever it was asked for and copied (once, then cleared).
    std::optional<uint32_t> next_read_claims;

    const std::vector<std::u16string>& opened_names() const { return opened_; }  // as Open received them
    const std::vector<uint32_t>& read_requests() const { return read_requests_; }  // sizes asked of Read
    unsigned open_count() const { return open_; }  // roots and files opened and not yet closed
    unsigned volumes_opened() const { return volumes_opened_; }

    struct open_file;

private:
    static efi_status EFIAPI open_volume_entry(efi_simple_file_system_protocol* self, efi_file_protocol** root);
    open_file* new_file(const std::u16string* name);

    struct fs_record {
        efi_simple_file_system_protocol protocol;  // first: the thunk finds the volume from This
        volume* owner;
    } fs_{};
    firmware& fw_;
    efi_handle handle_;
    std::map<std::u16string, std::vector<uint8_t>> files_;
    std::map<std::u16string, uint64_t> reported_size_;
    std::deque<std::unique_ptr<open_file>> handles_;
    std::vector<std::u16string> opened_;
    std::vector<uint32_t> read_requests_;
    unsigned open_ = 0;
    unsigned volumes_opened_ = 0;
    friend struct open_file;
};

// A boot loader's initrd: LOAD_FILE2 and the device path on a new handle (by default the initrd's vendor
// media path). LoadFile answers the size query with EFI_BUFFER_TOO_SMALL and the size, then copies the bytes.
class initrd_provider {
public:
    initrd_provider(firmware& fw, const std::vector<uint8_t>& data, const std::vector<uint8_t>& device_path);
    efi_handle handle() const { return handle_; }

    // The size query answers this status instead (the size is still written).
    std::optional<efi_status> size_query_answer;
    // The load leaves this size instead of the data's length (bytes copied: the smaller of the two).
    std::optional<uint32_t> loaded_size;
    unsigned load_calls = 0;
    std::vector<uint32_t> buffers;  // the Buffer argument of each call (0 for NULL)

private:
    static efi_status EFIAPI load_file_entry(efi_load_file2_protocol* self, efi_device_path_protocol* path,
                                             efi_boolean boot_policy, efi_uintn* size, void* buffer);
    struct lf_record {
        efi_load_file2_protocol protocol;  // first: the thunk finds the provider from This
        initrd_provider* owner;
    } lf_{};
    firmware& fw_;
    efi_handle handle_;
    std::vector<uint8_t> data_;
};

// EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL on a new handle. `convert` gives the path bytes for a text (nullopt:
// the conversion fails); each path is handed out in a pool of the double, which the stub must free.
class text_to_path {
public:
    explicit text_to_path(firmware& fw);
    efi_device_path_from_text_protocol* protocol() { return &protocol_; }
    std::function<std::optional<std::vector<uint8_t>>(const std::u16string&)> convert;
    std::vector<std::u16string> texts;  // what ConvertTextToDevicePath received

private:
    static efi_device_path_protocol* EFIAPI to_path_entry(const char16_t* text);
    static efi_device_path_protocol* EFIAPI to_node_entry(const char16_t* text);
    efi_device_path_from_text_protocol protocol_{};
    firmware& fw_;
    efi_handle handle_;
};

}  // namespace tarno::fake

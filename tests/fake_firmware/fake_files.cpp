#include "tests/fake_firmware/fake_files.h"

#include <gtest/gtest.h>

#include <cstring>

namespace tarno::fake {

// Returns from the enclosing function, so it fits only entries that answer an efi_status and
// should do nothing else when a failure is injected. Close and the text converter call enter
// themselves for that reason.
#define MEMBER(name) \
    if (auto injected = firmware::current()->enter(service::ProtocolMember, name)) return *injected

// The length field counts the 4 header bytes too and is stored low byte first: a 6-byte body gives
// 0a 00. It has 16 bits, so the body may be at most 65531 bytes.
std::vector<uint8_t> device_path_node(uint8_t type, uint8_t subtype, const std::vector<uint8_t>& body) {
    const size_t length = body.size() + 4;
    std::vector<uint8_t> node = {type, subtype, uint8_t(length), uint8_t(length >> 8)};
    node.insert(node.end(), body.begin(), body.end());
    return node;
}

// Each UTF-16 unit is written low byte first, then a two-byte NUL. The path "a" gives the body 61
// 00 00 00 and a node of 8 bytes.
std::vector<uint8_t> file_path_node(const std::u16string& path) {
    std::vector<uint8_t> body;
    for (char16_t u : path) {
        body.push_back(uint8_t(u));
        body.push_back(uint8_t(u >> 8));
    }
    body.push_back(0);
    body.push_back(0);
    return device_path_node(EFI_DEVICE_PATH_TYPE_MEDIA, EFI_DEVICE_PATH_SUBTYPE_MEDIA_FILE_PATH, body);
}

std::vector<uint8_t> end_node() { return {EFI_DEVICE_PATH_TYPE_END, EFI_DEVICE_PATH_SUBTYPE_END_ENTIRE, 4, 0}; }

// ---- volume ----

struct volume::open_file {
    efi_file_protocol protocol;  // first member: the thunks find the object from This
    volume* owner;
    bool root;
    std::u16string name;
    uint64_t position;
    bool open;

    static open_file* of(efi_file_protocol* p) { return reinterpret_cast<open_file*>(p); }

    static efi_status EFIAPI open_entry(efi_file_protocol* self, efi_file_protocol** out, char16_t* name,
                                        uint64_t mode, uint64_t attributes) {
        MEMBER("FILE.Open");
        open_file* f = of(self);
        if (!f->open) {
            ADD_FAILURE() << "Open on a closed file";
            return EFI_INVALID_PARAMETER;
        }
        if (!out || !name) return EFI_INVALID_PARAMETER;
        std::u16string n(name);
        f->owner->opened_.push_back(n);
        if (mode != EFI_FILE_MODE_READ || attributes != 0) return EFI_ACCESS_DENIED;
        if (!n.empty() && n[0] == u'\\') n.erase(0, 1);
        if (!f->owner->files_.count(n)) return EFI_NOT_FOUND;
        *out = &f->owner->new_file(&n)->protocol;
        return EFI_SUCCESS;
    }
    // Close always closes the handle (UEFI's Close cannot fail); an injected status is only answered.
    static efi_status EFIAPI close_entry(efi_file_protocol* self) {
        auto injected = firmware::current()->enter(service::ProtocolMember, "FILE.Close");
        open_file* f = of(self);
        if (!f->open) {
            ADD_FAILURE() << "a file closed twice";
            return EFI_INVALID_PARAMETER;
        }
        f->open = false;
        --f->owner->open_;
        return injected ? *injected : EFI_SUCCESS;
    }
    static efi_status EFIAPI get_info_entry(efi_file_protocol* self, const efi_guid* type, efi_uintn* size,
                                            void* buffer) {
        MEMBER("FILE.GetInfo");
        open_file* f = of(self);
        if (!type || !size || !efi_guid_equal(*type, EFI_FILE_INFO_ID)) return EFI_UNSUPPORTED;
        const size_t needed = efi_file_info_fixed_bytes + 2 * (f->name.size() + 1);
        if (*size < needed) {
            *size = static_cast<efi_uintn>(needed);
            return EFI_BUFFER_TOO_SMALL;
        }
        if (!buffer) return EFI_INVALID_PARAMETER;
        const auto& bytes = f->owner->files_.at(f->name);
        auto reported = f->owner->reported_size_.find(f->name);
        auto* info = static_cast<efi_file_info*>(buffer);
        memset(buffer, 0, needed);
        info->Size = needed;
        info->FileSize = reported != f->owner->reported_size_.end() ? reported->second : bytes.size();
        info->PhysicalSize = (bytes.size() + 511) & ~size_t(511);
        memcpy(info->FileName, f->name.c_str(), 2 * (f->name.size() + 1));
        *size = static_cast<efi_uintn>(needed);
        return EFI_SUCCESS;
    }
    static efi_status EFIAPI read_entry(efi_file_protocol* self, efi_uintn* size, void* buffer) {
        MEMBER("FILE.Read");
        open_file* f = of(self);
        if (!size || (*size && !buffer)) return EFI_INVALID_PARAMETER;
        f->owner->read_requests_.push_back(*size);
        if (f->root) return EFI_UNSUPPORTED;
        const auto& bytes = f->owner->files_.at(f->name);
        uint64_t n = *size;
        if (n > f->owner->read_limit) n = f->owner->read_limit;
        const uint64_t left = f->position < bytes.size() ? bytes.size() - f->position : 0;
        if (n > left) n = left;
        if (f->owner->reads_bring_nothing) n = 0;
        if (n && !firmware::backed(reinterpret_cast<uintptr_t>(buffer), n))
            ADD_FAILURE() << "Read into memory the double does not back";
        else if (n)
            memcpy(buffer, bytes.data() + f->position, n);
        f->position += n;
        *size = static_cast<efi_uintn>(n);
        if (f->owner->next_read_claims) {
            *size = *f->owner->next_read_claims;
            f->owner->next_read_claims.reset();
        }
        return EFI_SUCCESS;
    }
};

namespace {
efi_status EFIAPI file_unsupported(...) {
    ADD_FAILURE() << "a file member the stub does not use";
    return EFI_UNSUPPORTED;
}
}  // namespace

volume::volume(firmware& fw, efi_handle handle) : fw_(fw), handle_(handle ? handle : fw.new_handle()) {
    fs_.protocol.Revision = 0x00010000;
    fs_.protocol.OpenVolume = open_volume_entry;
    fs_.owner = this;
    fw_.install_protocol(handle_, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &fs_.protocol);
}

// Uninstalls only while fw_ is still the current double. The comparison needs just its address, so
// fw_ is not called otherwise.
volume::~volume() {
    if (firmware::current() == &fw_) fw_.uninstall_protocol(handle_, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID);
}

void volume::add_file(const std::u16string& name, const std::vector<uint8_t>& bytes) { files_[name] = bytes; }

void volume::set_reported_size(const std::u16string& name, uint64_t size) { reported_size_[name] = size; }

// A null name makes a root. Handles are held by unique_ptr, so the protocol pointers given out
// stay valid as more are opened, and closed ones remain until the volume goes.
volume::open_file* volume::new_file(const std::u16string* name) {
    handles_.push_back(std::make_unique<open_file>());
    open_file& f = *handles_.back();
    f.protocol.Revision = 0x00010000;
    f.protocol.Open = open_file::open_entry;
    f.protocol.Close = open_file::close_entry;
    f.protocol.Delete = reinterpret_cast<decltype(f.protocol.Delete)>(file_unsupported);
    f.protocol.Read = open_file::read_entry;
    f.protocol.Write = reinterpret_cast<decltype(f.protocol.Write)>(file_unsupported);
    f.protocol.GetPosition = reinterpret_cast<decltype(f.protocol.GetPosition)>(file_unsupported);
    f.protocol.SetPosition = reinterpret_cast<decltype(f.protocol.SetPosition)>(file_unsupported);
    f.protocol.GetInfo = open_file::get_info_entry;
    f.protocol.SetInfo = reinterpret_cast<decltype(f.protocol.SetInfo)>(file_unsupported);
    f.protocol.Flush = reinterpret_cast<decltype(f.protocol.Flush)>(file_unsupported);
    f.owner = this;
    f.root = name == nullptr;
    if (name) f.name = *name;
    f.position = 0;
    f.open = true;
    ++open_;
    return &f;
}

// Each call makes a fresh root, which counts in open_count() until it is closed like any file.
efi_status EFIAPI volume::open_volume_entry(efi_simple_file_system_protocol* self, efi_file_protocol** root) {
    MEMBER("FS.OpenVolume");
    volume* v = reinterpret_cast<fs_record*>(self)->owner;
    if (!root) return EFI_INVALID_PARAMETER;
    ++v->volumes_opened_;
    *root = &v->new_file(nullptr)->protocol;
    return EFI_SUCCESS;
}

// ---- initrd provider ----

initrd_provider::initrd_provider(firmware& fw, const std::vector<uint8_t>& data,
                                 const std::vector<uint8_t>& device_path)
    : fw_(fw), handle_(fw.new_handle()), data_(data) {
    // The firmware is given the address of a member, and nothing here uninstalls it, so the
    // provider must stay in place for as long as the protocol may be called. The data is copied,
    // so the caller's vector need not stay.
    lf_.protocol.LoadFile = load_file_entry;
    lf_.owner = this;
    fw_.set_device_path(handle_, device_path);
    fw_.install_protocol(handle_, EFI_LOAD_FILE2_PROTOCOL_GUID, &lf_.protocol);
}

efi_status EFIAPI initrd_provider::load_file_entry(efi_load_file2_protocol* self, efi_device_path_protocol* path,
                                                   efi_boolean boot_policy, efi_uintn* size, void* buffer) {
    MEMBER("LF2.LoadFile");
    initrd_provider* p = reinterpret_cast<lf_record*>(self)->owner;
    ++p->load_calls;
    // Recorded before the checks, so refused calls and size queries count too.
    p->buffers.push_back(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(buffer)));
    if (!path || !size || boot_policy) return EFI_INVALID_PARAMETER;
    // The remaining path handed back must be the end node (the provider sits on exactly the initrd's path).
    if (path->Type != EFI_DEVICE_PATH_TYPE_END) ADD_FAILURE() << "LoadFile given a path that is not the end node";
    const uint32_t length = static_cast<uint32_t>(p->data_.size());
    // A buffer that is too small is treated like a size query, so size_query_answer applies to it
    // as well.
    if (!buffer || *size < length) {
        *size = length;
        return p->size_query_answer ? *p->size_query_answer : EFI_BUFFER_TOO_SMALL;
    }
    // The whole data length must be backed, even when loaded_size asks for fewer bytes to be
    // copied.
    if (!firmware::backed(reinterpret_cast<uintptr_t>(buffer), length)) {
        ADD_FAILURE() << "LoadFile into memory the double does not back";
        return EFI_INVALID_PARAMETER;
    }
    // Lets a test make the reported size disagree with the data. With 100 bytes of data, a
    // loaded_size of 60 copies and reports 60, while 200 copies 100 and reports 200.
    const uint32_t loaded = p->loaded_size ? *p->loaded_size : length;
    memcpy(buffer, p->data_.data(), loaded < length ? loaded : length);
    *size = loaded;
    return EFI_SUCCESS;
}

// ---- device-path text ----

namespace {
// The conversion functions receive only a text and no This, so the converter is found here. The
// one constructed last is used, and it must still exist when a conversion is called.
text_to_path* current_converter = nullptr;
}

text_to_path::text_to_path(firmware& fw) : fw_(fw), handle_(fw.new_handle()) {
    protocol_.ConvertTextToDeviceNode = to_node_entry;
    protocol_.ConvertTextToDevicePath = to_path_entry;
    fw_.install_protocol(handle_, EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID, &protocol_);
    current_converter = this;
}

efi_device_path_protocol* EFIAPI text_to_path::to_node_entry(const char16_t*) {
    ADD_FAILURE() << "ConvertTextToDeviceNode is not used by the stub";
    return nullptr;
}

// Every failure is answered with NULL, as the protocol has no status to return. An injected
// failure comes before the text is recorded, while a text that `convert` rejects is still listed
// in texts.
efi_device_path_protocol* EFIAPI text_to_path::to_path_entry(const char16_t* text) {
    if (firmware::current()->enter(service::ProtocolMember, "DPFT.ConvertTextToDevicePath")) return nullptr;
    text_to_path* t = current_converter;
    if (!t || !text) return nullptr;
    t->texts.emplace_back(text);
    if (!t->convert) return nullptr;
    std::optional<std::vector<uint8_t>> bytes = t->convert(t->texts.back());
    if (!bytes) return nullptr;
    void* pool = nullptr;
    // The converted bytes live in a local vector that ends with this call, so they are copied into
    // a pool allocation that the caller then owns.
    if (t->fw_.allocate_pool(EfiBootServicesData, static_cast<efi_uintn>(bytes->size()), &pool) != EFI_SUCCESS)
        return nullptr;
    memcpy(pool, bytes->data(), bytes->size());
    return static_cast<efi_device_path_protocol*>(pool);
}

}  // namespace tarno::fake

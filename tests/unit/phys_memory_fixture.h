// Host tests: a zeroed buffer that stands for physical memory [base, base + size) while the object lives.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "decompressor/phys_memory.h"

namespace tarno_test {

class test_phys_memory {
public:
    test_phys_memory(uint32_t base, uint32_t size) : base_(base), bytes_(size) {
        tarno::phys_memory_attach(base, bytes_.data(), size);
    }
    ~test_phys_memory() { tarno::phys_memory_attach(0, nullptr, 0); }
    test_phys_memory(const test_phys_memory&) = delete;
    test_phys_memory& operator=(const test_phys_memory&) = delete;

    uint8_t* at(uint32_t address) { return bytes_.data() + (address - base_); }
    void write(uint32_t address, const void* data, uint32_t length) { std::memcpy(at(address), data, length); }
    void write_string(uint32_t address, const std::string& text) {  // with its terminator
        write(address, text.c_str(), uint32_t(text.size() + 1));
    }
    template <typename T>
    void put(uint32_t address, T value) { write(address, &value, sizeof(value)); }

private:
    uint32_t base_;
    std::vector<uint8_t> bytes_;
};

}  // namespace tarno_test

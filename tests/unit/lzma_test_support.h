// Shared helpers of the LZMA and unpacking tests: reports, stream files from liblzma (through the 64-bit
// lzma_fixture_encoder next to the test binary) and from xz, machine-code samples, heap reset.
// An input that cannot be made (a missing library, an encoder that fails) throws: the calling test fails
// instead of going on with less input than it asked for.
#pragma once

#include <stdint.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "decompressor/lzma_decoder.h"
#include "decompressor/stage_heap.h"

namespace tarno_test {

inline std::vector<std::string>& reports() {
    static std::vector<std::string> r;
    return r;
}
inline void record_report(const char* message) { reports().push_back(message); }

inline void reset_stage_heap() {
    tarno::stage_heap_base = 0;
    tarno::stage_heap_limit = 0;
    tarno::stage_heap_cursor = 0;
    tarno::stage_heap_live_blocks = 0;
}

inline std::string binary_dir() {
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    std::string s(path, n);
    return s.substr(0, s.rfind('/'));
}

inline std::vector<uint8_t> read_bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline void write_bytes(const std::string& path, const std::vector<uint8_t>& data) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

inline std::string scratch_path(const std::string& name) {
    return binary_dir() + "/lzma_scratch." + std::to_string(getpid()) + "." + name;
}

inline bool run_command(const std::string& command) { return std::system(command.c_str()) == 0; }

// mode "alone" (size not stated, end marker) or "sized" (size in the header, no end marker); -1 keeps the
// preset's lc, lp, pb or dictionary size.
inline std::vector<uint8_t> liblzma_stream(const std::vector<uint8_t>& input, const std::string& mode,
                                           const std::string& preset, int lc = -1, int lp = -1, int pb = -1,
                                           long dictionary = -1) {
    const std::string in = scratch_path("in"), out = scratch_path("out");
    write_bytes(in, input);
    std::string command = binary_dir() + "/lzma_fixture_encoder " + mode + " " + preset + " " +
                          std::to_string(lc) + " " + std::to_string(lp) + " " + std::to_string(pb) + " " +
                          std::to_string(dictionary) + " " + in + " " + out;
    std::vector<uint8_t> stream;
    if (run_command(command)) stream = read_bytes(out);
    std::remove(in.c_str());
    std::remove(out.c_str());
    if (stream.empty()) throw std::runtime_error("no stream from: " + command);
    return stream;
}

inline std::vector<uint8_t> xz_stream(const std::vector<uint8_t>& input, const std::string& options) {
    const std::string in = scratch_path("xzin"), out = scratch_path("xzout");
    write_bytes(in, input);
    std::vector<uint8_t> stream;
    if (run_command("xz --format=lzma " + options + " -c " + in + " > " + out)) stream = read_bytes(out);
    std::remove(in.c_str());
    std::remove(out.c_str());
    if (stream.empty()) throw std::runtime_error("no stream from xz --format=lzma " + options);
    return stream;
}

// Real i386 machine code: a slice of a 32-bit library, exactly `length` bytes long.
inline std::vector<uint8_t> machine_code(size_t offset, size_t length, const char* library = "/usr/lib32/libc.so.6") {
    std::vector<uint8_t> all = read_bytes(library);
    if (length == 0 || all.size() < offset || all.size() - offset < length)
        throw std::runtime_error(std::string(library) + " is missing or holds fewer than " +
                                 std::to_string(offset + length) + " bytes");
    return std::vector<uint8_t>(all.begin() + offset, all.begin() + offset + length);
}

inline std::vector<uint8_t> random_bytes(size_t length, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(length);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

// An input record over bytes wholly in memory, as the payload step sets it up; reports go to `on_error`.
inline tarno::lzma_input_record memory_input(const uint8_t* data, uint32_t length,
                                             tarno::lzma_error_fn on_error = record_report) {
    tarno::lzma_input_record r{};
    r.input_refill_fn = tarno::input_fill_none;
    r.input_next = data;
    r.input_start = const_cast<uint8_t*>(data);
    r.input_end = data + length;
    r.input_available = static_cast<int32_t>(length);
    r.input_error_fn = on_error;
    return r;
}

}  // namespace tarno_test

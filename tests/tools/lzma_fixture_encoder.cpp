// Writes LZMA-alone test streams with liblzma (a 64-bit host program; the 32-bit tests run it).
//
//   lzma_fixture_encoder alone PRESET LC LP PB DICT INPUT OUTPUT
//       LZMA-alone container with the size not stated and an end marker. PRESET is 0..9, optionally
//       followed by "e"; LC, LP, PB and DICT of -1 keep the preset's value.
//   lzma_fixture_encoder sized PRESET LC LP PB DICT INPUT OUTPUT
//       the same header written by hand with the real uncompressed size, then a raw LZMA1 stream without
//       an end marker.
#include <lzma.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> read_file(const char* path) {
    std::vector<uint8_t> data;
    FILE* f = std::fopen(path, "rb");
    if (!f) { std::perror(path); std::exit(2); }
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
    std::fclose(f);
    return data;
}

std::vector<uint8_t> run(lzma_stream& strm, const std::vector<uint8_t>& input) {
    std::vector<uint8_t> out(input.size() + input.size() / 2 + 65536);
    strm.next_in = input.data();
    strm.avail_in = input.size();
    strm.next_out = out.data();
    strm.avail_out = out.size();
    lzma_ret ret = lzma_code(&strm, LZMA_FINISH);
    if (ret != LZMA_STREAM_END) { std::fprintf(stderr, "lzma_code: %d\n", ret); std::exit(2); }
    out.resize(strm.total_out);
    lzma_end(&strm);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 9) { std::fprintf(stderr, "usage: see the source\n"); return 2; }
    const std::string mode = argv[1];
    std::string preset_text = argv[2];
    uint32_t preset = std::strtoul(preset_text.c_str(), nullptr, 10);
    if (preset_text.back() == 'e') preset |= LZMA_PRESET_EXTREME;
    lzma_options_lzma opt;
    if (lzma_lzma_preset(&opt, preset)) { std::fprintf(stderr, "bad preset\n"); return 2; }
    const long lc = std::strtol(argv[3], nullptr, 0), lp = std::strtol(argv[4], nullptr, 0);
    const long pb = std::strtol(argv[5], nullptr, 0), dict = std::strtol(argv[6], nullptr, 0);
    if (lc >= 0) opt.lc = lc;
    if (lp >= 0) opt.lp = lp;
    if (pb >= 0) opt.pb = pb;
    if (dict >= 0) opt.dict_size = dict;
    const std::vector<uint8_t> input = read_file(argv[7]);

    std::vector<uint8_t> stream;
    lzma_stream strm = LZMA_STREAM_INIT;
    if (mode == "alone") {
        if (lzma_alone_encoder(&strm, &opt) != LZMA_OK) { std::fprintf(stderr, "alone encoder\n"); return 2; }
        stream = run(strm, input);
    } else if (mode == "sized") {
        opt.ext_flags = 0;  // no end marker
        lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
        if (lzma_raw_encoder(&strm, filters) != LZMA_OK) { std::fprintf(stderr, "raw encoder\n"); return 2; }
        std::vector<uint8_t> raw = run(strm, input);
        stream.push_back(static_cast<uint8_t>(opt.lc + 9 * (opt.lp + 5 * opt.pb)));
        for (int i = 0; i < 4; ++i) stream.push_back(static_cast<uint8_t>(opt.dict_size >> (8 * i)));
        const uint64_t size = input.size();
        for (int i = 0; i < 8; ++i) stream.push_back(static_cast<uint8_t>(size >> (8 * i)));
        stream.insert(stream.end(), raw.begin(), raw.end());
    } else {
        std::fprintf(stderr, "unknown mode\n");
        return 2;
    }
    FILE* f = std::fopen(argv[8], "wb");
    if (!f || std::fwrite(stream.data(), 1, stream.size(), f) != stream.size() || std::fclose(f) != 0) {
        std::perror(argv[8]);
        return 2;
    }
    return 0;
}

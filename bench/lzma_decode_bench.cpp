// Decode speed of the stage's LZMA decoder against liblzma's LZMA-alone decoder, on the benchmark corpus
// (code.bin, mixed.bin) packed as the image packs its payload (preset 9e: lc 3, lp 0, pb 2, 64 MiB
// dictionary, end marker). Both decode into one preallocated buffer, interleaved round by round; the last
// line gives the median time ratios (thread CPU time).
//
//   lzma_decode_bench CORPUS_DIR [ROUNDS]      (64-bit, against the host's liblzma; writes CORPUS_DIR/NAME.lzma)
//   lzma_decode_bench32 CORPUS_DIR [ROUNDS]    (-m32 with the stage's code flags, against Debian's i386 liblzma)
#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <lzma.h>

#include "decompressor/lzma_decoder.h"

namespace {

// A file that cannot be opened gives an empty vector, not an error, so a missing file and an empty
// one look the same; main tests empty() wherever a file is required.
std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Ends the process with status 1. The callers rely on it not returning: they use their results
// right after the test.
void fail(const std::string& what) {
    std::fprintf(stderr, "lzma_decode_bench: %s\n", what.c_str());
    std::exit(1);
}

// Drops the decoder's error text; a failed decode still shows through the false return, which
// decode_ours passes to fail.
void report_ignore(const char*) {}

// The thread's own CPU time: the machine is usually shared with builds, so wall time would measure them too.
double cpu_now() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double decode_ours(const std::vector<uint8_t>& stream, std::vector<uint8_t>& out, uint32_t* decoded) {
    tarno::lzma_input_record in{};
    in.input_refill_fn = tarno::input_fill_none;
    in.input_next = stream.data();
    in.input_start = const_cast<uint8_t*>(stream.data());
    in.input_end = stream.data() + stream.size();
    in.input_available = static_cast<int32_t>(stream.size());
    in.input_error_fn = report_ignore;
    const double start = cpu_now();
    const bool ok = tarno::lzma_decode_stream(&in, out.data(), static_cast<uint32_t>(out.size()), decoded);
    const double t = cpu_now() - start;
    if (!ok) fail("our decoder refused the stream");
    return t;
}

// The ratio line names the build: plain for the 64-bit host, " (i686)" for the stage's 32-bit code.
#if defined(__i386__)
const char* const build_tag = " (i686)";
#else
const char* const build_tag = "";
#endif

std::vector<uint8_t> encode_9e(const std::vector<uint8_t>& input) {
    lzma_options_lzma opt;
    lzma_lzma_preset(&opt, 9 | LZMA_PRESET_EXTREME);
    lzma_stream strm = LZMA_STREAM_INIT;
    if (lzma_alone_encoder(&strm, &opt) != LZMA_OK) fail("encoder");
    std::vector<uint8_t> out(input.size() + input.size() / 2 + 65536);
    strm.next_in = input.data();
    strm.avail_in = input.size();
    strm.next_out = out.data();
    strm.avail_out = out.size();
    if (lzma_code(&strm, LZMA_FINISH) != LZMA_STREAM_END) fail("encoding");
    out.resize(strm.total_out);
    lzma_end(&strm);
    return out;
}

double decode_liblzma(const std::vector<uint8_t>& stream, std::vector<uint8_t>& out, size_t* decoded) {
    lzma_stream strm = LZMA_STREAM_INIT;
    const double start = cpu_now();
    if (lzma_alone_decoder(&strm, UINT64_MAX) != LZMA_OK) fail("liblzma decoder");
    strm.next_in = stream.data();
    strm.avail_in = stream.size();
    strm.next_out = out.data();
    strm.avail_out = out.size();
    const lzma_ret ret = lzma_code(&strm, LZMA_FINISH);
    *decoded = strm.total_out;
    lzma_end(&strm);
    const double t = cpu_now() - start;
    if (ret != LZMA_STREAM_END) fail("liblzma refused the stream");
    return t;
}

// Takes a copy, so sorting leaves the caller's samples in round order. Samples 5, 1, 3 give 3;
// samples 1, 2, 3, 10 give (2 + 3) / 2 = 2.5.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) fail("usage: lzma_decode_bench CORPUS_DIR [ROUNDS]");
    const std::string dir = argv[1];
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 9;
    const char* names[] = {"mixed", "code"};
    double ratio[2] = {0, 0};
    for (int n = 0; n < 2; ++n) {
        const std::string name = names[n];
        std::vector<uint8_t> stream;
        std::vector<uint8_t> original = read_file(dir + "/" + name + ".bin");
        if (original.empty()) fail("missing " + dir + "/" + name + ".bin");
        stream = read_file(dir + "/" + name + ".lzma");
        if (stream.empty()) {
            stream = encode_9e(original);
            std::ofstream(dir + "/" + name + ".lzma", std::ios::binary)
                .write(reinterpret_cast<const char*>(stream.data()), static_cast<std::streamsize>(stream.size()));
        }
        std::vector<uint8_t> out(original.size());
        std::vector<double> ours, theirs;
        for (int r = 0; r < rounds; ++r) {
            uint32_t decoded = 0;
            ours.push_back(decode_ours(stream, out, &decoded));
            if (decoded != original.size() || !std::equal(original.begin(), original.end(), out.begin()))
                fail("our output differs for " + name);
            size_t produced = 0;
            theirs.push_back(decode_liblzma(stream, out, &produced));
            if (produced != original.size()) fail("liblzma output length differs for " + name);
        }
        const double mb = static_cast<double>(out.size()) / 1e6;
        std::printf("%-6s %zu -> %zu bytes  ours %.1f MB/s  liblzma %s %.1f MB/s  (median of %d, output MB/s)\n",
                    name.c_str(), stream.size(), out.size(), mb / median(ours), lzma_version_string(),
                    mb / median(theirs), rounds);
        ratio[n] = median(ours) / median(theirs);
    }
    std::printf("decode time ratio ours/liblzma%s: mixed=%.3f code=%.3f\n", build_tag, ratio[0], ratio[1]);
    return 0;
}

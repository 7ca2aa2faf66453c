// Fuzzes the option scan and the routines it is built from. The input, cut at its first NUL, is the command
// line. The scan must succeed, leave the line unchanged, give back its copy and leave every setting at one of
// its values; cutting the line into arguments must make progress and stay inside the text; the list lookup
// must agree with a plain split on ','; the number readers must stay inside their array.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "efi_stub/console/console_log.h"
#include "efi_stub/options/stub_options.h"
#include "efi_stub/display/video_option.h"
#include "tests/fuzz/fuzz_firmware.h"

namespace {

bool reference_contains(const std::string& list, const std::string& word) {
    size_t start = 0;
    for (;;) {
        const size_t comma = list.find(',', start);
        const std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!item.empty() && item == word) return true;
        if (comma == std::string::npos) return false;
        start = comma + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_firmware::install();
    const size_t length = strnlen(reinterpret_cast<const char*>(data), size);
    char* line = static_cast<char*>(malloc(length + 1));
    memcpy(line, data, length);
    line[length] = 0;
    const std::string original(line, length);

    tarno::log_threshold = 7;
    tarno::opt_noinitrd = 0;
    tarno::opt_mem_encrypt = 0;
    tarno::opt_nochunk = 0;
    tarno::opt_disable_early_pci_dma = 0;
    tarno::graphics_request = {};
    if (tarno::scan_stub_options(line) != tarno::EFI_SUCCESS) abort();
    if (original != std::string(line, length) || line[length] != 0) abort();
    if (!fuzz_firmware::live_pools().empty()) abort();
    const int32_t t = tarno::log_threshold;
    if (t != 4 && t != 7 && t != 10) abort();
    if (tarno::opt_noinitrd > 1 || tarno::opt_nochunk > 1 || tarno::opt_disable_early_pci_dma > 1) abort();
    if (tarno::opt_mem_encrypt < -1 || tarno::opt_mem_encrypt > 1) abort();

    // The arguments one by one, on an exactly sized copy.
    std::vector<char> copy(line, line + length + 1);
    char* const begin = copy.data();
    char* const end = begin + length;  // the NUL
    for (char* cursor = tarno::skip_blanks(begin); *cursor != 0;) {
        char* name = nullptr;
        char* value = nullptr;
        char* next = tarno::split_argument(cursor, &name, &value);
        if (next <= cursor || next > end) abort();
        if (name < cursor || name > next) abort();
        if (value && (value <= name || value > next)) abort();
        if (*next != 0 && tarno::is_blank_byte(uint8_t(*next))) abort();
        cursor = next;
    }

    // The list lookup against a plain split, for a few words and for a word taken from the input.
    for (const char* word : {"debug", "nochunk", "on", "off"})
        if (tarno::option_list_contains(line, word) != reference_contains(original, word)) abort();
    const size_t comma = original.find(',');
    const std::string word = original.substr(0, comma);
    if (!word.empty() && !tarno::option_list_contains(line, word.c_str())) abort();

    // The number readers.
    int32_t ints[9];
    ints[8] = 0x5a5a5a5a;
    const char* stop = tarno::read_int_list(line, 8, ints);
    if (ints[8] != 0x5a5a5a5a || ints[0] < 0 || ints[0] > 7) abort();
    if (stop < line || stop > line + length) abort();
    const char* size_end = nullptr;
    (void)tarno::parse_byte_size(line, &size_end);
    if (size_end < line || size_end > line + length) abort();

    free(line);
    fuzz_firmware::release_all();
    return 0;
}

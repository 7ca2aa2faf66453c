// Cutting the command line into arguments: runs of blanks separate them, double quotes protect blanks, and
// the first '=' past an argument's first byte splits it into name and value.
#include "lib/string_routines.h"
#include "efi_stub/options/stub_options.h"

namespace tarno {

char* skip_blanks(char* text) {
    while (is_blank_byte(static_cast<uint8_t>(*text))) ++text;
    return text;
}

char* split_argument(char* text, char** name, char** value) {
    bool quoting = false;
    bool opened_by_quote = false;
    if (*text == '"') {
        ++text;
        quoting = true;
        opened_by_quote = true;
    }

    char* end = text;
    char* split = nullptr;
    for (; *end != 0; ++end) {
        if (!quoting && is_blank_byte(static_cast<uint8_t>(*end))) break;
        if (*end == '=' && !split && end != text) split = end;
        if (*end == '"') quoting = !quoting;
    }
    const bool ended_at_blank = *end != 0;

    *name = text;
    *value = nullptr;
    if (split) {
        *split = 0;
        char* v = split + 1;
        if (*v == '"') {
            ++v;
            if (end[-1] == '"') end[-1] = 0;
        }
        *value = v;
    }
    // end > text: the argument is not empty, so end[-1] is one of its own bytes.
    if (opened_by_quote && end > text && end[-1] == '"') end[-1] = 0;

    if (ended_at_blank) {
        *end = 0;
        ++end;
    }
    return skip_blanks(end);
}

bool option_list_contains(const char* list, const char* word) {
    if (!list) return false;
    const uint32_t length = strlen(word);
    for (const char* item = list; *item != 0;) {
        if (*item != ',' && strncmp(item, word, length) == 0 && (item[length] == ',' || item[length] == 0))
            return true;
        const char* comma = strchr(item, ',');
        if (!comma) break;
        item = comma + 1;
    }
    return false;
}

}  // namespace tarno

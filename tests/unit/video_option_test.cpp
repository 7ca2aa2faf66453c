#include <gtest/gtest.h>

#include <vector>

#include "efi_stub/display/video_option.h"

using namespace tarno;

namespace {

struct expected_request {
    uint32_t kind;
    // Holds the mode number for kind 1 and the width for kind 2, so "mode=3" and "800x600" both
    // land here.
    uint32_t mode_or_width;
    uint32_t height;
    // A size without a colour suffix gives -1, "-rgb" gives 0 and "-bgr" gives 1; zero in a
    // mode-only case is just the cleared starting value.
    int32_t format;
    uint8_t depth;
};

// Parses every text of one boot in order (one per "video=efifb:" option), from a cleared record.
graphics_request_record parse_all(const std::vector<const char*>& texts,
                                  graphics_request_record start = {}) {
    // The record is global, so without this assignment results would leak from one case into the
    // next. It is not reset between texts, which lets a later option build on an earlier one.
    graphics_request = start;
    for (const char* text : texts) parse_video_option(text);
    return graphics_request;
}

struct grammar_case {
    std::vector<const char*> texts;
    expected_request expected;
};

class VideoOptionGrammar : public testing::TestWithParam<grammar_case> {};

TEST_P(VideoOptionGrammar, LastRecognisedItemWins) {
    const grammar_case& c = GetParam();
    const graphics_request_record got = parse_all(c.texts);
    EXPECT_EQ(got.request_kind, c.expected.kind);
    EXPECT_EQ(got.request_mode_or_width, c.expected.mode_or_width);
    EXPECT_EQ(got.request_height, c.expected.height);
    EXPECT_EQ(got.request_pixel_format, c.expected.format);
    EXPECT_EQ(got.request_depth, c.expected.depth);
}

// Numbers wrap instead of being rejected: 4294967297 is 2^32 + 1 and yields mode 1, while depth
// 300 keeps its low 8 bits, 300 - 256 = 44. A malformed item leaves the record untouched, so
// "mode=2,mode=7x3" stays at mode 2. In "1024x768,mode=1" the mode replaces the width, but height
// 768 and format -1 remain.
INSTANTIATE_TEST_SUITE_P(
    Items, VideoOptionGrammar,
    testing::Values(
        grammar_case{{""}, {0, 0, 0, 0, 0}},
        grammar_case{{"mode=3"}, {1, 3, 0, 0, 0}},
        grammar_case{{"mode=0x10"}, {1, 16, 0, 0, 0}},
        grammar_case{{"mode=010"}, {1, 8, 0, 0, 0}},
        grammar_case{{"mode="}, {1, 0, 0, 0, 0}},
        grammar_case{{"mode=4294967297"}, {1, 1, 0, 0, 0}},
        // "0x" without a hex digit reads as octal 0, then 'x' is not the item's end.
        grammar_case{{"mode=0x"}, {0, 0, 0, 0, 0}},
        grammar_case{{"mode=5x"}, {0, 0, 0, 0, 0}},
        grammar_case{{"mode=2", "mode=5x"}, {1, 2, 0, 0, 0}},
        grammar_case{{"mode=2,mode=7x3"}, {1, 2, 0, 0, 0}},
        grammar_case{{"800x600"}, {2, 800, 600, -1, 0}},
        grammar_case{{"800x600-rgb"}, {2, 800, 600, 0, 0}},
        grammar_case{{"800x600-bgr"}, {2, 800, 600, 1, 0}},
        grammar_case{{"800x600-16"}, {2, 800, 600, -1, 16}},
        grammar_case{{"640x480-300"}, {2, 640, 480, -1, 44}},
        grammar_case{{"4294968096x4294967896"}, {2, 800, 600, -1, 0}},  // low 32 bits each
        grammar_case{{"640x480-"}, {0, 0, 0, 0, 0}},
        grammar_case{{"640x480-rgbx"}, {0, 0, 0, 0, 0}},
        grammar_case{{"640x480-rgb,auto"}, {3, 640, 480, 0, 0}},
        grammar_case{{"640x480-abc"}, {0, 0, 0, 0, 0}},
        grammar_case{{"640x"}, {0, 0, 0, 0, 0}},
        grammar_case{{"640"}, {0, 0, 0, 0, 0}},
        grammar_case{{"640X480"}, {0, 0, 0, 0, 0}},
        grammar_case{{"640x480x"}, {0, 0, 0, 0, 0}},
        grammar_case{{"x480"}, {0, 0, 0, 0, 0}},
        grammar_case{{"auto"}, {3, 0, 0, 0, 0}},
        grammar_case{{"list"}, {4, 0, 0, 0, 0}},
        grammar_case{{"list,auto"}, {3, 0, 0, 0, 0}},
        grammar_case{{"list", "auto"}, {3, 0, 0, 0, 0}},
        grammar_case{{"auto,bogus"}, {3, 0, 0, 0, 0}},
        grammar_case{{"autox"}, {0, 0, 0, 0, 0}},
        grammar_case{{"lis"}, {0, 0, 0, 0, 0}},
        grammar_case{{",,auto,,"}, {3, 0, 0, 0, 0}},
        grammar_case{{"1024x768,mode=1"}, {1, 1, 768, -1, 0}},
        grammar_case{{"mode=1", "1024x768-32"}, {2, 1024, 768, -1, 32}}));

// Kinds 1, 3 and 4 leave the fields they do not own as an earlier item left them.
TEST(VideoOptionGrammar, KindsWriteOnlyTheirFields) {
    // Non-zero, mostly distinct values make a field that is wrongly cleared or overwritten show
    // up.
    const graphics_request_record start{0, 11, 22, 1, 33};
    graphics_request_record got = parse_all({"auto"}, start);
    EXPECT_EQ(got.request_kind, 3u);
    EXPECT_EQ(got.request_mode_or_width, 11u);
    EXPECT_EQ(got.request_height, 22u);
    EXPECT_EQ(got.request_pixel_format, 1);
    EXPECT_EQ(got.request_depth, 33);
    // Starts again from the same record, not from the "auto" result; only the shared mode/width
    // field changes from 11 to 9, while height and depth persist.
    got = parse_all({"mode=9"}, start);
    EXPECT_EQ(got.request_mode_or_width, 9u);
    EXPECT_EQ(got.request_height, 22u);
    EXPECT_EQ(got.request_depth, 33);
}

// Matching is case-sensitive, an empty prefix matches, and a text shorter than the prefix does
// not.
TEST(VideoOptionGrammar, TextHasPrefix) {
    EXPECT_TRUE(text_has_prefix("mode=1", "mode="));
    EXPECT_TRUE(text_has_prefix("anything", ""));
    EXPECT_FALSE(text_has_prefix("mod", "mode="));
    EXPECT_FALSE(text_has_prefix("Mode=1", "mode="));
}

}  // namespace

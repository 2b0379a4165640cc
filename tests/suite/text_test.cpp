/*
 * Table tests for two text helpers: lossy UTF-8 decoding, checked together with the validity test,
 * and trimming of Unicode white space. Each table row carries its input, the exact bytes expected
 * back and a label printed on failure.
 */
#include "suite/driver/text.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace {

using namespace std::string_view_literals;

// U+FFFD, the replacement character, as its three UTF-8 bytes.
constexpr std::string_view kFffd = "\xEF\xBF\xBD";

std::string fffd(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += kFffd;
  return text;
}

// The input is a view, and the sv suffix on the literals keeps an embedded nul from ending it
// early. The expected text is an owned string because many rows build it by joining pieces.
struct LossyCase {
  const char* what;
  std::string_view bytes;
  std::string expected;
};

class DecodeLossy : public testing::TestWithParam<LossyCase> {};

TEST_P(DecodeLossy, ReplacesEachMaximalInvalidSubpart) {
  const auto& c = GetParam();
  EXPECT_EQ(suite::decode_lossy(c.bytes), c.expected) << c.what;
  // Ties the two functions together: input is valid exactly when decoding leaves it unchanged.
  EXPECT_EQ(suite::is_valid_utf8(c.bytes), c.expected == c.bytes) << c.what;
}

// One replacement stands for the longest prefix that could still begin a valid sequence. E2 80
// could, so it yields one; after E0 the next byte must be at least A0, so E0 80 80 breaks at once
// and yields three. ED A0 80 and F4 90 80 80 break after their first byte in the same way.
// Literals such as "a\x80" "b" are split because a hex escape would otherwise swallow the b as
// another digit.
INSTANTIATE_TEST_SUITE_P(
    Table, DecodeLossy,
    testing::Values(LossyCase{"empty", ""sv, ""},
                    LossyCase{"ascii", "plain text\n"sv, "plain text\n"},
                    LossyCase{"valid multibyte", "\xC3\xA9\xE2\x80\x94\xF0\x9F\x98\x80"sv,
                              "\xC3\xA9\xE2\x80\x94\xF0\x9F\x98\x80"},
                    LossyCase{"lone continuation byte",
                              "a\x80"
                              "b"sv,
                              std::string("a").append(fffd(1)).append("b")},
                    LossyCase{"0xFF",
                              "a\xFF"
                              "b"sv,
                              std::string("a").append(fffd(1)).append("b")},
                    LossyCase{"overlong C0 80 is two bad bytes", "\xC0\x80"sv, fffd(2)},
                    LossyCase{"overlong E0 80 80 is three bad bytes", "\xE0\x80\x80"sv, fffd(3)},
                    LossyCase{"truncated three-byte sequence is one subpart", "\xE2\x80"sv,
                              fffd(1)},
                    LossyCase{"truncated four-byte sequence then ascii",
                              "\xF0\x9F\x98"
                              "A"sv,
                              fffd(1) + "A"},
                    LossyCase{"surrogate ED A0 80", "\xED\xA0\x80"sv, fffd(3)},
                    LossyCase{"above U+10FFFF", "\xF4\x90\x80\x80"sv, fffd(4)},
                    LossyCase{"F5 and above never start a sequence", "\xF5\x80"sv, fffd(2)},
                    LossyCase{"bad byte inside a sequence restarts there", "\xE2\x28\xA1"sv,
                              fffd(1) + "(" + fffd(1)},
                    LossyCase{"nul is valid", "a\0b"sv, std::string("a\0b", 3)}));

struct TrimCase {
  const char* what;
  std::string_view text;
  std::string_view expected;
};

class TrimWhiteSpace : public testing::TestWithParam<TrimCase> {};

TEST_P(TrimWhiteSpace, StripsUnicodeWhiteSpaceAtBothEnds) {
  const auto& c = GetParam();
  EXPECT_EQ(suite::trim_white_space(c.text), c.expected) << c.what;
}

// The hair space E2 80 8A and the zero width space E2 80 8B differ by one in the last byte, but
// only the first is trimmed, so matching on the leading bytes is not enough. In the last row the
// blanks around FF go and the invalid byte itself stays.
INSTANTIATE_TEST_SUITE_P(
    Table, TrimWhiteSpace,
    testing::Values(
        TrimCase{"empty", "", ""}, TrimCase{"only blanks and line ends", " \n\t\r\n \v\f", ""},
        TrimCase{"one visible character", "\n x \n", "x"},
        TrimCase{"inner white space stays", "  a b\n c  ", "a b\n c"},
        TrimCase{"NEL and no-break space", "\xC2\x85\xC2\xA0x\xC2\xA0", "x"},
        TrimCase{"ogham, en quad, hair space", "\xE1\x9A\x80\xE2\x80\x80x\xE2\x80\x8A", "x"},
        TrimCase{"line and paragraph separators", "\xE2\x80\xA8x\xE2\x80\xA9", "x"},
        TrimCase{"narrow nbsp, math space, ideographic space",
                 "\xE2\x80\xAFx\xE2\x81\x9F\xE3\x80\x80", "x"},
        TrimCase{"zero width space is not white space", "\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},
        TrimCase{"replacement character is visible", "\xEF\xBF\xBD\n", "\xEF\xBF\xBD"},
        TrimCase{"invalid bytes stop the trimming", " \xFF ", "\xFF"}));

}  // namespace

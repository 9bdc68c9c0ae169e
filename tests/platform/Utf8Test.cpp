/*
 * Tests the UTF-8 decoder, encoder and UTF-16 converter, mostly against one table of cases. The
 * table covers the first and last value of each one- to four-byte form, and these must decode with
 * their code and length. It also holds overlong forms, surrogates, values above U+10FFFF, bad lead
 * bytes, and sequences cut short or broken, and these must decode with length 0. Encoding each
 * valid code must give back its bytes. Values that can't be encoded, and lone UTF-16 surrogates,
 * become U+FFFD (EF BF BD).
 */
#include "platform/Utf8.h"

#include <gtest/gtest.h>

#include <string>

using namespace tonaria;

namespace {

struct TDecodeCase {
  const char* What;
  std::string Bytes;
  char32_t Code;      // what the first character reads as
  std::size_t Length; // 0: no character starts at the first byte
};

// Rows with length 0 hold code 0 only to fill the field; the test checks the code only when the
// length is nonzero.
const TDecodeCase DecodeCases[] = {
    {"zero", std::string(1, '\0'), 0, 1},
    {"ASCII", "A", 'A', 1},
    {"last ASCII", "\x7F", 0x7F, 1},
    {"first pair", "\xC2\x80", 0x80, 2},
    {"last pair", "\xDF\xBF", 0x7FF, 2},
    {"first triple", "\xE0\xA0\x80", 0x800, 3},
    {"before surrogates", "\xED\x9F\xBF", 0xD7FF, 3},
    {"after surrogates", "\xEE\x80\x80", 0xE000, 3},
    {"last triple", "\xEF\xBF\xBF", 0xFFFF, 3},
    {"first quad", "\xF0\x90\x80\x80", 0x10000, 4},
    {"last code point", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
    {"only the first character", "\xC3\xB6x", 0xF6, 2},
    {"overlong zero", "\xC0\x80", 0, 0},
    {"overlong pair", "\xC1\xBF", 0, 0},
    {"overlong triple", "\xE0\x9F\xBF", 0, 0},
    {"overlong quad", "\xF0\x8F\xBF\xBF", 0, 0},
    {"first surrogate", "\xED\xA0\x80", 0, 0},
    {"last surrogate", "\xED\xBF\xBF", 0, 0},
    {"above the last code point", "\xF4\x90\x80\x80", 0, 0},
    {"lead above F4", "\xF5\x80\x80\x80", 0, 0},
    {"five-byte lead", "\xF8\x88\x80\x80\x80", 0, 0},
    {"FF", "\xFF", 0, 0},
    {"lone continuation", "\x80", 0, 0},
    {"cut short", "\xE2\x82", 0, 0},
    {"cut short quad", "\xF0\x9F\x8E", 0, 0},
    {"ASCII where a continuation belongs", "\xE2(\xA1", 0, 0},
    {"lead where a continuation belongs", "\xC3\xC3\xB6", 0, 0},
};

} // namespace

TEST(Utf8, DecodesValidFormsAndRejectsEveryOther) {
  for (const auto& C : DecodeCases) {
    // Each case is decoded only at offset 0, so trailing bytes, as in the row where an x follows,
    // must not change the result.
    const TUtf8Char Ch = DecodeUtf8(C.Bytes, 0);
    EXPECT_EQ(Ch.Length, C.Length) << C.What;
    if (C.Length) {
      EXPECT_EQ(Ch.Code, C.Code) << C.What;
    }
  }
}

TEST(Utf8, DecodesAtAnOffsetWithoutReadingPastTheEnd) {
  // 'a', then the euro sign E2 82 AC at offsets 1 to 3, then E2 82, cut short at offsets 4 and 5.
  const std::string S = "a\xE2\x82\xAC\xE2\x82";
  EXPECT_EQ(DecodeUtf8(S, 1).Code, 0x20ACu);
  EXPECT_EQ(DecodeUtf8(S, 1).Length, 3u);
  EXPECT_EQ(DecodeUtf8(S, 4).Length, 0u);
  // The view is cut to 3 bytes, which leaves E2 82 at offset 1. The decoder must stop at the
  // view's end even though the string goes on.
  EXPECT_EQ(DecodeUtf8(std::string_view(S).substr(0, 3), 1).Length, 0u);
}

TEST(Utf8, EncodesWhatItDecodesAndReplacesNonCharacters) {
  for (const auto& C : DecodeCases) {
    if (!C.Length) continue;
    std::string Out;
    AppendUtf8(Out, C.Code);
    // substr removes any trailing bytes, such as the x in the 'only the first character' row.
    EXPECT_EQ(Out, C.Bytes.substr(0, C.Length)) << C.What;
  }
  // 0xD800 and 0xDFFF are the first and last surrogate, and 0x110000 is one past the last code
  // point.
  for (char32_t Bad : {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}}) {
    std::string Out;
    AppendUtf8(Out, Bad);
    EXPECT_EQ(Out, "\xEF\xBF\xBD") << static_cast<uint32_t>(Bad);
  }
}

TEST(Utf8, ReadsUtf16PairsAndReplacesLoneSurrogates) {
  const struct {
    std::u16string Units;
    std::string Bytes;
  } Cases[] = {
      {u"", ""},
      {u"H\u00F6rer", "H\xC3\xB6rer"},
      {u"\U0001F3B9", "\xF0\x9F\x8E\xB9"},
      {u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
      {{0xD83C, u'x'}, "\xEF\xBF\xBDx"},
      {{0xDFB9, 0xD83C}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {{u'a', 0xD83C}, "a\xEF\xBF\xBD"},
  };
  // The cases cover a high surrogate followed by 'x', a low surrogate before a high one (two lone
  // units, not a pair), and a high surrogate at the very end. Each lone unit becomes one U+FFFD.
  for (const auto& C : Cases)
    EXPECT_EQ(Utf16ToUtf8(C.Units), C.Bytes) << C.Bytes;
}

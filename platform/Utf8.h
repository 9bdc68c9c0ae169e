#pragma once
// The one reader and writer of UTF-8 text. It is strict: an overlong form, a
// surrogate or a value above U+10FFFF is no character, so a byte string can
// never smuggle a zero or a half pair past it.
#include <cstddef>
#include <string>
#include <string_view>

namespace tonaria {

constexpr char32_t ReplacementCharacter = 0xFFFD;

// A character read from UTF-8: its code point and the bytes it took. Length 0
// says that no valid sequence starts there; what stands in for the byte is the
// caller's choice.
struct TUtf8Char {
  char32_t Code = 0;
  std::size_t Length = 0;
};

// The character that starts at Bytes[At] (At < Bytes.size()).
TUtf8Char DecodeUtf8(std::string_view Bytes, std::size_t At);

// Appends the UTF-8 form of Code; anything that is no character (a surrogate,
// a value above U+10FFFF) is written as U+FFFD.
void AppendUtf8(std::string& Out, char32_t Code);

// UTF-16 to UTF-8; a surrogate without its partner becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view Units);

} // namespace tonaria

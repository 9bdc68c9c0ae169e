/*
 * Reads and writes UTF-8 strictly. DecodeUtf8 returns length 0 for overlong forms, surrogates and
 * values above U+10FFFF. AppendUtf8 writes U+FFFD for those same non-characters. Utf16ToUtf8 joins
 * surrogate pairs before handing each code point to AppendUtf8.
 */
#include "platform/Utf8.h"

namespace tonaria {

namespace {

bool IsSurrogate(char32_t C) {
  return C >= 0xD800 && C <= 0xDFFF;
}

} // namespace

TUtf8Char DecodeUtf8(std::string_view Bytes, std::size_t At) {
  const auto Lead = static_cast<unsigned char>(Bytes[At]);
  if (Lead < 0x80) return {Lead, 1};
  std::size_t Length;
  char32_t Code;
  char32_t Least; // the smallest value that needs this many bytes
  if ((Lead & 0xE0) == 0xC0) {
    Length = 2, Code = Lead & 0x1F, Least = 0x80;
  } else if ((Lead & 0xF0) == 0xE0) {
    Length = 3, Code = Lead & 0x0F, Least = 0x800;
  } else if ((Lead & 0xF8) == 0xF0) {
    Length = 4, Code = Lead & 0x07, Least = 0x10000;
  } else {
    return {}; // a continuation byte, or a lead of five bytes or more
  }
  // Checked before any continuation byte is read, so a sequence cut off at the end of Bytes never
  // reads past it; the precondition At < Bytes.size() keeps this subtraction from wrapping.
  if (Bytes.size() - At < Length) return {};
  for (std::size_t K = 1; K < Length; ++K) {
    const auto Next = static_cast<unsigned char>(Bytes[At + K]);
    if ((Next & 0xC0) != 0x80) return {};
    Code = Code << 6 | (Next & 0x3F);
  }
  // Rejects overlong forms: for example, C0 80 decodes to 0, which is below Least 0x80, so it is
  // not read as a zero.
  if (Code < Least || Code > 0x10FFFF || IsSurrogate(Code)) return {};
  return {Code, Length};
}

void AppendUtf8(std::string& Out, char32_t Code) {
  if (Code > 0x10FFFF || IsSurrogate(Code)) Code = ReplacementCharacter;
  if (Code < 0x80) {
    Out += static_cast<char>(Code);
  } else if (Code < 0x800) {
    Out += static_cast<char>(0xC0 | Code >> 6);
    Out += static_cast<char>(0x80 | (Code & 0x3F));
  } else if (Code < 0x10000) {
    Out += static_cast<char>(0xE0 | Code >> 12);
    Out += static_cast<char>(0x80 | (Code >> 6 & 0x3F));
    Out += static_cast<char>(0x80 | (Code & 0x3F));
  } else {
    Out += static_cast<char>(0xF0 | Code >> 18);
    Out += static_cast<char>(0x80 | (Code >> 12 & 0x3F));
    Out += static_cast<char>(0x80 | (Code >> 6 & 0x3F));
    Out += static_cast<char>(0x80 | (Code & 0x3F));
  }
}

std::string Utf16ToUtf8(std::u16string_view Units) {
  std::string Out;
  for (std::size_t I = 0; I < Units.size(); ++I) {
    char32_t C = Units[I];
    if (C >= 0xD800 && C < 0xDC00 && I + 1 < Units.size() && Units[I + 1] >= 0xDC00 &&
        Units[I + 1] < 0xE000) {
      // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      C = 0x10000 + ((C - 0xD800) << 10) + (Units[I + 1] - 0xDC00);
      ++I;
    }
    AppendUtf8(Out, C); // a lone surrogate comes out as U+FFFD
  }
  return Out;
}

} // namespace tonaria

// Reading UTF-8 one code point at a time, strictly.
#include "platform/Utf8.h"

// Decodes by lead byte: it fixes the length and narrows the range of the second byte, which
// already excludes overlong forms, surrogates and values above U+10FFFF, so the result needs no
// check. E2 82 AC gives 2, then 0x82, then 0x20AC. Failures return the default step, one byte
// long.
TUtf8Step Utf8StepAt(std::string_view Text, std::size_t I) {
  const auto Byte = [&](std::size_t K) { return static_cast<unsigned char>(Text[I + K]); };
  const unsigned char B0 = Byte(0);
  if (B0 < 0x80) return {B0, 1, true};
  std::size_t Length = 0;
  unsigned char Low = 0x80, High = 0xBF; // the range of the second byte
  char32_t CodePoint = 0;
  if (B0 >= 0xC2 && B0 <= 0xDF) {
    Length = 2;
    CodePoint = B0 & 0x1F;
  } else if (B0 >= 0xE0 && B0 <= 0xEF) {
    Length = 3;
    CodePoint = B0 & 0x0F;
    if (B0 == 0xE0) Low = 0xA0;
    if (B0 == 0xED) High = 0x9F;
  } else if (B0 >= 0xF0 && B0 <= 0xF4) {
    Length = 4;
    CodePoint = B0 & 0x07;
    if (B0 == 0xF0) Low = 0x90;
    if (B0 == 0xF4) High = 0x8F;
  } else {
    return {};
  }
  // The length test must come first, as Byte does no bounds check.
  if (I + Length > Text.size() || Byte(1) < Low || Byte(1) > High) return {};
  for (std::size_t K = 1; K < Length; ++K) {
    if (!IsUtf8Continuation(Byte(K))) return {};
    CodePoint = (CodePoint << 6) | (Byte(K) & 0x3F);
  }
  return {CodePoint, Length, true};
}

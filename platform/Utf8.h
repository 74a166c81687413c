// Reading UTF-8 one code point at a time, strictly.
#pragma once

#include <cstddef>
#include <string_view>

// One step through a text: a code point and its length in bytes, or an invalid byte (Length 1).
struct TUtf8Step {
  char32_t CodePoint = 0;
  std::size_t Length = 1;
  bool Valid = false;
};

// A byte that goes on a sequence begun before it (10xxxxxx).
constexpr bool IsUtf8Continuation(unsigned char B) {
  return (B & 0xC0) == 0x80;
}

// The step at Text[I] (I < Text.size()). Strict: overlong forms, encoded surrogates and code points
// above U+10FFFF are invalid, and so is each byte of a sequence cut short.
TUtf8Step Utf8StepAt(std::string_view Text, std::size_t I);

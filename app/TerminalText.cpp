// Escaping for the terminal: controls and invalid UTF-8 as escapes, the rest as it is.
#include "app/TerminalText.h"

namespace {

bool IsContinuation(unsigned char B) {
  return (B & 0xC0) == 0x80;
}

// The length of the valid UTF-8 sequence at Text[I], or 0 where the byte there starts none (strict:
// no overlong forms, no surrogates, nothing above U+10FFFF).
std::size_t SequenceAt(std::string_view Text, std::size_t I) {
  const auto Byte = [&](std::size_t K) { return static_cast<unsigned char>(Text[I + K]); };
  const unsigned char B0 = Byte(0);
  if (B0 < 0x80) return 1;
  std::size_t Length = 0;
  unsigned char Low = 0x80, High = 0xBF; // the range of the second byte
  if (B0 >= 0xC2 && B0 <= 0xDF) {
    Length = 2;
  } else if (B0 >= 0xE0 && B0 <= 0xEF) {
    Length = 3;
    if (B0 == 0xE0) Low = 0xA0;
    if (B0 == 0xED) High = 0x9F;
  } else if (B0 >= 0xF0 && B0 <= 0xF4) {
    Length = 4;
    if (B0 == 0xF0) Low = 0x90;
    if (B0 == 0xF4) High = 0x8F;
  } else {
    return 0;
  }
  if (I + Length > Text.size() || Byte(1) < Low || Byte(1) > High) return 0;
  for (std::size_t K = 2; K < Length; ++K)
    if (!IsContinuation(Byte(K))) return 0;
  return Length;
}

void AppendHex(std::string& Out, unsigned char B) {
  const char* const Digits = "0123456789abcdef";
  Out += "\\x";
  Out += Digits[B >> 4];
  Out += Digits[B & 0xF];
}

} // namespace

std::string TerminalText(std::string_view Text) {
  std::string Out;
  Out.reserve(Text.size());
  for (std::size_t I = 0; I < Text.size();) {
    const auto B = static_cast<unsigned char>(Text[I]);
    const std::size_t Length = SequenceAt(Text, I);
    // U+0080..U+009F, the C1 controls, are 0xC2 0x80..0x9F.
    const bool C1 = Length == 2 && B == 0xC2 && static_cast<unsigned char>(Text[I + 1]) <= 0x9F;
    if (B == '\n') {
      Out += "\\n";
    } else if (B == '\t') {
      Out += "\\t";
    } else if (Length == 0 || B < 0x20 || B == 0x7F || C1) {
      for (std::size_t K = 0; K < (Length == 0 ? 1 : Length); ++K)
        AppendHex(Out, static_cast<unsigned char>(Text[I + K]));
    } else {
      Out.append(Text, I, Length);
    }
    I += Length == 0 ? 1 : Length;
  }
  return Out;
}

std::string_view TerminalHead(std::string_view Text, std::size_t Bytes) {
  if (Text.size() <= Bytes) return Text;
  std::size_t End = Bytes;
  while (End > 0 && IsContinuation(static_cast<unsigned char>(Text[End])))
    --End;
  return Text.substr(0, End);
}

std::string TerminalLines(std::string_view Text) {
  std::string Out;
  for (std::size_t Begin = 0;;) {
    const std::size_t End = Text.find('\n', Begin);
    Out += TerminalText(
        Text.substr(Begin, End == std::string_view::npos ? std::string_view::npos : End - Begin));
    if (End == std::string_view::npos) return Out;
    Out += '\n';
    Begin = End + 1;
  }
}

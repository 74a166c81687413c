// Escaping for the terminal: controls and invalid UTF-8 as escapes, the rest as it is.
#include "app/TerminalText.h"

#include "platform/Utf8.h"

namespace {

// Takes an unsigned char so that both shifted and masked values stay within 0..15 as indexes: 0x9B
// gives digits 9 and b.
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
    const TUtf8Step Step = Utf8StepAt(Text, I);
    // Length 0 marks an invalid byte: it is escaped alone and the loop moves on by one, so
    // decoding resumes at the very next byte.
    const std::size_t Length = Step.Valid ? Step.Length : 0;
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
  // Text[End] is the first byte left out, in range because of the size check above. If it
  // continues a character, the cut moves back: "é" (C3 A9) with Bytes 1 gives an empty head.
  while (End > 0 && IsUtf8Continuation(static_cast<unsigned char>(Text[End])))
    --End;
  return Text.substr(0, End);
}

std::string TerminalLines(std::string_view Text) {
  std::string Out;
  // Splitting at '\n' first keeps TerminalText from escaping the breaks. After a final '\n', Begin
  // equals the size and the last piece is empty, so "a\n" comes back as "a\n".
  for (std::size_t Begin = 0;;) {
    const std::size_t End = Text.find('\n', Begin);
    Out += TerminalText(
        Text.substr(Begin, End == std::string_view::npos ? std::string_view::npos : End - Begin));
    if (End == std::string_view::npos) return Out;
    Out += '\n';
    Begin = End + 1;
  }
}

// The "Size" setting's number format.
#include "fill/SizeSetting.h"

namespace {

int HexDigit(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

} // namespace

bool IsSizeAll(const std::string& Text) {
  const std::size_t First = Text.find_first_not_of(" \t");
  if (First == std::string::npos) return false;
  const std::size_t Last = Text.find_last_not_of(" \t");
  // Also guards the loop below, which reads exactly three characters from First.
  if (Last - First + 1 != 3) return false;
  // Setting bit 0x20 turns an ASCII capital into its small letter, so "ALL" and "All" match too.
  for (std::size_t I = 0; I < 3; ++I)
    if ((Text[First + I] | 0x20) != "all"[I]) return false;
  return true;
}

// Value is written only on success. Blanks are skipped in front only: "1000 " fails at its last
// character.
bool StrToSize(const std::string& Text, std::int32_t& Value) {
  std::size_t I = 0;
  while (I < Text.size() && (Text[I] == ' ' || Text[I] == '\t'))
    ++I;
  if (I == Text.size()) return false;

  std::size_t HexStart = std::string::npos;
  if (Text[I] == '$' || Text[I] == 'x' || Text[I] == 'X')
    HexStart = I + 1;
  else if (Text[I] == '0' && I + 1 < Text.size() && (Text[I + 1] == 'x' || Text[I + 1] == 'X'))
    HexStart = I + 2;

  if (HexStart != std::string::npos) {
    if (HexStart == Text.size()) return false;
    std::uint64_t Bits = 0;
    for (std::size_t J = HexStart; J < Text.size(); ++J) {
      const int D = HexDigit(Text[J]);
      if (D < 0) return false;
      Bits = Bits * 16 + static_cast<unsigned>(D);
      // Tested after each digit, so Bits cannot overflow its 64 bits however long the text is, and
      // leading zeros do no harm.
      if (Bits > 0xFFFFFFFFull) return false;
    }
    Value = static_cast<std::int32_t>(static_cast<std::uint32_t>(Bits));
    return true;
  }

  bool Negative = false;
  if (Text[I] == '-' || Text[I] == '+') {
    Negative = Text[I] == '-';
    ++I;
  }
  if (I == Text.size()) return false;
  std::int64_t Magnitude = 0;
  for (; I < Text.size(); ++I) {
    if (Text[I] < '0' || Text[I] > '9') return false;
    Magnitude = Magnitude * 10 + (Text[I] - '0');
    // The limit is one above the largest positive value because -2147483648 is in range. The test
    // after the sign is applied then refuses 2147483648 itself.
    if (Magnitude > 2147483648LL) return false;
  }
  const std::int64_t Signed = Negative ? -Magnitude : Magnitude;
  if (Signed > 2147483647LL) return false;
  Value = static_cast<std::int32_t>(Signed);
  return true;
}

// Fuzzes the "Size" setting's number format against an independent reading built on std::from_chars.
#include <charconv>
#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "fill/SizeSetting.h"
#include "fuzz/FuzzCheck.h"

namespace {

bool IsHexDigit(char C) {
  return (C >= '0' && C <= '9') || (C >= 'a' && C <= 'f') || (C >= 'A' && C <= 'F');
}

bool IsDigit(char C) {
  return C >= '0' && C <= '9';
}

// The documented format read another way: blanks, then "$", "x", "X", "0x" or "0X" and hex digits
// (a 32-bit pattern), or a signed decimal in the 32-bit range. Nothing may follow.
std::optional<std::int32_t> Reference(std::string_view Text) {
  const std::size_t Start = Text.find_first_not_of(" \t");
  if (Start == std::string_view::npos) return std::nullopt;
  Text.remove_prefix(Start);

  std::optional<std::string_view> Hex;
  if (Text.starts_with("0x") || Text.starts_with("0X"))
    Hex = Text.substr(2);
  else if (Text.front() == '$' || Text.front() == 'x' || Text.front() == 'X')
    Hex = Text.substr(1);
  if (Hex) {
    // from_chars would take a "-" or nothing at all; the format wants digits only.
    if (Hex->empty() || !IsHexDigit(Hex->front())) return std::nullopt;
    std::uint32_t Bits = 0;
    const auto [End, Error] = std::from_chars(Hex->data(), Hex->data() + Hex->size(), Bits, 16);
    if (Error != std::errc() || End != Hex->data() + Hex->size()) return std::nullopt;
    return static_cast<std::int32_t>(Bits);
  }

  if (Text.front() == '+') {
    Text.remove_prefix(1);
    if (Text.empty() || !IsDigit(Text.front())) return std::nullopt;
  }
  std::int32_t Value = 0;
  const auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value, 10);
  if (Error != std::errc() || End != Text.data() + Text.size()) return std::nullopt;
  return Value;
}

void CheckGivesBack(const std::string& Text, std::int32_t Expected) {
  std::int32_t Value = 0;
  FUZZ_CHECK(StrToSize(Text, Value));
  FUZZ_CHECK(Value == Expected);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  const std::string Text(reinterpret_cast<const char*>(Data), Size);
  std::int32_t Value = 0;
  const bool Parsed = StrToSize(Text, Value);
  const std::optional<std::int32_t> Expected = Reference(Text);
  FUZZ_CHECK(Parsed == Expected.has_value());
  if (Parsed) FUZZ_CHECK(Value == *Expected);

  // Every 32-bit number written out in each of the accepted forms reads back as itself.
  if (Size >= 4) {
    std::int32_t Number = 0;
    std::memcpy(&Number, Data, sizeof Number);
    const auto Bits = static_cast<std::uint32_t>(Number);
    char Buffer[32];
    CheckGivesBack(std::to_string(Number), Number);
    CheckGivesBack(" \t" + std::to_string(Number), Number);
    std::snprintf(Buffer, sizeof Buffer, "$%" PRIX32, Bits);
    CheckGivesBack(Buffer, Number);
    std::snprintf(Buffer, sizeof Buffer, "0x%08" PRIx32, Bits);
    CheckGivesBack(Buffer, Number);
    std::snprintf(Buffer, sizeof Buffer, "X%" PRIx32, Bits);
    CheckGivesBack(Buffer, Number);
    if (Number >= 0) CheckGivesBack("+" + std::to_string(Number), Number);
  }
  return 0;
}

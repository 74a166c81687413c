// Fuzzes the INI reader: any text is parsed, then read back through both read calls.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "platform/Ini.h"

namespace {

using TValues = std::vector<std::pair<std::string, std::string>>;

bool IsBlank(char C) {
  return C == ' ' || C == '\t' || C == '\r' || C == '\v' || C == '\f';
}

std::string Lower(std::string S) {
  for (char& C : S)
    if (C >= 'A' && C <= 'Z') C = static_cast<char>(C + 32);
  return S;
}

// The names the text's "[...]" lines spell, roughly, plus a few fixed ones: what a caller would ask for.
std::vector<std::string> NamesToAsk(std::string_view Text) {
  std::vector<std::string> Names{"", "Settings", "a"};
  std::size_t Pos = 0;
  while (Pos < Text.size() && Names.size() < 64) {
    std::size_t End = Text.find('\n', Pos);
    if (End == std::string_view::npos) End = Text.size();
    std::string_view Line = Text.substr(Pos, End - Pos);
    while (!Line.empty() && IsBlank(Line.front()))
      Line.remove_prefix(1);
    if (!Line.empty() && Line.front() == '[') {
      Line.remove_prefix(1);
      Line = Line.substr(0, Line.find(']'));
      while (!Line.empty() && IsBlank(Line.front()))
        Line.remove_prefix(1);
      while (!Line.empty() && IsBlank(Line.back()))
        Line.remove_suffix(1);
      Names.emplace_back(Line);
    }
    Pos = End + 1;
  }
  return Names;
}

void CheckSection(const TIniFile& Ini, const std::string& Name, const TValues& Values) {
  // Section names ignore case.
  FUZZ_CHECK(Ini.ReadSectionValues(SwapCase(Name)) == Values);
  const std::string Default = "\x01 default";
  for (std::size_t I = 0; I < Values.size(); ++I) {
    const auto& [Key, Value] = Values[I];
    FUZZ_CHECK(Key.find_first_of("=\n") == std::string::npos);
    FUZZ_CHECK(Key.empty() || (!IsBlank(Key.front()) && !IsBlank(Key.back())));
    FUZZ_CHECK(Value.find('\n') == std::string::npos);
    FUZZ_CHECK(Value.size() <= 2047);
    // Both read calls agree, whatever the case of the key asked for: the first of duplicates wins.
    FUZZ_CHECK(Ini.ReadString(Name, Key, Default) == Value);
    FUZZ_CHECK(Ini.ReadString(SwapCase(Name), SwapCase(Key), Default) == Value);
    // Keys of one section are unique ignoring case.
    for (std::size_t J = 0; J < I; ++J)
      FUZZ_CHECK(Lower(Values[J].first) != Lower(Key));
  }
  // A key holding "=" can never have been read, so it falls back to the default.
  FUZZ_CHECK(Ini.ReadString(Name, "no=such", Default) == Default);
}

std::string ToCrLf(std::string_view Text) {
  std::string Out;
  Out.reserve(Text.size() * 2);
  for (char C : Text) {
    if (C == '\n') Out += '\r';
    Out += C;
  }
  return Out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  const std::string Text(reinterpret_cast<const char*>(Data), Size);
  const TIniFile Ini = TIniFile::FromText(Text);
  const TIniFile CrLf = TIniFile::FromText(ToCrLf(Text));
  const bool HasBom = Text.starts_with("\xEF\xBB\xBF");
  const TIniFile Bom = TIniFile::FromText("\xEF\xBB\xBF" + Text);

  for (const std::string& Name : NamesToAsk(Text)) {
    const TValues Values = Ini.ReadSectionValues(Name);
    CheckSection(Ini, Name, Values);
    // CRLF line ends and a leading BOM change nothing that is read.
    FUZZ_CHECK(CrLf.ReadSectionValues(Name) == Values);
    if (!HasBom) FUZZ_CHECK(Bom.ReadSectionValues(Name) == Values);
  }
  return 0;
}

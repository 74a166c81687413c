// Reading INI settings files with the rules of the Windows private-profile reader.
#include "platform/Ini.h"

#include <string_view>

#include "platform/Ascii.h"
#include "platform/Drives.h"
#include "platform/Errors.h"
#include "platform/Files.h"

namespace {

// The reader hands values to callers through a buffer of 2,048 bytes, the terminating zero included.
constexpr std::size_t kMaxValue = 2047;

bool IsBlank(char C) {
  return C == ' ' || C == '\t' || C == '\r' || C == '\v' || C == '\f';
}

std::string_view Trim(std::string_view S) {
  while (!S.empty() && IsBlank(S.front()))
    S.remove_prefix(1);
  while (!S.empty() && IsBlank(S.back()))
    S.remove_suffix(1);
  return S;
}

std::string_view Unquote(std::string_view V) {
  if (V.size() >= 2 && (V.front() == '"' || V.front() == '\'') && V.back() == V.front())
    return V.substr(1, V.size() - 2);
  return V;
}

// The whole file, or what could be read of it; "" when it cannot be opened. TFile opens regular files
// only, so a pipe cannot block us.
std::string ReadWholeFile(const std::string& Path) {
  std::string Text;
  TSysError Error;
  TFile File = TFile::OpenRead(Path, Error);
  if (!File.IsOpen()) return Text;
  char Buffer[16384];
  std::size_t Got = 0;
  while (File.Read(Buffer, sizeof Buffer, Got) == WinError::Success && Got > 0)
    Text.append(Buffer, Got);
  return Text;
}

} // namespace

TIniFile::TIniFile(const std::string& FileName) {
  Parse(ReadWholeFile(ExpandFileName(FileName)));
}

TIniFile TIniFile::FromText(const std::string& Text) {
  TIniFile Ini;
  Ini.Parse(Text);
  return Ini;
}

void TIniFile::Parse(const std::string& Text) {
  std::string_view Rest(Text);
  if (Rest.starts_with("\xEF\xBB\xBF")) Rest.remove_prefix(3);
  Section* Current = nullptr; // always the last section, taken again after each push_back
  while (!Rest.empty()) {
    const std::size_t End = Rest.find('\n');
    std::string_view Line = Trim(Rest.substr(0, End));
    Rest = End == std::string_view::npos ? std::string_view() : Rest.substr(End + 1);
    if (Line.empty() || Line.front() == ';') continue;
    if (Line.front() == '[') {
      const std::size_t Close = Line.find(']');
      const std::string_view Name =
          Trim(Close == std::string_view::npos ? Line.substr(1) : Line.substr(1, Close - 1));
      FSections.push_back(Section{std::string(Name), {}});
      Current = &FSections.back();
      continue;
    }
    if (Current == nullptr) // lines before the first section belong to none
      continue;
    const std::size_t Eq = Line.find('=');
    const std::string_view Key = Trim(Line.substr(0, Eq));
    // A line without "=" is a key with an empty value, as the Windows reader takes it.
    std::string_view Value = Eq == std::string_view::npos ? std::string_view() : Trim(Line.substr(Eq + 1));
    Value = Unquote(Value).substr(0, kMaxValue);
    bool Known = false;
    for (const auto& [Name, Unused] : Current->Values)
      if (SameIgnoringAsciiCase(Name, Key)) {
        Known = true;
        break;
      }
    if (!Known) Current->Values.emplace_back(std::string(Key), std::string(Value));
  }
}

std::string TIniFile::ReadString(const std::string& SectionName, const std::string& Ident,
                                 const std::string& Default) const {
  for (const Section& S : FSections) {
    if (!SameIgnoringAsciiCase(S.Name, SectionName)) continue;
    for (const auto& [Key, Value] : S.Values)
      if (SameIgnoringAsciiCase(Key, Ident)) return Value;
    return Default; // only the first section of that name counts
  }
  return Default;
}

std::vector<std::pair<std::string, std::string>>
TIniFile::ReadSectionValues(const std::string& SectionName) const {
  for (const Section& S : FSections)
    if (SameIgnoringAsciiCase(S.Name, SectionName)) return S.Values;
  return {};
}

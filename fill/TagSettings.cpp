// The value formats of Duration and ExcludeGenre.
#include "fill/TagSettings.h"

#include "platform/Ascii.h"

namespace {

std::string_view Trimmed(std::string_view Text) {
  const auto First = Text.find_first_not_of(" \t");
  if (First == std::string_view::npos) return {};
  return Text.substr(First, Text.find_last_not_of(" \t") - First + 1);
}

} // namespace

bool ReadPlayingTime(const std::string& Text, std::int64_t& Milliseconds) {
  const std::string_view Time = Trimmed(Text);
  // Each unit's seconds, in the order they may come.
  constexpr struct {
    char Unit;
    std::int64_t Seconds;
  } Units[] = {{'h', 3600}, {'m', 60}, {'s', 1}};
  std::size_t Next = 0; // the first unit still allowed
  std::int64_t Seconds = 0;
  std::size_t At = 0;
  while (At < Time.size()) {
    std::int64_t Number = 0;
    const std::size_t Digits = At;
    // Seven digits of hours already pass the limit: no overflow below it.
    while (At < Time.size() && Time[At] >= '0' && Time[At] <= '9' && At - Digits < 7)
      Number = Number * 10 + (Time[At++] - '0');
    if (At == Digits || At == Time.size()) return false; // no number, or a number without its unit
    const char Unit = AsciiLower(Time[At++]);
    while (Next < std::size(Units) && Units[Next].Unit != Unit)
      ++Next;
    if (Next == std::size(Units)) return false; // unknown, repeated or out of order
    Seconds += Number * Units[Next++].Seconds;
  }
  if (Seconds <= 0 || Seconds > 100000 * 3600) return false;
  Milliseconds = Seconds * 1000;
  return true;
}

std::vector<std::string> GenreNames(const std::string& Text) {
  std::vector<std::string> Names;
  std::string_view Rest = Text;
  while (true) {
    const auto Semi = Rest.find(';');
    const std::string_view Name = Trimmed(Rest.substr(0, Semi));
    if (!Name.empty()) Names.emplace_back(Name);
    if (Semi == std::string_view::npos) break;
    Rest.remove_prefix(Semi + 1);
  }
  return Names;
}

bool GenreIsAmong(std::string_view Genre, const std::vector<std::string>& Names) {
  const std::string_view Name = Trimmed(Genre);
  for (const std::string& Excluded : Names)
    if (SameIgnoringAsciiCase(Name, Excluded)) return true;
  return false;
}

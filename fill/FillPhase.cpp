// The texts of a run's phases, as the window's bar shows them.
#include "fill/FillPhase.h"

#include <algorithm>

#include "platform/Types.h"

std::string GroupedNumber(std::int64_t Value) {
  std::string Digits = std::to_string(Value < 0 ? -Value : Value);
  for (auto At = static_cast<std::ptrdiff_t>(Digits.size()) - 3; At > 0; At -= 3)
    Digits.insert(static_cast<std::size_t>(At), ",");
  return Value < 0 ? "-" + Digits : Digits;
}

namespace {

// The copies this fill will likely land: as many more as the bytes so far say fit the budget.
std::int64_t LikelyCopies(const TFillPhase& Phase) {
  if (Phase.Bytes <= 0) return Phase.Of;
  const double Likely =
      static_cast<double>(Phase.Done) * static_cast<double>(Phase.Budget) / static_cast<double>(Phase.Bytes);
  return std::clamp<std::int64_t>(static_cast<std::int64_t>(Likely + 0.5), Phase.Done,
                                  std::max(Phase.Of, Phase.Done));
}

// 75 s as "1:15", 3,723 s as "1:02:03".
std::string ClockTime(long long Seconds) {
  return Seconds >= 3600 ? Format("%lld:%02lld:%02lld", Seconds / 3600, Seconds / 60 % 60, Seconds % 60)
                         : Format("%lld:%02lld", Seconds / 60, Seconds % 60);
}

std::string CopyingText(const TFillPhase& Phase, double Seconds) {
  if (Phase.Done == 0) return "Copying...";
  std::string Text = "Copying " + GroupedNumber(Phase.Done) + " of ~" + GroupedNumber(LikelyCopies(Phase));
  // A conversion's progress is its audio: an hour of it takes far longer than its bytes say.
  if (Phase.AudioMs >= 0) Text += " - " + ClockTime(Phase.AudioMs / 1000) + " of audio converted";
  if (Seconds < 1 || Phase.Bytes <= 0) return Text;
  const double Speed = static_cast<double>(Phase.Bytes) / Seconds;
  Text += Format(" - %.1f MiB/s", Speed / 1048576.0);
  const auto Left = static_cast<long long>(
      static_cast<double>(std::max<std::int64_t>(0, Phase.Budget - Phase.Bytes)) / Speed + 0.5);
  Text += " - " + ClockTime(Left) + " left";
  return Text;
}

} // namespace

std::string FillPhaseText(const TFillPhase& Phase, double Seconds) {
  switch (Phase.Kind) {
  case TPhaseKind::Searching:
    return "Searching... " + GroupedNumber(Phase.Done) + " files";
  case TPhaseKind::ReadingTags:
    return "Reading tags " + GroupedNumber(Phase.Done) + " of " + GroupedNumber(Phase.Of);
  case TPhaseKind::Clearing:
    return "Clearing " + GroupedNumber(Phase.Done) + " of " + GroupedNumber(Phase.Of);
  case TPhaseKind::Copying:
    return CopyingText(Phase, Seconds);
  }
  return std::string();
}

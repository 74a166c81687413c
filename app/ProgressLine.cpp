// The terminal's progress line and its redraw.
#include "app/ProgressLine.h"

#include <algorithm>

#include "app/TerminalText.h"
#include "platform/Types.h"
#include "platform/Utf8.h"

std::string FitColumns(const std::string& Text, std::size_t Columns) {
  std::size_t Count = 0;
  for (std::size_t I = 0; I < Text.size(); ++I)
    if (!IsUtf8Continuation(static_cast<unsigned char>(Text[I])) && Count++ == Columns)
      return Text.substr(0, I);
  return Text;
}

std::size_t CountColumns(const std::string& Text) {
  return static_cast<std::size_t>(std::count_if(
      Text.begin(), Text.end(), [](char C) { return !IsUtf8Continuation(static_cast<unsigned char>(C)); }));
}

bool TermTakesEscapes(const std::string& Term) {
  return !Term.empty() && Term != "dumb";
}

std::string ProgressLine(int Percent, std::int64_t Copied, std::int64_t Budget, double Seconds,
                         const std::string& Source) {
  constexpr int kWidth = 20;
  const int Filled = std::clamp(Percent, 0, 100) * kWidth / 100;
  // Appended piece by piece: gcc 12 at -O3 sees a false overlap (-Wrestrict) in "[" + a temporary.
  std::string Line(1, '[');
  Line.append(static_cast<std::size_t>(Filled), '#');
  Line.append(static_cast<std::size_t>(kWidth - Filled), '.');
  Line += "] ";
  Line += Format("%3d%%  %.1f of %.1f MiB", Percent, Copied / 1048576.0, Budget / 1048576.0);
  if (Seconds > 0.5 && Copied > 0) {
    const double Rate = static_cast<double>(Copied) / Seconds;
    const auto Left =
        static_cast<long>(static_cast<double>(std::max<std::int64_t>(Budget - Copied, 0)) / Rate);
    Line += Format("  %.1f MiB/s  %ld:%02ld left", Rate / 1048576.0, Left / 60, Left % 60);
  }
  const std::size_t Slash = Source.find_last_of('\\');
  if (!Source.empty()) {
    Line += "  ";
    // A file name may hold a line break or an escape of its own: it shows escaped.
    Line += TerminalText(Slash == std::string::npos ? Source : Source.substr(Slash + 1));
  }
  return Line;
}

TProgressLineDrawer::TProgressLineDrawer(bool Escapes, std::size_t Columns)
    : FEscapes(Escapes), FColumns(Columns) {}

void TProgressLineDrawer::SetColumns(std::size_t Columns) {
  FColumns = Columns;
  // A narrower terminal cut what it showed to its width: the padding covers that much, its last
  // column too, and no further, where it would wrap.
  FShown = std::min(FShown, FColumns);
}

std::string TProgressLineDrawer::Draw(const std::string& Line) {
  const std::string Fitted = FitColumns(Line, Room());
  const std::size_t Shown = CountColumns(Fitted);
  std::string Bytes = FEscapes ? "\r\x1b[K" + Fitted : "\r" + Fitted;
  if (!FEscapes && FShown > Shown) Bytes.append(FShown - Shown, ' ');
  FShown = Shown;
  return Bytes;
}

std::string TProgressLineDrawer::Clear() {
  if (FShown == 0) return "";
  std::string Bytes = FEscapes ? std::string("\r\x1b[K") : "\r" + std::string(FShown, ' ') + "\r";
  FShown = 0;
  return Bytes;
}

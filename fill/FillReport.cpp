// The texts a fill's report gives each front: the summary line and the box that explains its end.
#include "fill/FillReport.h"

#include <algorithm>

namespace {

const int MissLimit = 16;

std::string MiB(std::int64_t Bytes) {
  return Format("%.1f MiB", static_cast<double>(Bytes) / 1048576.0);
}

} // namespace

bool TFillReport::FillEnded() const {
  switch (End) {
  case TFillEnd::BudgetReached:
  case TFillEnd::MissLimit:
  case TFillEnd::AllPicked:
  case TFillEnd::RootFull:
  case TFillEnd::TargetGone:
    return true;
  default:
    return false;
  }
}

std::optional<TFillBox> WarningBox(const TFillWarning& Warning) {
  switch (Warning.Kind) {
  case TWarningKind::PlaylistNotWritten:
  case TWarningKind::HistoryDamaged:
  case TWarningKind::HistoryNotWritten:
    return TFillBox{Warning.Text, "Trovamel"};
  default:
    return std::nullopt;
  }
}

std::string FillSummaryText(int Files, std::int64_t Bytes, int Failed) {
  std::string Text = Format("Trovamel - %d files, ", Files) + MiB(Bytes);
  if (Failed > 0) Text += Format(", %d failed", Failed);
  return Text;
}

std::string FillSummaryText(const TFillReport& Report) {
  return FillSummaryText(Report.LandedFiles(), Report.LandedBytes, Report.FailedCopies);
}

std::string TerminalSummaryText(const TFillReport& Report) {
  return FillSummaryText(Report) + Format("; %zu old files deleted", Report.Deleted.size());
}

std::string LandedHostPath(const TFillPlan& Plan, const std::string& Landed) {
  std::string Root = ToHostPath(Plan.Root);
  if (Root.empty() || Landed.compare(0, Plan.Root.size(), Plan.Root) != 0) {
    const std::string Host = ToHostPath(Landed);
    return Host.empty() ? Landed : Host;
  }
  if (Root.back() != '/') Root += '/';
  // A numbered folder's "\" becomes the host's "/"; a name itself never holds one (no name with "\"
  // has a Windows form, and the safe forms replace it).
  std::string Below = Landed.substr(Plan.Root.size());
  std::replace(Below.begin(), Below.end(), '\\', '/');
  return Root + Below;
}

std::optional<TFillBox> FillEndBox(const TFillReport& Report) {
  const char* const Letter = Report.Letter.c_str();
  const int Files = Report.LandedFiles();
  if (Report.End == TFillEnd::TargetGone)
    return TFillBox{Format("%s: went away during the fill; %d files, ", Letter, Files) +
                        MiB(Report.LandedBytes) + " had landed before it did.",
                    "Erreur"};
  if (!Report.FillEnded()) return std::nullopt;
  if (Report.End == TFillEnd::RootFull && Report.Plan.Layout.FilesPerFolder > 0)
    return TFillBox{Format("The root folder of %s: can hold no more folders; %d files landed in %d folders.",
                           Letter, Files, Report.FoldersUsed),
                    "Trovamel"};
  if (Report.End == TFillEnd::RootFull)
    return TFillBox{
        Format("The root folder of %s: can hold no more files; %d files landed there.", Letter, Files),
        "Trovamel"};
  // A full medium is what stood in the way, whatever else failed on the way there.
  const TOSError Why = Report.MediumFull ? WinError::DiskFull : Report.LastFailure;
  if (Files == 0 && Report.FailedCopies > 0)
    return TFillBox{Format("No file could be copied to %s:. %s", Letter, SysErrorMessage(Why).c_str()),
                    "Erreur"};
  if (Report.MediumFull)
    return TFillBox{Format("%s: is full; %d files, ", Letter, Files) + MiB(Report.LandedBytes) +
                        " landed there.",
                    "Trovamel"};
  if (Report.FailedCopies * 2 < MissLimit) return std::nullopt;
  // Failures made half or more of the misses that ended the fill: say what stood in the way.
  const auto Most =
      std::max_element(Report.Failures.begin(), Report.Failures.end(),
                       [](const TFailureReason& A, const TFailureReason& B) { return A.Count < B.Count; });
  std::string Reason = SysErrorMessage(Most->Error);
  if (!Reason.empty() && Reason.back() == '.') Reason.pop_back();
  return TFillBox{Format("%d files could not be copied to %s:. Most often: %s, as for %s",
                         Report.FailedCopies, Letter, Reason.c_str(), ToHostPath(Most->Example).c_str()),
                  "Trovamel"};
}

std::string FillEndText(const TFillReport& Report) {
  if (!Report.Message.empty())
    return Report.Detail.empty() ? Report.Message : Report.Message + "\n" + Report.Detail;
  const std::optional<TFillBox> Box = FillEndBox(Report);
  return Box ? Box->Text : std::string();
}

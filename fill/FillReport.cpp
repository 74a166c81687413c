// The texts a fill's report gives each front: the summary line and the box that explains its end.
#include "fill/FillReport.h"

#include <algorithm>

#include "fill/PathBelowRoot.h"

namespace {

// Turns a TFillReport, which it never changes, into verdicts on the run and into wording for
// people. FillEnded and FillSucceeded sort the run by its End. FillTotalsText supplies the totals
// for the terminal's line and for FillEndLine, which the bar, the caption and the full report then
// extend. The longer explanation comes from FillEndText, which falls back on the text of
// FillEndBox when the run left no message of its own.
const int MissLimit = 16;

std::string MiB(std::int64_t Bytes) {
  // The division is done in floating point to keep the fraction: 1572864 bytes give "1.5 MiB".
  return Format("%.1f MiB", static_cast<double>(Bytes) / 1048576.0);
}

} // namespace

// TargetGone counts as ended here although FillSucceeded rejects it, so callers that need the
// difference test for it themselves, as RanToItsEnd and FillEndBox do.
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

bool FillSucceeded(const TFillReport& Report) {
  // Tested before the end is looked at, so a lost history outweighs copies that landed; a dry run
  // is exempt.
  if (Report.HistoryLost && Report.End != TFillEnd::Planned) return false;
  switch (Report.End) {
  case TFillEnd::BudgetReached:
  case TFillEnd::MissLimit:
  case TFillEnd::AllPicked:
    // Landing nothing is still a success when nothing was tried in vain: 0 landed and 0 failed
    // passes, 0 landed and 3 failed does not, 1 landed and 3 failed does.
    return Report.LandedFiles() > 0 || Report.FailedCopies == 0;
  case TFillEnd::RootFull:
    return Report.LandedFiles() > 0;
  case TFillEnd::Planned:
    return true;
  default:
    return false;
  }
}

std::string UnpluggedText(const TFillReport& Report) {
  return Report.Eject.Unmounted ? Report.Letter + ": can be unplugged now." : std::string();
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
  return "Trovamel - " + FillTotalsText(Report);
}

std::string FillTotalsText(const TFillReport& Report) {
  std::string Text = Format("%d files, ", Report.LandedFiles()) + MiB(Report.LandedBytes);
  if (Report.FailedCopies > 0) Text += Format(", %d failed", Report.FailedCopies);
  return Text + Format("; %zu old files deleted", Report.Deleted.size());
}

std::string StoppedText(const TFillReport& Report) {
  // Must come first: a dry run's Copies are only foreseen, and the text below would count them as
  // landed.
  if (Report.DryRun) return "Stopped: nothing was changed.";
  const std::string Text =
      Format("Stopped: %d files, ", Report.LandedFiles()) + MiB(Report.LandedBytes) + " had landed";
  return Text + (Report.Playlist.empty() ? "." : "; the playlist lists them.");
}

namespace {

// A fill that ran to its end, whatever it landed: its totals are its summary.
bool RanToItsEnd(const TFillReport& Report) {
  // Planned is named apart because FillEnded is false for it; TargetGone is taken out so that its
  // line reads as a failure.
  return Report.End == TFillEnd::Planned || (Report.FillEnded() && Report.End != TFillEnd::TargetGone);
}

std::string FirstLine(const std::string& Text) {
  // Without a line break find gives npos, and substr then returns the whole text.
  return Text.substr(0, Text.find('\n'));
}

// The bar's line without the warnings' count.
std::string FillEndLine(const TFillReport& Report) {
  // Takes every end that has totals first, which leaves the default below to NotReady, Locked,
  // Refused and Error.
  if (RanToItsEnd(Report)) return FillTotalsText(Report);
  switch (Report.End) {
  case TFillEnd::Running:
    return std::string();
  case TFillEnd::Stopped:
    return StoppedText(Report);
  case TFillEnd::TargetGone:
    return Format("Failed: %s: went away; %d files, ", Report.Letter.c_str(), Report.LandedFiles()) +
           MiB(Report.LandedBytes) + " had landed";
  default:
    return Report.Message.empty() ? std::string("Failed") : "Failed: " + FirstLine(Report.Message);
  }
}

} // namespace

std::string FillBarText(const TFillReport& Report) {
  const std::size_t Warnings = Report.Warnings.size();
  if (Warnings == 0) return FillEndLine(Report);
  return FillEndLine(Report) + Format(" - %zu warning%s", Warnings, Warnings == 1 ? "" : "s");
}

std::string FillCaptionText(const TFillReport& Report) {
  if (!RanToItsEnd(Report)) return "Trovamel - " + FillEndLine(Report);
  const std::string Unplugged = UnpluggedText(Report);
  return FillSummaryText(Report) + (Unplugged.empty() ? "" : " - " + Unplugged);
}

std::string FillReportText(const TFillReport& Report) {
  std::string Text = FillEndLine(Report);
  // A stopped fill gets the same StoppedText from both calls, so the comparison keeps it from
  // being told twice.
  if (const std::string End = FillEndText(Report); !End.empty() && End != Text) Text += "\n" + End;
  if (!Report.Letter.empty()) Text += "\nTarget: " + Report.Letter + ":";
  // A clearing that began and deleted nothing is still reported, as 0 files.
  if (Report.ClearingBegun || !Report.Deleted.empty()) {
    std::int64_t Bytes = 0;
    for (const TDeletedFile& D : Report.Deleted)
      Bytes += D.Bytes;
    Text += Format("\nDeleted: %zu old files, ", Report.Deleted.size()) + MiB(Bytes);
  }
  if (Report.ClearingBegun)
    Text += Format("\nCopied: %d files, ", Report.LandedFiles()) + MiB(Report.LandedBytes);
  for (const TFailureReason& F : Report.Failures) {
    std::string Reason = SysErrorMessage(F.Error);
    // The reason continues with ", as for", so a closing full stop has to go.
    if (!Reason.empty() && Reason.back() == '.') Reason.pop_back();
    const std::string Example = ToHostPath(F.Example);
    Text += Format("\nFailed: %d, %s, as for %s", F.Count, Reason.c_str(),
                   (Example.empty() ? F.Example : Example).c_str());
  }
  if (!Report.Playlist.empty()) Text += "\nPlaylist: " + LandedHostPath(Report.Plan, Report.Playlist);
  if (const std::string Unplugged = UnpluggedText(Report); !Unplugged.empty())
    Text += "\n" + Unplugged + (Report.Eject.PoweredOff ? " Its drive is powered off." : "");
  for (const TFillWarning& Warning : Report.Warnings)
    Text += "\nWarning: " + Warning.Text;
  return Text;
}

std::string LandedHostPath(const TFillPlan& Plan, const std::string& Landed) {
  std::string Root = ToHostPath(Plan.Root);
  // Only a name that starts with the plan's root can be joined to that root's host folder. Any
  // other is converted whole, and stays a Windows path where it has no host form.
  if (Root.empty() || Landed.compare(0, Plan.Root.size(), Plan.Root) != 0) {
    const std::string Host = ToHostPath(Landed);
    return Host.empty() ? Landed : Host;
  }
  if (Root.back() != '/') Root += '/';
  // A numbered folder's "\" becomes the host's "/"; a name itself never holds one (the safe forms
  // replace it).
  return Root + PathBelowRoot(Plan.Root, Landed);
}

std::optional<TFillBox> FillEndBox(const TFillReport& Report) {
  const char* const Letter = Report.Letter.c_str();
  const int Files = Report.LandedFiles();
  // Has to precede the FillEnded test, which lets this end through to the boxes for a full root or
  // medium.
  if (Report.End == TFillEnd::TargetGone)
    return TFillBox{Format("%s: went away during the fill; %d files, ", Letter, Files) +
                        MiB(Report.LandedBytes) + " had landed before it did.",
                    "Erreur"};
  if (!Report.FillEnded()) return std::nullopt;
  // Goes before the general RootFull case: with numbered folders it is folders, not files, that
  // the root has no room for.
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
  // Comes before the full medium's own box, so a stick that took nothing is told as an error, with
  // the disk-full reason.
  if (Files == 0 && Report.FailedCopies > 0)
    return TFillBox{Format("No file could be copied to %s:. %s", Letter, SysErrorMessage(Why).c_str()),
                    "Erreur"};
  if (Report.MediumFull)
    return TFillBox{Format("%s: is full; %d files, ", Letter, Files) + MiB(Report.LandedBytes) +
                        " landed there.",
                    "Trovamel"};
  // Doubling avoids a division: 7 failures give 14, below 16, and no box; 8 give 16 and are
  // explained. Going on requires Failures to hold an entry, since the largest one is dereferenced
  // untested. On equal counts max_element keeps the first, here the lowest error number.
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
  // A stop is answered before Message is looked at, so a message left in the report does not
  // replace the landed totals.
  if (Report.End == TFillEnd::Stopped) return StoppedText(Report);
  if (!Report.Message.empty())
    return Report.Detail.empty() ? Report.Message : Report.Message + "\n" + Report.Detail;
  const std::optional<TFillBox> Box = FillEndBox(Report);
  return Box ? Box->Text : std::string();
}

// The report of a fill as a value: the box that explains each end, and the summary lines.
#include "fill/FillReport.h"

#include <gtest/gtest.h>

namespace {

// Builds a report for drive F: with Files landed copies of 1 MiB each, so a count of 5 reads as
// "5.0 MiB" in the expected texts. Failed and Failures are set separately and nothing here ties
// them together: a row that names reasons has to keep their counts in step with the total itself.
// End decides which wording the report gets.
TFillReport ReportOf(TFillEnd End, int Files, int Failed, std::vector<TFailureReason> Failures = {}) {
  TFillReport Report;
  Report.End = End;
  Report.Letter = "F";
  for (int I = 0; I < Files; ++I)
    Report.Copies.push_back({"Z:\\music\\s.mp3", "F:\\s.mp3", 1 << 20});
  // Widened before the shift, so the byte total is computed in 64 bits; as an int it would
  // overflow from 2048 files on.
  Report.LandedBytes = static_cast<std::int64_t>(Files) << 20;
  Report.FailedCopies = Failed;
  Report.Failures = std::move(Failures);
  // Set even when nothing failed. It matters to the box of a fill that landed no file, which
  // quotes this error instead of the most frequent reason.
  Report.LastFailure = WinError::DiskFull;
  return Report;
}

// Whether a box appears depends on the end and on the counts. At the miss limit with two files
// landed, 8 failures bring the box and 7 do not, while a stopped run stays silent even with 9.
TEST(FillReportTest, EachEndGetsTheBoxThatExplainsIt) {
  const std::string Full = SysErrorMessage(WinError::DiskFull);
  // In the "Most often" sentence the system's message is followed by a comma, so its closing
  // period has to go. The box for no file copied ends with the message and keeps it whole.
  std::string FullShort = Full;
  if (FullShort.back() == '.') FullShort.pop_back();
  std::string DeniedShort = SysErrorMessage(WinError::AccessDenied);
  if (DeniedShort.back() == '.') DeniedShort.pop_back();
  const TFailureReason Denied3{WinError::AccessDenied, 3, "Z:\\music\\a.mp3", {}};
  // Beside Denied3 this is the more frequent reason, 5 of the 8 failures, so the box names its
  // file, b.mp3, although Denied3 comes first in the list.
  const TFailureReason Full5{WinError::DiskFull, 5, "Z:\\music\\b.mp3", {}};
  const TFailureReason Denied5{WinError::AccessDenied, 5, "Z:\\music\\a.mp3", {}};
  // Columns: the report, the caption and text of its box ("" for none).
  const std::tuple<TFillReport, std::string, std::string> Rows[] = {
      {ReportOf(TFillEnd::TargetGone, 2, 0), "Erreur",
       "F: went away during the fill; 2 files, 2.0 MiB had landed before it did."},
      {ReportOf(TFillEnd::RootFull, 5, 1), "Trovamel",
       "The root folder of F: can hold no more files; 5 files landed there."},
      {ReportOf(TFillEnd::MissLimit, 0, 3), "Erreur", "No file could be copied to F:. " + Full},
      {ReportOf(TFillEnd::MissLimit, 2, 8, {Denied3, Full5}), "Trovamel",
       "8 files could not be copied to F:. Most often: " + FullShort + ", as for /music/b.mp3"},
      // A tie goes to the lower error number.
      {ReportOf(TFillEnd::AllPicked, 2, 10, {Denied5, Full5}), "Trovamel",
       "10 files could not be copied to F:. Most often: " + DeniedShort + ", as for /music/a.mp3"},
      {ReportOf(TFillEnd::MissLimit, 2, 7, {Denied3, {WinError::DiskFull, 4, "Z:\\b", {}}}), "", ""},
      {ReportOf(TFillEnd::BudgetReached, 9, 0), "", ""},
      // Ends that are not the fill's own: the run said what it had to as it ended.
      {ReportOf(TFillEnd::Stopped, 0, 9, {Full5}), "", ""},
      {ReportOf(TFillEnd::Refused, 0, 0), "", ""},
      {ReportOf(TFillEnd::Planned, 0, 0), "", ""},
  };
  for (const auto& [Report, Caption, Text] : Rows) {
    SCOPED_TRACE(Text.empty() ? "no box" : Text);
    const auto Box = FillEndBox(Report);
    // An assertion, not an expectation: a missing box ends the test here, before the lines below
    // would read an empty optional.
    ASSERT_EQ(Box.has_value(), !Text.empty());
    if (!Box) continue;
    EXPECT_EQ(Box->Caption, Caption);
    EXPECT_EQ(Box->Text, Text);
  }
}

TEST(FillReportTest, TheTerminalSummaryAlsoCountsWhatTheClearingDeleted) {
  TFillReport Report = ReportOf(TFillEnd::BudgetReached, 29, 0);
  // Replaces the 29 MiB that the helper set, which shows that the summary takes LandedBytes and
  // does not add up the copies. The value is just under 7.9 MiB, so the text must round: cutting
  // off the digits would give 7.8.
  Report.LandedBytes = 8283750; // 7.9 MiB
  for (int I = 0; I < 12; ++I)
    Report.Deleted.push_back({"/media/stick/old.mp3", 1});
  EXPECT_EQ(FillSummaryText(Report), "Trovamel - 29 files, 7.9 MiB");
  EXPECT_EQ(TerminalSummaryText(Report), "Trovamel - 29 files, 7.9 MiB; 12 old files deleted");
  // The failures belong to the fill's own part of the line, so they come before the semicolon and
  // the deleted files after it.
  Report.FailedCopies = 3;
  EXPECT_EQ(TerminalSummaryText(Report), "Trovamel - 29 files, 7.9 MiB, 3 failed; 12 old files deleted");
}

} // namespace

// The bar and the caption at the end: the totals of a fill that ran, a failure or a stop never
// dressed as one.
TEST(FillReportTest, TheBarAndTheCaptionSayHowTheRunEnded) {
  TFillReport Deleted = ReportOf(TFillEnd::BudgetReached, 209, 3);
  Deleted.Deleted.assign(208, {"/stick/old.mp3", 10});
  TFillReport Listed = ReportOf(TFillEnd::Stopped, 90, 0);
  // A playlist adds the closing clause to the stop's sentence; the stopped row without one ends at
  // "had landed."
  Listed.Playlist = "F:\\trovamel.m3u8";
  TFillReport NoDisk = ReportOf(TFillEnd::NotReady, 0, 0);
  NoDisk.Message = "Pas de disque dans le lecteur ";
  // The detail is expected in neither the bar nor the caption, which carry the message alone,
  // trailing space included.
  NoDisk.Detail = "F: is mapped to /media/stick, which does not exist.";
  TFillReport DryStopped = ReportOf(TFillEnd::Stopped, 3, 0);
  // A dry run lands nothing, so its stop must not mention the three copies the report holds.
  DryStopped.DryRun = true;
  TFillReport Refused = ReportOf(TFillEnd::Refused, 0, 0);
  Refused.Message = "Nothing to copy: no file with these extensions was found in the source folders.";
  // Columns: the report, the bar's text, the caption.
  const std::tuple<TFillReport, std::string, std::string> Rows[] = {
      {Deleted, "209 files, 209.0 MiB, 3 failed; 208 old files deleted",
       "Trovamel - 209 files, 209.0 MiB, 3 failed"},
      {ReportOf(TFillEnd::RootFull, 5, 0), "5 files, 5.0 MiB; 0 old files deleted",
       "Trovamel - 5 files, 5.0 MiB"},
      {ReportOf(TFillEnd::TargetGone, 2, 0), "Failed: F: went away; 2 files, 2.0 MiB had landed",
       "Trovamel - Failed: F: went away; 2 files, 2.0 MiB had landed"},
      {ReportOf(TFillEnd::Stopped, 4, 0), "Stopped: 4 files, 4.0 MiB had landed.",
       "Trovamel - Stopped: 4 files, 4.0 MiB had landed."},
      {Listed, "Stopped: 90 files, 90.0 MiB had landed; the playlist lists them.",
       "Trovamel - Stopped: 90 files, 90.0 MiB had landed; the playlist lists them."},
      {DryStopped, "Stopped: nothing was changed.", "Trovamel - Stopped: nothing was changed."},
      {NoDisk, "Failed: Pas de disque dans le lecteur ", "Trovamel - Failed: Pas de disque dans le lecteur "},
      {Refused, "Failed: " + Refused.Message, "Trovamel - Failed: " + Refused.Message},
      {ReportOf(TFillEnd::Error, 0, 0), "Failed", "Trovamel - Failed"},
  };
  for (const auto& [Report, Bar, Caption] : Rows) {
    SCOPED_TRACE(Bar);
    EXPECT_EQ(FillBarText(Report), Bar);
    // The caption is the bar's text behind "Trovamel - " for a failure or a stop, but a finished
    // fill drops the count of deleted files there.
    EXPECT_EQ(FillCaptionText(Report), Caption);
    // The tooltip starts with the bar's line and holds the rest.
    EXPECT_EQ(FillReportText(Report).rfind(Bar, 0), 0u) << FillReportText(Report);
  }
  // The stop's words are the terminal's and the document's too.
  EXPECT_EQ(FillEndText(Listed), "Stopped: 90 files, 90.0 MiB had landed; the playlist lists them.");
  EXPECT_EQ(TerminalSummaryText(Deleted), "Trovamel - 209 files, 209.0 MiB, 3 failed; 208 old files deleted");
}

TEST(FillReportTest, TheTooltipGivesTheWholeReport) {
  TFillReport Report =
      ReportOf(TFillEnd::MissLimit, 2, 3, {{WinError::AccessDenied, 3, "Z:\\music\\a.mp3", {}}});
  // With this set the tooltip has its Deleted and Copied lines, even at zero deletions as for Gone
  // below. The report in the warnings test leaves it unset and gets neither line.
  Report.ClearingBegun = true;
  Report.Deleted.assign(4, {"/stick/old.mp3", 1 << 20});
  // Z: is the root of the host here.
  Report.Plan.Root = "Z:\\";
  // The tooltip shows the host's path, so Z:\trovamel.m3u8 becomes /trovamel.m3u8, as the failed
  // source does.
  Report.Playlist = "Z:\\trovamel.m3u8";
  TFillReport Gone = ReportOf(TFillEnd::TargetGone, 1, 0);
  Gone.ClearingBegun = true;
  std::string Denied = SysErrorMessage(WinError::AccessDenied);
  if (Denied.back() == '.') Denied.pop_back();
  const std::string Failed = "Failed: 3, " + Denied + ", as for /music/a.mp3\n";
  // Three failures against two landed files bring no box, so the target line directly follows the
  // totals.
  EXPECT_EQ(FillReportText(Report), "2 files, 2.0 MiB, 3 failed; 4 old files deleted\nTarget: F:\n"
                                    "Deleted: 4 old files, 4.0 MiB\nCopied: 2 files, 2.0 MiB\n" +
                                        Failed + "Playlist: /trovamel.m3u8");
  // The box's words follow the bar's short form.
  EXPECT_EQ(FillReportText(Gone), "Failed: F: went away; 1 files, 1.0 MiB had landed\n"
                                  "F: went away during the fill; 1 files, 1.0 MiB had landed before it did.\n"
                                  "Target: F:\nDeleted: 0 old files, 0.0 MiB\nCopied: 1 files, 1.0 MiB");
}

// Warnings: counted on the bar, each one whole in the tooltip; the caption leaves them out.
TEST(FillReportTest, TheBarCountsTheWarningsAndTheTooltipListsThem) {
  TFillReport Report = ReportOf(TFillEnd::AllPicked, 2, 0);
  // Only the last field, the warning's sentence, reaches the tooltip; the path given here is not
  // expected in it.
  Report.Warnings.push_back(
      {TWarningKind::PlaylistNotWritten, "F:\\car.m3u", {}, "", "The playlist could not be written."});
  EXPECT_EQ(FillBarText(Report), "2 files, 2.0 MiB; 0 old files deleted - 1 warning");
  Report.Warnings.push_back(
      {TWarningKind::HistoryNotWritten, "F:\\.trovamel-history", {}, "", "The history stays."});
  EXPECT_EQ(FillBarText(Report), "2 files, 2.0 MiB; 0 old files deleted - 2 warnings");
  EXPECT_EQ(FillCaptionText(Report), "Trovamel - 2 files, 2.0 MiB");
  // The first line leaves out the bar's count of warnings, since each one follows in the order it
  // was added.
  EXPECT_EQ(FillReportText(Report),
            "2 files, 2.0 MiB; 0 old files deleted\nTarget: F:\n"
            "Warning: The playlist could not be written.\nWarning: The history stays.");
  // The same report with another end: the caption turns into the failure's words and still says
  // nothing of the warnings.
  Report.End = TFillEnd::TargetGone;
  EXPECT_EQ(FillCaptionText(Report), "Trovamel - Failed: F: went away; 2 files, 2.0 MiB had landed");
}

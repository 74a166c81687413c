// A fill in the terminal: the worker on its thread, this thread pumping its UI-thread calls, drawing
// the progress line and passing quit signals on as a stop.
#include "app/Terminal.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <variant>

#include "app/ExitCodes.h"
#include "app/FillJson.h"
#include "app/ProgressLine.h"
#include "app/SettingsInUse.h"
#include "app/TerminalText.h"
#include "fill/ListedFiles.h"
#include "fill/Unit2.h"
#include "platform/Platform.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string MiB(std::int64_t Bytes) {
  return Format("%.1f MiB", static_cast<double>(Bytes) / 1048576.0);
}

// Where no terminal gives its width.
constexpr std::size_t kDefaultColumns = 80;

std::size_t ColumnsNow() {
  const int Columns = StderrColumns();
  return Columns > 0 ? static_cast<std::size_t>(Columns) : kDefaultColumns;
}

// A message box is a line on stderr, over the progress line where one is drawn, and the detail's own
// lines after it; a question is asked where someone can answer it.
int TerminalDialog(TProgressLineDrawer& Progress, const TDialogRequest& Request) {
  std::string Lines = "trovamel: " + TerminalText(Request.Text) + "\n";
  if (!Request.Detail.empty()) Lines += TerminalLines(Request.Detail) + "\n";
  WriteStderr(Progress.Clear() + Lines);
  if ((Request.Flags & 0xF) != MB_YESNO) return IDOK;
  if (!StdinIsTerminal()) return IDNO;
  WriteStderr("[y/N] ");
  std::string Answer;
  ReadStdinLine(Answer);
  return !Answer.empty() && (Answer[0] == 'y' || Answer[0] == 'Y') ? IDYES : IDNO;
}

// A family's values, the first one's key already written: "a, Exclude1=b" after "Exclude0=".
std::string FamilyText(const std::string& FirstKey, const std::vector<std::string>& Values) {
  const std::string Stem = FirstKey.substr(0, FirstKey.size() - 1);
  std::string Text;
  for (std::size_t I = 0; I < Values.size(); ++I)
    Text += (I == 0 ? "" : ", " + Stem + std::to_string(I) + "=") + TerminalText(Values[I]);
  return Text;
}

// The keys beyond the basic ones that the file gives, each as the run took it: "Numbered=1, Fresh=1".
std::string GivenSettingsText(const TFillPlan& Plan) {
  std::string Text;
  for (const TParsedSetting& Setting : Plan.Settings) {
    if (!Setting.Given) continue;
    if (!Text.empty()) Text += ", ";
    Text += Setting.Key + "=";
    if (const auto* Number = std::get_if<std::int64_t>(&Setting.Value))
      Text += std::to_string(*Number);
    else if (const auto* Switch = std::get_if<bool>(&Setting.Value))
      Text += *Switch ? "1" : "0";
    else if (const auto* Name = std::get_if<std::string>(&Setting.Value))
      Text += TerminalText(*Name);
    else
      Text += FamilyText(Setting.Key, std::get<std::vector<std::string>>(Setting.Value));
  }
  return Text;
}

// "1:02:03" for a playing time, "4:05" under an hour.
std::string PlayingTime(std::int64_t Milliseconds) {
  const std::int64_t Seconds = (Milliseconds + 500) / 1000;
  const long long H = Seconds / 3600, M = Seconds / 60 % 60, S = Seconds % 60;
  return H > 0 ? Format("%lld:%02lld:%02lld", H, M, S) : Format("%lld:%02lld", M, S);
}

// What the clearing would delete and what the fill would pick from, on stdout.
std::string DryRunText(const TFillReport& Report) {
  const TFillPlan& Plan = Report.Plan;
  std::string Text;
  // Each with its reason where only some go: what the history records, and the temporary files.
  for (const TPlannedDeletion& D : Plan.Deletions)
    Text += TerminalText(D.File.HostPath) +
            (Plan.ClearOwn ? std::string(" (") + DeletionReasonText(D.Reason) + ")" : std::string()) + "\n";
  Text += Format("The clearing would delete %zu files, ", Plan.Deletions.size()) + MiB(Plan.DeletionBytes) +
          ".\n";
  if (const std::string Kept = KeptFilesText(Plan.KeptFiles, Plan.KeptBytes); !Kept.empty())
    Text += Kept + "\n";
  // A TargetFolder changed since: the fills' folders before stay as they are.
  for (const std::string& Folder : Plan.OtherHistories)
    Text +=
        "A history of fills is also in " + TerminalText(Folder) + "; the fill leaves that folder as it is.\n";
  // The numbered folders it empties, each with a final "/".
  if (!Plan.EmptiedFolders.empty()) {
    for (const std::string& Folder : Plan.EmptiedFolders)
      Text += ToHostPath(Folder) + "/\n";
    Text += Format("It would remove %zu numbered folders it empties.\n", Plan.EmptiedFolders.size());
  }
  Text += Format("Candidates: %d files, ", Plan.Candidates) + MiB(Plan.CandidateBytes) + ".\n";
  for (const TFillPlan::TExclusion& Exclusion : Plan.Exclusions)
    Text += Format("%s=%s left out %d files.\n", Exclusion.Key.c_str(), TerminalText(Exclusion.Mask).c_str(),
                   Exclusion.Files);
  Text += "Budget: " + MiB(Plan.Budget) + ".\n";
  if (Plan.Layout.FilesPerFolder > 0)
    Text += Format("Numbered folders: %d digits (%s, %s, ...).\n", Plan.FolderNumberWidth,
                   NumberedFolderName(1, Plan.FolderNumberWidth).c_str(),
                   NumberedFolderName(2, Plan.FolderNumberWidth).c_str());
  if (Plan.FreshRound > 0)
    Text += Format("Fresh picks: round %d, %d of %d candidates fresh.\n", Plan.FreshRound,
                   Plan.FreshCandidates, Plan.Candidates);
  if (!Plan.FreshSetAside.empty())
    Text += "The history of fresh picks could not be read; the fill would keep it as " + Plan.FreshSetAside +
            " and start a new round.\n";
  if (const TTagCounts& Tags = Report.Tags; Tags.Asked)
    Text +=
        Format("Tags: %d files read, %d from the cache, %d unreadable; left out: %d by genre, %d without a "
               "playing time.\n",
               Tags.Read, Tags.FromCache, Tags.Failed, Tags.ExcludedByGenre, Tags.WithoutDuration);
  if (const std::string Given = GivenSettingsText(Plan); !Given.empty()) Text += "Settings: " + Given + ".\n";
  Text += Format("Seed: %llu.\n", static_cast<unsigned long long>(Report.Seed));
  if (Report.SeedGiven) {
    for (const TLandedCopy& Copy : Report.Copies)
      Text += TerminalText(ToHostPath(Copy.Source)) + " -> " + TerminalText(LandedHostPath(Plan, Copy.Landed)) +
              (Copy.ConvertedFrom.empty()
                   ? std::string()
                   : " (converted from " + Copy.ConvertedFrom + ", foreseen " + MiB(Copy.ForeseenBytes) + ")") +
              "\n";
    Text += Format("The fill would copy %d files, ", Report.LandedFiles()) + MiB(Report.LandedBytes) +
            (Report.Tags.Asked ? ", playing " + PlayingTime(Report.LandedDurationMs) : std::string()) + ".\n";
    Text += "Copies that fail are not foreseen.\n";
  }
  return Text;
}

// A warning on stderr as the run meets it. One that has its box is told as a box is; the clearing
// told its own already; the others are lines of their own, which --quiet leaves out.
void TellWarning(const TCommandLine& Line, const TFillWarning& Warning) {
  if (const auto Box = WarningBox(Warning)) {
    MessageBox(Box->Text, Box->Caption, MB_OK);
    return;
  }
  if (Warning.Kind == TWarningKind::NotDeleted || Line.Quiet) return;
  WriteStderr("Warning: " + TerminalText(Warning.Text) + "\n");
}

// The end of a run: the box that explains it on stderr, as the window would show it, then the
// summary on stdout where the run succeeded.
int RenderReport(const TCommandLine& Line, const TFillReport& Report, int Signal) {
  const int Code = ExitCodeFor(Report, Signal);
  if (Signal == 0)
    if (const auto Box = FillEndBox(Report)) MessageBox(Box->Text, Box->Caption, MB_OK);
  // A stop says what it left, where the progress line stood.
  if (Report.End == TFillEnd::Stopped && !Line.Json) WriteStderr(FillEndText(Report) + "\n");
  // A script's document holds everything, and nothing else goes to stdout.
  if (Line.Json) return PrintOnStdout(FillReportJson(Report, Code), Code);
  if (Line.Quiet || Code != kExitFilled) return Code;
  const int Printed = PrintOnStdout(
      Report.End == TFillEnd::Planned ? DryRunText(Report) : TerminalSummaryText(Report) + "\n", Code);
  // After the summary, as it happened after the fill.
  if (const std::string Unplugged = UnpluggedText(Report); !Unplugged.empty())
    WriteStderr("trovamel: " + Unplugged + "\n");
  return Printed;
}

} // namespace

int PrintOnStdout(const std::string& Text, int Code) {
  const TSysError Error = WriteStdout(Text);
  if (!Error.Failed()) return Code;
  WriteStderr("trovamel: cannot write to standard output: " + SysErrorMessage(Error.Number) + "\n");
  return kExitError;
}

int RunInTerminal(const TCommandLine& Line) {
  IgnoreBrokenPipes();
  WatchQuitSignals();
  WatchTerminalResizes();
  TProgressLineDrawer Progress(TermTakesEscapes(EnvironmentValue("TERM")), ColumnsNow());
  // With --json the document holds every box's text: --quiet then leaves stderr to a failed write.
  const bool Silent = Line.Json && Line.Quiet;
  SetDialogHandler([&Progress, Silent](const TDialogRequest& Request) {
    if (Silent) return (Request.Flags & 0xF) == MB_YESNO ? IDNO : IDOK;
    return TerminalDialog(Progress, Request);
  });
  struct TRestoreDialogs {
    ~TRestoreDialogs() { SetDialogHandler(nullptr); }
  } RestoreDialogs;

  // Only its position is kept; the progress line shows it. A run that draws no line is given no bar,
  // and no handler it would only take note for: each such call is a round trip to this thread.
  const bool Drawing = !Line.Quiet && !Line.DryRun && StderrIsTerminal();
  TKeptProgress Bar;
  const auto Worker = std::make_unique<TTrovamelThread>(Drawing ? &Bar : nullptr);
  Worker->SetSettingsFile(SettingsFileInUse(Line));
  Worker->SetDryRun(Line.DryRun);
  Worker->SetOnWarning([&Line](TObject*, const TFillWarning& Warning) { TellWarning(Line, Warning); });
  if (Line.SeedGiven) Worker->SetSeed(Line.Seed);
  if (Line.ListFile == "-") {
    std::string Text;
    const TSysError Error = ReadStdinToEnd(Text, kMaxListBytes);
    Worker->SetListText(std::move(Text),
                        Error.Failed() ? "cannot be read: " + SysErrorMessage(Error.Number) : "");
  } else if (!Line.ListFile.empty()) {
    Worker->SetListFile(Line.ListFile);
  }
  std::int64_t Copied = 0, Budget = 0;
  Clock::time_point FillStart{};
  if (Drawing)
    Worker->SetOnProgress([&](TObject*, std::int64_t Now, std::int64_t Of, const std::string&) {
      if (FillStart == Clock::time_point{}) FillStart = Clock::now();
      Copied = Now;
      Budget = Of;
    });

  if (!Line.Quiet && StderrIsTerminal())
    Worker->SetOnPhase([&](TObject*, const TFillPhase& Phase) {
      if (Phase.Kind != TPhaseKind::ReadingTags) return;
      WriteStderr(Progress.Draw(FillPhaseText(Phase, 0)));
    });

  // Its end notification is a UI-thread call, which wakes the loop below as the run ends; the worker
  // is told Finished only once the call has returned, so the call itself ends the loop.
  bool Ended = false;
  Worker->SetOnTerminate([&Ended](TObject*) { Ended = true; });
  Clock::time_point LastDraw{};
  int Signal = 0;
  Worker->Resume();
  while (!Ended && !Worker->Finished()) {
    // Short: a signal is noticed within this.
    CheckSynchronize(20);
    if (const int Came = TakeQuitSignals(); Came != 0 && Signal == 0) {
      // As a close of the window: the copy under way stops at its next block, the rest settles.
      Signal = Came;
      Worker->Stop();
    }
    // A resized terminal gets the line at its new width at once.
    const bool Resized = TakeTerminalResize();
    if (Resized) Progress.SetColumns(ColumnsNow());
    const std::string Source = Worker->CurrentSource();
    if (Drawing && !Source.empty() &&
        (Resized || Clock::now() - LastDraw >= std::chrono::milliseconds(100))) {
      LastDraw = Clock::now();
      const double Seconds =
          FillStart == Clock::time_point{} ? 0 : std::chrono::duration<double>(LastDraw - FillStart).count();
      WriteStderr(Progress.Draw(
          ProgressLine(Bar.Position(), Copied, Budget == 0 ? Worker->MaxBytes() : Budget, Seconds, Source)));
    }
  }
  WriteStderr(Progress.Clear());
  Worker->WaitFor();

  return RenderReport(Line, Worker->Report(), Signal);
}

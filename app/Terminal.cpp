// A fill in the terminal: the worker on its thread, this thread pumping its UI-thread calls, drawing
// the progress line and passing quit signals on as a stop.
#include "app/Terminal.h"

#include <algorithm>
#include <chrono>
#include <memory>

#include "app/ExitCodes.h"
#include "app/FillJson.h"
#include "fill/Unit2.h"
#include "platform/Platform.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string OneLine(std::string Text) {
  std::replace_if(
      Text.begin(), Text.end(), [](char C) { return C == '\n' || C == '\r'; }, ' ');
  return Text;
}

std::string MiB(std::int64_t Bytes) {
  return Format("%.1f MiB", static_cast<double>(Bytes) / 1048576.0);
}

// A message box is a line on stderr; a question is asked where someone can answer it.
int TerminalDialog(const TDialogRequest& Request) {
  // Over the progress line, where one is drawn.
  std::string Lines = OneLine(Request.Text) + "\n";
  // The detail's own lines follow the message's.
  if (!Request.Detail.empty()) Lines += Request.Detail + "\n";
  WriteStderr((StderrIsTerminal() ? "\r\x1b[K" : "") + Lines);
  if ((Request.Flags & 0xF) != MB_YESNO) return IDOK;
  if (!StdinIsTerminal()) return IDNO;
  WriteStderr("[y/N] ");
  std::string Answer;
  ReadStdinLine(Answer);
  return !Answer.empty() && (Answer[0] == 'y' || Answer[0] == 'Y') ? IDYES : IDNO;
}

// "[#######.............]  35%  87.5 of 250.0 MiB  12.0 MiB/s  0:13 left  song.mp3"
std::string ProgressLine(int Percent, std::int64_t Copied, std::int64_t Budget, double Seconds,
                         const std::string& Source) {
  constexpr int kWidth = 20;
  const int Filled = std::clamp(Percent, 0, 100) * kWidth / 100;
  // Appended piece by piece: gcc 12 at -O3 sees a false overlap (-Wrestrict) in "[" + a temporary.
  std::string Line(1, '[');
  Line.append(static_cast<std::size_t>(Filled), '#');
  Line.append(static_cast<std::size_t>(kWidth - Filled), '.');
  Line += "] " + Format("%3d%%  ", Percent) + Format("%.1f of ", Copied / 1048576.0) + MiB(Budget);
  if (Seconds > 0.5 && Copied > 0) {
    const double Rate = static_cast<double>(Copied) / Seconds;
    const auto Left =
        static_cast<long>(static_cast<double>(std::max<std::int64_t>(Budget - Copied, 0)) / Rate);
    Line += Format("  %.1f MiB/s  %ld:%02ld left", Rate / 1048576.0, Left / 60, Left % 60);
  }
  const std::size_t Slash = Source.find_last_of('\\');
  if (!Source.empty()) Line += "  " + (Slash == std::string::npos ? Source : Source.substr(Slash + 1));
  return Line.size() > 150 ? Line.substr(0, 150) : Line;
}

// What the clearing would delete and what the fill would pick from, on stdout.
void PrintDryRun(const TFillReport& Report) {
  const TFillPlan& Plan = Report.Plan;
  std::string Text;
  for (const TPlannedDeletion& D : Plan.Deletions)
    Text += D.File.HostPath + "\n";
  Text += Format("The clearing would delete %zu files, ", Plan.Deletions.size()) + MiB(Plan.DeletionBytes) +
          ".\n";
  // The numbered folders it empties, each with a final "/".
  if (!Plan.EmptiedFolders.empty()) {
    for (const std::string& Folder : Plan.EmptiedFolders)
      Text += ToHostPath(Folder) + "/\n";
    Text += Format("It would remove %zu numbered folders it empties.\n", Plan.EmptiedFolders.size());
  }
  Text += Format("Candidates: %d files, ", Plan.Candidates) + MiB(Plan.CandidateBytes) + ".\n";
  Text += "Budget: " + MiB(Plan.Budget) + ".\n";
  if (Plan.FreshRound > 0)
    Text += Format("Fresh picks: round %d, %d of %d candidates fresh.\n", Plan.FreshRound,
                   Plan.FreshCandidates, Plan.Candidates);
  Text += Format("Seed: %llu.\n", static_cast<unsigned long long>(Report.Seed));
  if (Report.SeedGiven) {
    for (const TLandedCopy& Copy : Report.Copies)
      Text += ToHostPath(Copy.Source) + " -> " + LandedHostPath(Plan, Copy.Landed) + "\n";
    Text += Format("The fill would copy %d files, ", Report.LandedFiles()) + MiB(Report.LandedBytes) + ".\n";
    Text += "Copies that fail are not foreseen.\n";
  }
  WriteStdout(Text);
}

// The end of a run: the box that explains it on stderr, as the window would show it, then the
// summary on stdout where the run succeeded.
int RenderReport(const TCommandLine& Line, const TFillReport& Report, int Signal) {
  const int Code = ExitCodeFor(Report, Signal);
  if (Signal == 0)
    if (const auto Box = FillEndBox(Report)) MessageBox(Box->Text, Box->Caption, MB_OK);
  // A script's document holds everything, and nothing else goes to stdout.
  if (Line.Json) {
    WriteStdout(FillReportJson(Report, Code));
    return Code;
  }
  if (Line.Quiet || Code != kExitFilled) return Code;
  if (Report.End == TFillEnd::Planned)
    PrintDryRun(Report);
  else
    WriteStdout(TerminalSummaryText(Report) + "\n");
  return Code;
}

} // namespace

int RunInTerminal(const TCommandLine& Line) {
  IgnoreBrokenPipes();
  WatchQuitSignals();
  SetDialogHandler(TerminalDialog);
  struct TRestoreDialogs {
    ~TRestoreDialogs() { SetDialogHandler(nullptr); }
  } RestoreDialogs;

  // Only its position is kept; the progress line shows it.
  TKeptProgress Bar;
  const auto Worker = std::make_unique<TTrovamelThread>(&Bar);
  if (!Line.SettingsFile.empty()) Worker->SetSettingsFile(ExpandFileName(Line.SettingsFile));
  Worker->SetDryRun(Line.DryRun);
  // Told before the run goes on, as the settings' own lines; --quiet leaves only errors.
  if (!Line.Quiet)
    Worker->SetOnSettingsWarning(
        [](TObject*, const std::string& Text) { WriteStderr("Warning: " + OneLine(Text) + "\n"); });
  if (Line.SeedGiven) Worker->SetSeed(Line.Seed);
  std::int64_t Copied = 0, Budget = 0;
  Clock::time_point FillStart{};
  Worker->SetOnProgress([&](TObject*, std::int64_t Now, std::int64_t Of, const std::string&) {
    if (FillStart == Clock::time_point{}) FillStart = Clock::now();
    Copied = Now;
    Budget = Of;
  });

  // Its end notification is a UI-thread call, which wakes the loop below as the run ends; the worker
  // is told Finished only once the call has returned, so the call itself ends the loop.
  bool Ended = false;
  Worker->SetOnTerminate([&Ended](TObject*) { Ended = true; });
  const bool Drawing = !Line.Quiet && !Line.DryRun && StderrIsTerminal();
  bool Drawn = false;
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
    const std::string Source = Worker->CurrentSource();
    if (Drawing && !Source.empty() && Clock::now() - LastDraw >= std::chrono::milliseconds(100)) {
      LastDraw = Clock::now();
      const double Seconds =
          FillStart == Clock::time_point{} ? 0 : std::chrono::duration<double>(LastDraw - FillStart).count();
      WriteStderr("\r\x1b[K" + ProgressLine(Bar.Position(), Copied, Budget == 0 ? Worker->MaxBytes() : Budget,
                                            Seconds, Source));
      Drawn = true;
    }
  }
  if (Drawn) WriteStderr("\r\x1b[K");
  Worker->WaitFor();

  return RenderReport(Line, Worker->Report(), Signal);
}

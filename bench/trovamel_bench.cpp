// Headless timing harness: the fill worker (TTrovamelThread) run as the program runs it, on its own thread
// with this one answering its UI-thread calls, from a settings file written for each run.
//
//   trovamel_bench search ROOT EXT[,EXT...]             a dry run over ROOT: the candidates it collects
//   trovamel_bench copy FOLDER EXT[,EXT...] TARGET      a run onto TARGET with a budget no folder reaches,
//                                                       so every candidate of FOLDER is copied once
//   trovamel_bench run ROOT EXT[,EXT...] TARGET MIB     a whole run: search, clearing and fill of TARGET
//   trovamel_bench hold COUNT                           COUNT candidate paths held in the candidate list
//   trovamel_bench tags ROOT EXT[,EXT...] CACHE [N]     a dry run over ROOT whose candidates' tags are then
//                                                       taken from the cache in CACHE or read (by N
//                                                       readers; all processors by default)
//   trovamel_bench genre ROOT EXT[,EXT...] CACHE        the dry run of search with ExcludeGenre: the fill
//                                                       reads the tags itself, its cache in CACHE (a
//                                                       folder named trovamel)
//
// Paths are host paths. Each mode prints one line of key=value pairs, ms being the time of the worker's
// run alone, from its start to its end (bench/compare times whole processes).
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "fill/CandidateList.h"
#include "fill/TagPass.h"
#include "fill/Unit2.h"
#include "platform/Platform.h"

#ifndef TROVAMEL_BENCH_BUILD_TYPE
#define TROVAMEL_BENCH_BUILD_TYPE "unknown"
#endif

namespace {

using Clock = std::chrono::steady_clock;

double MillisecondsBetween(Clock::time_point Start, Clock::time_point End) {
  return std::chrono::duration<double, std::milli>(End - Start).count();
}

// The letter the settings give the target.
constexpr char TargetLetter = 'T';
// The largest Size the settings take, in MiB: a budget no benchmark folder comes near.
constexpr std::int64_t UnlimitedMiB = 2147483647;

std::vector<std::string> SplitList(const std::string& Text, char Separator) {
  std::vector<std::string> Items;
  for (std::size_t Pos = 0; Pos < Text.size();) {
    std::size_t End = Text.find(Separator, Pos);
    if (End == std::string::npos) End = Text.size();
    if (End > Pos) Items.emplace_back(Text, Pos, End - Pos);
    Pos = End + 1;
  }
  return Items;
}

// The worker's message boxes, which end or explain a run, go to stderr; a question is answered No.
int BenchDialog(const TDialogRequest& Request) {
  std::fprintf(stderr, "trovamel_bench: %s\n", Request.Text.c_str());
  return (Request.Flags & 0xF) == MB_YESNO ? IDNO : IDOK;
}

// A host folder as the settings must name it: absolute, as the worker refuses relative ones, and
// without the characters that would end its line or split it into several folders.
bool SettingsFolder(const std::string& Given, const char* What, std::string& Folder) {
  std::error_code Error;
  if (!std::filesystem::is_directory(Given, Error)) {
    std::fprintf(stderr, "trovamel_bench: %s %s is not a folder\n", What, Given.c_str());
    return false;
  }
  Folder = std::filesystem::absolute(Given).lexically_normal().string();
  while (Folder.size() > 1 && Folder.back() == '/')
    Folder.pop_back();
  if (Folder.find_first_of(";\r\n") != std::string::npos) {
    std::fprintf(stderr, "trovamel_bench: %s %s cannot be named in the settings\n", What, Given.c_str());
    return false;
  }
  return true;
}

// A settings file of this run's, in the temporary folder, removed with this object.
class TSettingsFile {
public:
  TSettingsFile(const std::string& Source, const std::vector<std::string>& Extensions,
                const std::string& Target, std::int64_t MiB, const std::string& Further = "") {
    std::string Text = std::string("[Drives]\n") + TargetLetter + "=" + Target +
                       "\n[Default]\nDirectory=" + Source + "\nLetter=" + TargetLetter +
                       "\nSize=" + std::to_string(MiB) + "\n";
    for (std::size_t I = 0; I < Extensions.size(); ++I)
      Text += "Ext" + std::to_string(I) + "=" + Extensions[I] + "\n";
    Text += Further;
    std::string Pattern = (std::filesystem::temp_directory_path() / "trovamel-bench-XXXXXX.ini").string();
    const int Handle = mkstemps(Pattern.data(), 4);
    if (Handle < 0) throw std::runtime_error("cannot make a settings file in the temporary folder");
    FPath = Pattern;
    bool Written = true;
    for (std::size_t Done = 0; Written && Done < Text.size();) {
      const ssize_t N = ::write(Handle, Text.data() + Done, Text.size() - Done);
      if (N > 0)
        Done += static_cast<std::size_t>(N);
      else
        Written = N < 0 && errno == EINTR;
    }
    if (::close(Handle) != 0) Written = false;
    if (!Written) throw std::runtime_error("cannot write the settings file " + FPath);
  }
  ~TSettingsFile() { ::unlink(FPath.c_str()); }
  TSettingsFile(const TSettingsFile&) = delete;
  TSettingsFile& operator=(const TSettingsFile&) = delete;
  const std::string& Path() const { return FPath; }

private:
  std::string FPath;
};

// An empty folder of this run's, removed with this object: the target of a dry run, which leaves it
// as it was.
class TEmptyFolder {
public:
  TEmptyFolder() {
    std::string Pattern = (std::filesystem::temp_directory_path() / "trovamel-bench-target-XXXXXX").string();
    if (!mkdtemp(Pattern.data())) throw std::runtime_error("cannot make a folder in the temporary folder");
    FPath = Pattern;
  }
  ~TEmptyFolder() { ::rmdir(FPath.c_str()); }
  TEmptyFolder(const TEmptyFolder&) = delete;
  TEmptyFolder& operator=(const TEmptyFolder&) = delete;
  const std::string& Path() const { return FPath; }

private:
  std::string FPath;
};

struct TTimedRun {
  TRunOutcome Outcome = TRunOutcome::Running;
  int Found = 0;
  int Copied = 0;
  std::int64_t Bytes = 0;
  int Failed = 0;
  int Candidates = 0;
  double SearchMs = 0; // from the start to the end of the collection of candidates
  double Ms = 0;       // from the start to the end of the run
};

// One run of the worker on a settings file, as the terminal fill runs it.
TTimedRun RunWorker(const TSettingsFile& Settings, bool DryRun,
                    const std::function<void(const TCandidateList&)>& AfterSearch = nullptr,
                    TTagCounts* Tags = nullptr) {
  // The worker sets it as it would the window's; nobody looks at it here.
  TKeptProgress Bar;
  TTrovamelThread Worker(&Bar);
  Worker.SetSettingsFile(ExpandFileName(Settings.Path()));
  Worker.SetDryRun(DryRun);
  Worker.SetTagModule(TROVAMEL_TAG_MODULE);
  // Called on the worker's thread once the candidates are collected, before the clearing.
  std::atomic<Clock::rep> SearchEnd{0};
  Worker.SetBeforeFill([&] {
    SearchEnd = Clock::now().time_since_epoch().count();
    if (AfterSearch) AfterSearch(Worker.FoundFiles());
  });

  TTimedRun Run;
  const Clock::time_point Start = Clock::now();
  Worker.Resume();
  // WaitFor runs the worker's UI-thread calls as they come and returns as soon as it ends, where a loop
  // of CheckSynchronize(100) would add up to 100 ms of waiting to the time.
  Worker.WaitFor();
  const Clock::time_point End = Clock::now();
  if (const std::exception_ptr Fatal = Worker.FatalException()) std::rethrow_exception(Fatal);

  Run.Outcome = Worker.Outcome();
  Run.Found = Worker.FoundFiles().Count();
  Run.Copied = Worker.CopiedFiles();
  Run.Bytes = Worker.BytesOnTarget();
  Run.Failed = Worker.FailedCopies();
  Run.Candidates = Worker.Report().Plan.Candidates;
  if (Tags) *Tags = Worker.Report().Tags;
  Run.Ms = MillisecondsBetween(Start, End);
  // No collection ended (a missing drive, bad settings): the whole run stands for it.
  const Clock::rep Searched = SearchEnd.load();
  Run.SearchMs =
      Searched == 0 ? Run.Ms : MillisecondsBetween(Start, Clock::time_point(Clock::duration(Searched)));
  return Run;
}

const char* OutcomeName(TRunOutcome Outcome) {
  switch (Outcome) {
  case TRunOutcome::Running:
    return "running";
  case TRunOutcome::Filled:
    return "filled";
  case TRunOutcome::MissingDisk:
    return "missing-disk";
  case TRunOutcome::Failed:
    return "failed";
  case TRunOutcome::Stopped:
    return "stopped";
  }
  return "unknown";
}

int Search(const std::string& Root, const std::string& Exts) {
  std::string Source;
  if (!SettingsFolder(Root, "source folder", Source)) return 2;
  const std::vector<std::string> Extensions = SplitList(Exts, ',');
  const TEmptyFolder Target;
  // A stick's budget: the dry run foresees the picks that a real run would make of it (copies nothing).
  const TSettingsFile Settings(Source, Extensions, Target.Path(), 1000);
  const TTimedRun Run = RunWorker(Settings, true);
  std::printf("mode=search extensions=%zu candidates=%d outcome=%s ms=%.1f\n", Extensions.size(),
              Run.Candidates, OutcomeName(Run.Outcome), Run.Ms);
  return Run.Outcome == TRunOutcome::Filled && Run.Candidates > 0 ? 0 : 1;
}

// The dry run of Search, with the tag pass over its candidates where the fill will run it: after the
// search, before the plan. CACHE is the cache's host folder (made when missing).
// The dry run of Search with ExcludeGenre, so that the fill reads its candidates' tags itself, with
// the cache in CACHE, a host folder named trovamel (its parent is given as XDG_CACHE_HOME).
int Genre(const std::string& Root, const std::string& Exts, const std::string& CacheFolder) {
  std::string Source;
  if (!SettingsFolder(Root, "source folder", Source)) return 2;
  const std::filesystem::path Cache = std::filesystem::absolute(CacheFolder);
  if (Cache.filename() != "trovamel") {
    std::fprintf(stderr, "trovamel_bench: the cache folder must be named trovamel\n");
    return 2;
  }
  ::setenv("XDG_CACHE_HOME", Cache.parent_path().c_str(), 1);
  const TEmptyFolder Target;
  const TSettingsFile Settings(Source, SplitList(Exts, ','), Target.Path(), 1000, "ExcludeGenre=Audiobook\n");
  TTagCounts Tags;
  const TTimedRun Run = RunWorker(Settings, true, nullptr, &Tags);
  std::printf("mode=genre candidates=%d cached=%d read=%d failed=%d excluded=%d outcome=%s ms=%.1f\n",
              Run.Candidates, Tags.FromCache, Tags.Read, Tags.Failed, Tags.ExcludedByGenre,
              OutcomeName(Run.Outcome), Run.Ms);
  return Run.Outcome == TRunOutcome::Filled && Tags.Asked && Tags.Failed == 0 ? 0 : 1;
}

int Tags(const std::string& Root, const std::string& Exts, const std::string& CacheFolder, unsigned Readers) {
  std::string Source;
  if (!SettingsFolder(Root, "source folder", Source)) return 2;
  std::filesystem::create_directories(CacheFolder);
  const std::vector<std::string> Extensions = SplitList(Exts, ',');
  const TEmptyFolder Target;
  const TSettingsFile Settings(Source, Extensions, Target.Path(), 1000);
  TTagPassOutcome Pass;
  double PassMs = 0;
  const TTimedRun Run = RunWorker(Settings, true, [&](const TCandidateList& Found) {
    TTagPassOptions Options;
    Options.CacheFolder = ToWindowsPath(std::filesystem::absolute(CacheFolder).string());
    Options.ModulePath = TROVAMEL_TAG_MODULE;
    Options.Readers = Readers;
    const Clock::time_point Start = Clock::now();
    Pass = ReadCandidateTags(Found, Options);
    PassMs = MillisecondsBetween(Start, Clock::now());
  });
  for (const std::string& Warning : Pass.Warnings)
    std::fprintf(stderr, "trovamel_bench: %s\n", Warning.c_str());
  std::printf("mode=tags candidates=%d cached=%d read=%d failed=%d outcome=%s pass_ms=%.1f ms=%.1f\n",
              Pass.Tags.Count(), Pass.FromCache, Pass.Read, Pass.Failed, OutcomeName(Run.Outcome), PassMs,
              Run.Ms);
  return Run.Outcome == TRunOutcome::Filled && Pass.Tags.Count() > 0 && Pass.Failed == 0 ? 0 : 1;
}

// Every candidate of Folder copied to Target by the fill: the budget is never reached and the fill
// copies no file twice, so the run ends once each has landed or failed.
int Copy(const std::string& Folder, const std::string& Exts, const std::string& TargetFolder) {
  std::string Source, Target;
  if (!SettingsFolder(Folder, "source folder", Source) || !SettingsFolder(TargetFolder, "target", Target))
    return 2;
  const TSettingsFile Settings(Source, SplitList(Exts, ','), Target, UnlimitedMiB);
  const TTimedRun Run = RunWorker(Settings, false);
  std::printf("mode=copy files=%d copied=%d bytes=%lld failed=%d outcome=%s search_ms=%.1f ms=%.1f\n",
              Run.Found, Run.Copied, static_cast<long long>(Run.Bytes), Run.Failed, OutcomeName(Run.Outcome),
              Run.SearchMs, Run.Ms);
  if (Run.Outcome == TRunOutcome::Filled && Run.Copied != Run.Found)
    std::fprintf(stderr, "trovamel_bench: %d of %d files were copied\n", Run.Copied, Run.Found);
  return Run.Outcome == TRunOutcome::Filled && Run.Failed == 0 && Run.Copied == Run.Found ? 0 : 1;
}

int Fill(const std::string& Root, const std::string& Exts, const std::string& TargetFolder,
         std::int64_t MiB) {
  std::string Source, Target;
  if (!SettingsFolder(Root, "source folder", Source) || !SettingsFolder(TargetFolder, "target", Target))
    return 2;
  const TSettingsFile Settings(Source, SplitList(Exts, ','), Target, MiB);
  const TTimedRun Run = RunWorker(Settings, false);
  std::printf("mode=run found=%d copied=%d bytes=%lld failed=%d outcome=%s search_ms=%.1f ms=%.1f\n",
              Run.Found, Run.Copied, static_cast<long long>(Run.Bytes), Run.Failed, OutcomeName(Run.Outcome),
              Run.SearchMs, Run.Ms);
  return Run.Outcome == TRunOutcome::Filled && Run.Copied > 0 ? 0 : 1;
}

// COUNT candidates added to the worker's store as the worker adds them (folder and name), shaped
// like those of the generated collection (bench/gen_collection): so the peak memory of the process
// shows what holding that many candidates costs.
int Hold(long Count) {
  static const char* const Words[] = {"été",   "brûlant", "nuit",   "blanche", "chanson", "d'amour", "rêve",
                                      "forêt", "über",    "mañana", "cœur",    "étoile",  "soleil",  "océan"};
  static const char* const Extensions[] = {"mp3", "ogg", "flac", "MP3", "Ogg"};
  constexpr int WordCount = static_cast<int>(std::size(Words));
  std::minstd_rand Random(20240601);
  const auto Word = [&] { return std::string(Words[Random() % WordCount]); };

  TCandidateList Found;
  std::string Folder;
  std::size_t Characters = 0;
  const Clock::time_point Start = Clock::now();
  for (long I = 0; I < Count; ++I) {
    const long Album = I / 20;
    if (I % 20 == 0) {
      char Numbers[32];
      std::snprintf(Numbers, sizeof Numbers, "%04ld", Album / 10);
      Folder = std::string("Z:\\tmp\\trovamel-bench\\walk\\") + Numbers + " Émilie Østergård\\";
      std::snprintf(Numbers, sizeof Numbers, "%02ld ", Album % 10);
      Folder += Numbers + Word() + " " + Word();
    }
    char Name[200];
    std::snprintf(Name, sizeof Name, "%02ld %s %s %04ld-%02ld.%s", I % 20 + 1, Word().c_str(), Word().c_str(),
                  Album / 10, Album % 10, Extensions[Random() % std::size(Extensions)]);
    Found.Add(Folder, Name);
    Characters += Folder.size() + 1 + std::strlen(Name);
  }
  const double Ms = MillisecondsBetween(Start, Clock::now());
  std::printf("mode=hold count=%d average_length=%.1f ms=%.1f\n", Found.Count(),
              Count > 0 ? static_cast<double>(Characters) / static_cast<double>(Count) : 0.0, Ms);
  return 0;
}

int Usage() {
  std::fprintf(stderr, "usage: trovamel_bench search ROOT EXT[,EXT...]\n"
                       "       trovamel_bench copy FOLDER EXT[,EXT...] TARGET\n"
                       "       trovamel_bench run ROOT EXT[,EXT...] TARGET MIB\n"
                       "       trovamel_bench hold COUNT\n"
                       "       trovamel_bench tags ROOT EXT[,EXT...] CACHE [READERS]\n"
                       "       trovamel_bench genre ROOT EXT[,EXT...] CACHE\n"
                       "       trovamel_bench build-type\n");
  return 2;
}

} // namespace

int main(int Argc, char** Argv) {
  const std::vector<std::string> Args(Argv + 1, Argv + Argc);
  if (Args.empty()) return Usage();
  SetDialogHandler(BenchDialog);
  try {
    const std::string& Mode = Args[0];
    if (Mode == "search" && Args.size() == 3) return Search(Args[1], Args[2]);
    if (Mode == "copy" && Args.size() == 4) return Copy(Args[1], Args[2], Args[3]);
    if (Mode == "run" && Args.size() == 5) return Fill(Args[1], Args[2], Args[3], std::stoll(Args[4]));
    if (Mode == "hold" && Args.size() == 2) return Hold(std::stol(Args[1]));
    if (Mode == "genre" && Args.size() == 4) return Genre(Args[1], Args[2], Args[3]);
    if (Mode == "tags" && (Args.size() == 4 || Args.size() == 5))
      return Tags(Args[1], Args[2], Args[3],
                  Args.size() == 5 ? static_cast<unsigned>(std::stoul(Args[4])) : 0);
    if (Mode == "build-type" && Args.size() == 1) {
      std::printf("%s\n", TROVAMEL_BENCH_BUILD_TYPE);
      return 0;
    }
  } catch (const std::exception& E) {
    std::fprintf(stderr, "trovamel_bench: %s\n", E.what());
    return 2;
  }
  return Usage();
}

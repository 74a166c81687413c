// Headless timing harness: the fill worker's search phase, its copies and a whole run, without the window.
//
//   trovamel_bench search ROOT EXT[,EXT...]             the search phase over every extension
//   trovamel_bench copy LIST TARGET                     each file of LIST (NUL-separated) copied as the
//                                                       fill copies: each flush behind the next copy
//   trovamel_bench run ROOT EXT[,EXT...] TARGET MIB     search, clearing and random fill of TARGET
//   trovamel_bench hold COUNT                           COUNT candidate paths held in the candidate list
//
// Paths are host paths; the platform takes "/..." as Z:\.... Each mode prints one line of key=value
// pairs, ms being the time of the measured work alone (bench/compare times whole processes).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "fill/CandidateList.h"
#include "components/Copyfile.h"
#include "components/FindFile.h"
#include "components/FlushBehind.h"
#include "platform/Platform.h"

#ifndef TROVAMEL_BENCH_BUILD_TYPE
#define TROVAMEL_BENCH_BUILD_TYPE "unknown"
#endif

namespace {

using Clock = std::chrono::steady_clock;

double MillisecondsSince(Clock::time_point Start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - Start).count();
}

// The target's letter for the copies: the fill writes to "<Letter>:\<name>".
constexpr char TargetLetter = 'T';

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

// The worker's search phase: one TFindFile, Location the source folder, Filename "*.<ext>" per
// extension, each found file appended as Folder + "\" + Name; OnComplete arms the next extension
// and the loop starts it once the finished search has returned, as the worker does.
void SearchPhase(const std::string& Root, const TStringList& Extensions, TStringList& Found) {
  TFindFile Finder;
  bool StartPending = false;
  const auto SearchNextExtension = [&](TObject*) {
    if (Finder.Tag() < Extensions.Count()) {
      Finder.SetFilename("*." + Extensions[Finder.Tag()]);
      Finder.SetTag(Finder.Tag() + 1);
      StartPending = true;
    }
  };
  Finder.SetLocation(Root);
  Finder.SetTag(0);
  Finder.SetOnComplete(SearchNextExtension);
  Finder.SetOnFound([&Found](TObject*, const std::string& Folder, TSearchRec& Info) {
    Found.Add(Folder + "\\" + Info.Name);
  });
  SearchNextExtension(&Finder);
  while (StartPending) {
    StartPending = false;
    Finder.StartSearch();
  }
}

TStringList ExtensionList(const std::string& Text) {
  TStringList Extensions;
  for (std::string& Ext : SplitList(Text, ','))
    Extensions.Add(std::move(Ext));
  return Extensions;
}

// Maps the target letter to a host folder that must exist.
bool MapTarget(const std::string& HostFolder) {
  const std::string Resolved = ResolvedHostPath(ToWindowsPath(HostFolder));
  if (Resolved.empty() || !DirectoryExists(ToWindowsPath(Resolved))) {
    std::fprintf(stderr, "trovamel_bench: target folder %s does not exist\n", HostFolder.c_str());
    return false;
  }
  MapDrive(TargetLetter, Resolved);
  return true;
}

int Search(const std::string& Root, const std::string& Exts) {
  const TStringList Extensions = ExtensionList(Exts);
  TStringList Found;
  const Clock::time_point Start = Clock::now();
  SearchPhase(Root, Extensions, Found);
  const double Ms = MillisecondsSince(Start);
  std::printf("mode=search extensions=%d found=%d ms=%.1f\n", Extensions.Count(), Found.Count(), Ms);
  return Found.Count() > 0 ? 0 : 1;
}

// One copy to "<Letter>:\<name>" exactly as the fill makes it: Exclusive on, a taken name moving
// on to "name (2).ext". Returns the CopyResult of the last attempt.
TOSError CopyAsTheFill(TcopyFile& Copier, const std::string& WindowsSource) {
  const std::string Name = ExtractFileName(WindowsSource);
  const std::string Destination = std::string(1, TargetLetter) + ":\\" + Name;
  const std::size_t Dot = Name.rfind('.');
  Copier.SetForigin(WindowsSource);
  for (int N = 1; N < 10000; ++N) {
    std::string Target = Destination;
    if (N > 1) {
      const std::string Number = " (" + std::to_string(N) + ")";
      if (Dot == std::string::npos)
        Target += Number;
      else
        Target.insert(Destination.size() - (Name.size() - Dot), Number);
    }
    Copier.SetFdestination(Target);
    Copier.PerformCopy();
    if (Copier.CopyResult() != WinError::FileExists) break;
  }
  return Copier.CopyResult();
}

// The whole of a file in one read, as it is small; false when it cannot be read.
bool ReadWhole(const std::string& File, std::string& Text) {
  std::ifstream In(File, std::ios::binary | std::ios::ate);
  if (!In) return false;
  Text.resize(static_cast<std::size_t>(In.tellg()));
  In.seekg(0);
  return static_cast<bool>(In.read(Text.data(), static_cast<std::streamsize>(Text.size())));
}

int Copy(const std::string& ListFile, const std::string& Target) {
  std::string List;
  if (!ReadWhole(ListFile, List)) {
    std::fprintf(stderr, "trovamel_bench: cannot read %s\n", ListFile.c_str());
    return 2;
  }
  if (!MapTarget(Target)) return 2;

  TcopyFile Copier;
  Copier.SetExclusive(true);
  Copier.SetFlushBehind(true);
  std::size_t Files = 0;
  int Failed = 0;
  TOSError FirstFailure = 0;
  const auto Fail = [&](TOSError Result) {
    if (Result != WinError::Success && Failed++ == 0) FirstFailure = Result;
  };
  const Clock::time_point Start = Clock::now();
  {
    TFlushBehind Flusher;
    Copier.SetWriteBackStarter(&Flusher);
    // Each source's Windows form is made as it is reached, as the bare loop reads its list, rather
    // than all of them held at once.
    std::string Host;
    for (std::size_t Pos = 0; Pos < List.size();) {
      std::size_t End = List.find('\0', Pos);
      if (End == std::string::npos) End = List.size();
      Host.assign(List, Pos, End - Pos);
      Pos = End + 1;
      if (Host.empty()) continue;
      ++Files;
      if (const TOSError Result = CopyAsTheFill(Copier, ToWindowsPath(Host))) {
        Flusher.Settle();
        Fail(Result);
      } else {
        Flusher.HandOver(Copier.TakePendingFlush(), Fail);
      }
    }
    Flusher.Settle();
    Copier.SetWriteBackStarter(nullptr);
  }
  FlushFolder(std::string(1, TargetLetter) + ":\\");
  const double Ms = MillisecondsSince(Start);
  std::printf("mode=copy files=%zu failed=%d first_error=%d ms=%.1f\n", Files, Failed, FirstFailure, Ms);
  return Failed == 0 ? 0 : 1;
}

// A whole run without the window: the search phase, the clearing of the target, then random picks
// with the fill's checks (size, identity, room left, target still mounted) until the candidates run
// out or the misses reach the fill's limit. Seeded, so every round copies the same files.
int Run(const std::string& Root, const std::string& Exts, const std::string& Target, std::int64_t MiB) {
  if (!MapTarget(Target)) return 2;
  const std::string Drive = std::string(1, TargetLetter) + ":\\";
  const TStringList Extensions = ExtensionList(Exts);
  const std::int64_t MaxBytes = MiB * 1048576;
  constexpr int MissLimit = 16;

  const Clock::time_point Start = Clock::now();
  TStringList Found;
  SearchPhase(Root, Extensions, Found);
  const double SearchMs = MillisecondsSince(Start);
  const std::uint64_t TargetDevice = DeviceOfPath(Drive);
  for (int I = 0; I < Extensions.Count(); ++I)
    ShellDeleteFiles(Drive + "*." + Extensions[I]);

  std::mt19937_64 Random(20240601);
  TcopyFile Copier;
  Copier.SetExclusive(true);
  Copier.SetFlushBehind(true);
  std::vector<int> Pool(static_cast<std::size_t>(Found.Count()));
  for (std::size_t I = 0; I < Pool.size(); ++I)
    Pool[I] = static_cast<int>(I);
  std::set<std::pair<std::uint64_t, std::uint64_t>> Copied;
  std::int64_t CopiedBytes = 0;
  int Misses = 0;
  int Failed = 0;
  // As in the fill: the copies in flight are out of the pool and their sizes held back until they settle.
  std::int64_t InFlightBytes = 0;
  TFlushBehind Flusher;
  Copier.SetWriteBackStarter(&Flusher);
  const auto Landed = [&](int Index, std::int64_t Size, TFileIdentity Id) {
    return [&, Index, Size, Id](TOSError Result) {
      InFlightBytes -= Size;
      if (Result == WinError::Success) {
        CopiedBytes += Size;
        return;
      }
      Copied.erase({Id.Device, Id.Inode});
      Pool.push_back(Index);
      ++Misses;
      ++Failed;
    };
  };
  while (Misses < MissLimit && (!Pool.empty() || Flusher.InFlight())) {
    if (Pool.empty()) {
      Flusher.Settle();
      continue;
    }
    std::uniform_int_distribution<std::size_t> Pick(0, Pool.size() - 1);
    const std::size_t Slot = Pick(Random);
    const int Index = Pool[Slot];
    const std::string& Path = Found[Index];
    const auto LeavePool = [&] {
      Pool[Slot] = Pool.back();
      Pool.pop_back();
    };
    std::int64_t Size = 0;
    TFileIdentity Id;
    if (GetFileSize64(Path, Size) != 0 || GetFileIdentity(Path, Id) != 0) {
      ++Misses;
      continue;
    }
    if (Copied.count({Id.Device, Id.Inode})) {
      LeavePool();
      continue;
    }
    if (Size >= MaxBytes - CopiedBytes - InFlightBytes || DeviceOfPath(Drive) != TargetDevice) {
      ++Misses;
      continue;
    }
    if (CopyAsTheFill(Copier, Path) != WinError::Success) {
      Flusher.Settle();
      ++Misses;
      ++Failed;
      continue;
    }
    Copied.insert({Id.Device, Id.Inode});
    LeavePool();
    Flusher.HandOver(Copier.TakePendingFlush(), Landed(Index, Size, Id));
    InFlightBytes += Size;
  }
  Flusher.Settle();
  Copier.SetWriteBackStarter(nullptr);
  FlushFolder(Drive);
  const double Ms = MillisecondsSince(Start);
  std::printf("mode=run found=%d copied=%zu bytes=%lld failed=%d search_ms=%.1f ms=%.1f\n", Found.Count(),
              Copied.size(), static_cast<long long>(CopiedBytes), Failed, SearchMs, Ms);
  return Copied.empty() ? 1 : 0;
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
  const double Ms = MillisecondsSince(Start);
  std::printf("mode=hold count=%d average_length=%.1f ms=%.1f\n", Found.Count(),
              Count > 0 ? static_cast<double>(Characters) / static_cast<double>(Count) : 0.0, Ms);
  return 0;
}

int Usage() {
  std::fprintf(stderr, "usage: trovamel_bench search ROOT EXT[,EXT...]\n"
                       "       trovamel_bench copy LIST TARGET\n"
                       "       trovamel_bench run ROOT EXT[,EXT...] TARGET MIB\n"
                       "       trovamel_bench hold COUNT\n"
                       "       trovamel_bench build-type\n");
  return 2;
}

} // namespace

int main(int Argc, char** Argv) {
  const std::vector<std::string> Args(Argv + 1, Argv + Argc);
  if (Args.empty()) return Usage();
  try {
    const std::string& Mode = Args[0];
    if (Mode == "search" && Args.size() == 3) return Search(Args[1], Args[2]);
    if (Mode == "copy" && Args.size() == 3) return Copy(Args[1], Args[2]);
    if (Mode == "run" && Args.size() == 5) return Run(Args[1], Args[2], Args[3], std::stoll(Args[4]));
    if (Mode == "hold" && Args.size() == 2) return Hold(std::stol(Args[1]));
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

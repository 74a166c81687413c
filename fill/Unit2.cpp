// The fill worker: settings, drive test, candidate collection, clearing and random fill.
#include "fill/Unit2.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <random>
#include <set>
#include <unordered_set>
#include <vector>

#include "components/FlushBehind.h"
#include "fill/PickPool.h"
#include "platform/Ascii.h"

namespace {

const char* const ErrorCaption = "Erreur";
const int MissLimit = 16;
// The key counter is 16 bits wide: Ext0 .. Ext65535.
const unsigned LastExtensionKey = 65535;

// Signals a stop request from inside a search; the finder swallows it and completes.
class EStopRequested : public Exception {
public:
  EStopRequested() : Exception("The run was stopped.") {}
};

// The extension a candidate was found by: the longest configured one its name ends with, so that
// "a.tar.gz" becomes "a (2).tar.gz" and the next run's clearing still finds the renamed copy.
std::string FoundExtension(const std::string& Name, const TStringList& Extensions) {
  std::size_t Best = 0; // the length of the longest one found
  for (int I = 0; I < Extensions.Count(); ++I) {
    const std::string& Extension = Extensions[I];
    if (Extension.size() > Best && Name.size() > Extension.size() &&
        Name[Name.size() - Extension.size() - 1] == '.' && EndsWithIgnoringAsciiCase(Name, Extension))
      Best = Extension.size();
  }
  if (Best > 0) return Name.substr(Name.size() - Best);
  const auto Dot = Name.rfind('.');
  return Dot == std::string::npos ? std::string() : Name.substr(Dot + 1);
}

// The host folders named by a "Directory" value, each with the text the settings wrote.
std::vector<std::pair<std::string, std::string>> SourceFolders(const std::string& Directory) {
  std::vector<std::pair<std::string, std::string>> Folders;
  std::string Rest = Directory;
  do {
    std::string Piece;
    const auto Semi = Rest.find(';');
    if (Semi != std::string::npos) {
      Piece = Rest.substr(0, Semi);
      Rest.erase(0, Semi + 1);
    } else {
      Piece = Rest;
      Rest.clear();
    }
    Folders.emplace_back(Piece, ResolvedHostPath(ExpandFileName(Piece.empty() ? "." : Piece)));
  } while (!Rest.empty() && Rest != ";");
  return Folders;
}

// The history of fresh picks, or the one moved aside, in the target's root (RootHost): the clearing
// leaves both, whatever the extensions say.
bool IsHistoryFileOf(const std::string& Host, const std::string& RootHost) {
  const auto Slash = Host.rfind('/');
  if (Slash == std::string::npos) return false;
  const std::string Folder = Slash == 0 ? "/" : Host.substr(0, Slash);
  return Folder == RootHost && IsHistoryName(Host.substr(Slash + 1));
}

// The largest size a fill could land: under the budget, within the target's size limit and its room.
std::int64_t LargestLanding(std::int64_t Budget, const TTargetRules& Rules, const TFreeSpace& Room) {
  std::int64_t Largest = Budget - 1;
  if (Rules.MaxFileSize >= 0) Largest = std::min(Largest, Rules.MaxFileSize);
  if (Room.Known) Largest = std::min(Largest, Room.Bytes);
  return Largest;
}

// True when host path Inner is Outer or lies below it.
bool IsInside(const std::string& Inner, const std::string& Outer) {
  if (Inner.empty() || Outer.empty()) return false;
  if (Outer == "/") return true;
  return Inner == Outer || (Inner.size() > Outer.size() && Inner.compare(0, Outer.size(), Outer) == 0 &&
                            Inner[Outer.size()] == '/');
}

} // namespace

std::string FillSummaryText(int Files, std::int64_t Bytes, int Failed) {
  std::string Text = Format("Trovamel - %d files, %.1f MiB", Files, static_cast<double>(Bytes) / 1048576.0);
  if (Failed > 0) Text += Format(", %d failed", Failed);
  return Text;
}

bool DiskInDrive(const std::string& RootPath) {
  return DriveReady(RootPath);
}

bool DeleteFiles(const std::string& Pattern, const std::function<bool()>& Stop) {
  try {
    return ShellDeleteFiles(Pattern, Stop);
  } catch (...) {
    return false;
  }
}

TTrovamelThread::TTrovamelThread(TProgressView* ProgressBar)
    : TThread(true), FProgressBar(ProgressBar), FFinder(std::make_unique<TFindFile>()),
      FExtensions(std::make_unique<TStringList>()), FFoundFiles(std::make_unique<TCandidateList>()),
      FSettingsFile(DefaultSettingsFile()) {}

TTrovamelThread::~TTrovamelThread() {
  // The thread reads the members below; it must be gone before they are.
  if (!Finished()) {
    Stop();
    WaitFor();
  }
}

void TTrovamelThread::Stop() {
  Terminate();
  if (TcopyFile* Copier = FActiveCopier.load()) Copier->Abort();
}

std::string TTrovamelThread::SettingsName() const {
  // Messages name the file in the form the user finds it under.
  const std::string Host = ToHostPath(FSettingsFile);
  return Host.empty() ? FSettingsFile : Host;
}

void TTrovamelThread::ReadSettings() {
  const TIniFile Ini(FSettingsFile);

  // The drive map is rebuilt each run from the section "Drives": one key a letter.
  ResetDriveMap();
  FDriveSettings.clear();
  for (const auto& [Key, Folder] : Ini.ReadSectionValues("Drives"))
    if (Key.size() == 1 && IsAsciiLetter(Key[0])) {
      MapDrive(Key[0], Folder);
      const char Upper = AsciiUpper(Key[0]);
      // The first key wins, as in the map.
      FDriveSettings.emplace(Upper, Folder);
    }

  FDirectory = Ini.ReadString("Default", "Directory", "");
  FLetter = Ini.ReadString("Default", "Letter", "");
  const std::string Size = Ini.ReadString("Default", "Size", "");
  FSizeText = Size;
  std::int32_t MiB = 0;
  if (!StrToSize(Size, MiB))
    throw Exception(Format("The setting Size=\"%s\" in %s is not a whole number of MiB.", Size.c_str(),
                           SettingsName().c_str()));
  FMaxBytes = static_cast<std::int64_t>(MiB) * 1048576;
  // Absent, empty or 0: the picks are those of a fill without a history.
  const std::string Fresh = Ini.ReadString("Default", "Fresh", "");
  if (Fresh != "" && Fresh != "0" && Fresh != "1")
    throw Exception(Format("The setting Fresh=\"%s\" in %s is neither 0 nor 1; nothing was deleted.",
                           Fresh.c_str(), SettingsName().c_str()));
  FFresh = Fresh == "1";

  for (unsigned N = 0; N <= LastExtensionKey; ++N) {
    std::string Ext = Ini.ReadString("Default", "Ext" + std::to_string(N), "");
    if (Ext.empty()) break;
    // The clearing deletes by this pattern: "*" would take every file of the stick.
    if (Ext.find_first_of("*?") != std::string::npos)
      throw Exception(Format("The setting Ext%u=\"%s\" in %s holds a wildcard (* or ?); nothing was deleted.",
                             N, Ext.c_str(), SettingsName().c_str()));
    FExtensions->Add(std::move(Ext));
  }
}

void TTrovamelThread::RefuseRelativeFolders() const {
  // A relative folder follows the current folder of whoever started the program: it could name any
  // folder, and the target's is cleared. The map made it absolute already, so the setting is asked.
  const auto RefuseDrive = [this](char Letter) {
    const auto Setting = FDriveSettings.find(AsciiUpper(Letter));
    if (Setting != FDriveSettings.end() && !Setting->second.empty() && Setting->second[0] != '/')
      throw Exception(
          Format("The folder \"%s\" of drive %c: in %s is not an absolute path; nothing was deleted.",
                 Setting->second.c_str(), AsciiUpper(Letter), SettingsName().c_str()));
  };
  if (FLetter.size() == 1) RefuseDrive(FLetter[0]);
  for (const auto& [Written, Host] : SourceFolders(FDirectory)) {
    (void)Host;
    if (Written.empty()) continue; // the current folder, as documented
    const bool WindowsAbsolute = Written.size() >= 3 && IsAsciiLetter(Written[0]) && Written[1] == ':' &&
                                 (Written[2] == '\\' || Written[2] == '/');
    if (Written[0] != '/' && !WindowsAbsolute)
      throw Exception(Format("The source folder \"%s\" in %s is not an absolute path; nothing was deleted.",
                             Written.c_str(), SettingsName().c_str()));
    if (WindowsAbsolute) RefuseDrive(Written[0]);
  }
}

void TTrovamelThread::RefuseOverlappingFolders() const {
  const std::string Target = ResolvedHostPath(FLetter + ":\\");
  if (Target == "/")
    throw Exception(
        Format("The target drive %s: is the whole file system (/); choose the folder of the stick.",
               FLetter.c_str()));
  for (const auto& [Written, Host] : SourceFolders(FDirectory)) {
    // An empty setting stands for the current folder: the message names the folder that was used.
    const std::string Named = Written.empty() ? Host : Written;
    // Text first, then identities: the same folder reached through a bind mount has another path.
    if (IsInside(Host, Target) || FolderLiesIn(ToWindowsPath(Host), FLetter + ":\\"))
      throw Exception(Format("The source folder \"%s\" lies on the target drive %s:; nothing was deleted.",
                             Named.c_str(), FLetter.c_str()));
    if (IsInside(Target, Host) || FolderLiesIn(FLetter + ":\\", ToWindowsPath(Host)))
      throw Exception(
          Format("The target drive %s: lies inside the source folder \"%s\"; nothing was deleted.",
                 FLetter.c_str(), Named.c_str()));
  }
}

void TTrovamelThread::Execute() {
  // The worker outlives its run; the target's root must not stay held, or the stick stays busy.
  struct TLetRootGo {
    TTargetRoot& Root;
    ~TLetRootGo() { Root.Close(); }
  } LetRootGo{FRoot};
  try {
    ReadSettings();
    FFoundFiles->Clear();
    FFoundBytes = 0;
    FFreshPicks.Begin(FDirectory);

    RefuseRelativeFolders();
    const bool OneLetter =
        FLetter.size() == 1 && IsAsciiLetter(FLetter[0]) && static_cast<unsigned char>(FLetter[0]) < 0x80;
    if (!OneLetter || !DiskInDrive(FLetter + ":")) {
      FOutcome = TRunOutcome::MissingDisk;
      MessageBox("Pas de disque dans le lecteur ", ErrorCaption, MB_OK);
      return;
    }
    FRoot.Open(FLetter + ":\\");
    RefuseOverlappingFolders();

    FFinder->SetLocation(FDirectory);
    FFinder->SetTag(0);
    FFinder->SetOnComplete([this](TObject* Sender) { SearchNextExtension(Sender); });
    FFinder->SetOnFound([this](TObject* Sender, const std::string& Folder, TSearchRec& Info) {
      FileFound(Sender, Folder, Info);
    });
    SearchNextExtension(FFinder.get());
    while (FStartPending) {
      FStartPending = false;
      FFinder->StartSearch();
    }
  } catch (const Exception& E) {
    FOutcome = TRunOutcome::Failed;
    if (!Terminated()) MessageBox(E.Message(), ErrorCaption, MB_OK);
  } catch (const std::exception& E) {
    FOutcome = TRunOutcome::Failed;
    if (!Terminated()) MessageBox(E.what(), ErrorCaption, MB_OK);
  }
  if (Terminated())
    FOutcome = TRunOutcome::Stopped;
  else if (FOutcome == TRunOutcome::Running)
    FOutcome = TRunOutcome::Failed;
}

void TTrovamelThread::SearchNextExtension(TObject*) {
  if (Terminated()) return;
  if (FFinder->Tag() < FExtensions->Count()) {
    FFinder->SetFilename("*." + FExtensions->Strings(FFinder->Tag()));
    FFinder->SetTag(FFinder->Tag() + 1);
    Synchronize([this] {
      const int P = FProgressBar->Position();
      FProgressBar->SetPosition((P - 100) / 2 + 100);
    });
    FStartPending = true;
  } else {
    Synchronize([this] { FProgressBar->SetPosition(0); });
    FShownPosition = 0;
    FillDrive();
  }
}

void TTrovamelThread::FileFound(TObject*, const std::string& Folder, TSearchRec& FileInfo) {
  if (Terminated()) throw EStopRequested();
  FFoundFiles->Add(Folder, FileInfo.Name);
  FFoundBytes += FileInfo.Size;
  if (FFresh) FFreshPicks.Add(Folder + "\\" + FileInfo.Name, FileInfo.Size, FileInfo.LastWriteTime);
}

int TTrovamelThread::ProgressPosition() const {
  return FMaxBytes <= 0 ? 100 : static_cast<int>(FCopiedBytes * 100 / FMaxBytes);
}

void TTrovamelThread::ShowProgress() {
  FProgressBar->SetPosition(ProgressPosition());
}

TOSError TTrovamelThread::CopyTo(const std::string& Name) {
  FCopier->SetFdestination(Name);
  FCopier->PerformCopy();
  const TOSError Result = FCopier->CopyResult();
  if (Result == WinError::Success || Result == WinError::FileExists) return Result;
  // A copy that will not count needs no flush; its handle goes before its name does.
  FCopier->TakePendingFlush().Complete();
  // Only the partial file that this copy made goes; nothing else at that name is touched.
  if (FCopier->DestinationCreated()) RemovePartial(Name, Result);
  return Result;
}

bool TTrovamelThread::CopyCandidate(const std::string& Path, TOSError& Failure, std::string& Temporary) {
  FCopier->SetForigin(Path);
  // A stop that came since the last check: start no copy (a copy under way stops at its block).
  if (Terminated()) {
    Failure = WinError::Cancelled;
    return false;
  }
  // The data goes under a short plain ASCII name of this run's, which every target takes, and gets
  // its final name only once it is on the medium: an unplug or a kill never leaves a partial file
  // under a name of the collection, and the next run's clearing removes what it leaves.
  for (int Try = 0; Try < 100; ++Try) {
    Temporary = Format("%s:\\.trovamel-%s-%d.part", FLetter.c_str(), FRunTag.c_str(), ++FTemporaries);
    const TOSError Result = CopyTo(Temporary);
    if (Result == WinError::FileExists) continue;
    if (Result == WinError::Success) return true;
    // A creation that failed for want of a directory entry is told apart from a refused name.
    if (!FCopier->DestinationCreated() && (Result == WinError::NameRefused || Result == WinError::DiskFull) &&
        RootFolderFull())
      FRootFull = true;
    Failure = Result;
    return false;
  }
  Failure = WinError::FileExists;
  return false;
}

TOSError TTrovamelThread::NameCopy(const std::string& Temporary, const std::string& Path,
                                   std::string& Landed) {
  const std::string Name = Path.substr(Path.rfind('\\') + 1);
  const std::string Extension = FoundExtension(Name, *FExtensions);
  const std::string Root = FLetter + ":\\";
  // Each form the target may take, in turn: a refused one moves on to the next. Within a form a
  // copy never replaces: a taken name (by this fill or by anything the clearing left) moves on to
  // "name (2).ext", "name (3).ext", ... from the first number not yet used by this fill.
  std::string Refused;
  for (const TNameForm Form : FRules.Forms) {
    const std::string Key = LandingName(Name, Extension, Form, 1, FRules.Limit);
    for (int N = FNumbers.First(Key);; ++N) {
      const std::string Candidate = LandingName(Name, Extension, Form, N, FRules.Limit);
      // The same name in another form: refused again.
      if (Candidate == Refused) break;
      const TOSError Result = RenameNoReplace(Temporary, Root + Candidate, FNoReplace);
      if (Result == WinError::FileExists) continue;
      if (Result == WinError::Success) {
        FNumbers.Landed(Key, N);
        Landed = Root + Candidate;
        return Result;
      }
      if (Result != WinError::NameRefused) return Result;
      Refused = Candidate;
      break;
    }
  }
  // The last name refused, for the caller to tell a full folder from a name the target will not take.
  Landed = Root + Refused;
  return WinError::NameRefused;
}

void TTrovamelThread::RemovePartial(const std::string& Name, TOSError Why) {
  const TOSError Error = DeleteFile(Name);
  if (Error == WinError::Success || Error == WinError::FileNotFound || TargetGone(Why) || TargetGone(Error))
    return;
  // A partial copy that stays must be told: the user would not know it is there.
  std::string Reason = SysErrorMessage(Why);
  if (!Reason.empty() && Reason.back() != '.') Reason += '.';
  throw Exception(Format("A copy to %s: failed: %s Its partial file %s could not be deleted: %s",
                         FLetter.c_str(), Reason.c_str(), ToHostPath(Name).c_str(),
                         SysErrorMessage(Error).c_str()));
}

bool TTrovamelThread::RootFolderFull(std::size_t NameLength) {
  // A medium without room is full, not its root.
  if (FRoom.Known && FRoom.Bytes < FRoom.Cluster) return false;
  // A plain ASCII name as long as the one refused takes as many directory entries; an 8.3 name, one
  // entry, the least any copy could need. Refused too, the name was never the trouble.
  const std::size_t Padding = NameLength > 12 ? std::min<std::size_t>(NameLength, 255) - 12 : 0;
  for (int N = 0; N < 100; ++N) {
    const std::string Probe = Format("%s:\\TRV%05d", FLetter.c_str(), N) + std::string(Padding, 'x') + ".TMP";
    TOSError Error = WinError::Success;
    TFile File = TFile::Create(Probe, true, Error);
    if (Error == WinError::FileExists) continue;
    if (File.IsOpen()) {
      File.Close();
      DeleteFile(Probe);
      return false;
    }
    return Error == WinError::NameRefused || Error == WinError::DiskFull;
  }
  return false;
}

void TTrovamelThread::StartFreshPicks(std::int64_t Largest) {
  FFreshPicks.Start(FLetter + ":\\", FDryRun, Largest);
}

void TTrovamelThread::WriteFreshHistory() {
  // A target gone leaves its mount folder on the disk beneath: nothing is written there.
  if (TargetGone(WinError::Success)) return;
  const std::string Temporary =
      Format("%s:\\.trovamel-%s-%d.part", FLetter.c_str(), FRunTag.c_str(), ++FTemporaries);
  const TOSError Error = FFreshPicks.Write(FLetter + ":\\", Temporary);
  if (Error == WinError::Success || TargetGone(Error)) return;
  std::string Reason = SysErrorMessage(Error);
  if (!Reason.empty() && Reason.back() != '.') Reason += '.';
  MessageBox(
      Format(
          "The history of fresh picks on %s: could not be written: %s The one from before this fill stays.",
          FLetter.c_str(), Reason.c_str()),
      "Trovamel", MB_OK);
}

bool TTrovamelThread::TargetGone(TOSError Result) {
  // EIO alone proves nothing: FUSE drivers answer it for ordinary failures too.
  if (Result == WinError::DeviceNotConnected || Result == WinError::NotReady || FRoot.Gone())
    FTargetGone = true;
  return FTargetGone;
}

void TTrovamelThread::FillDrive() {
  std::mt19937_64 Random(
      static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()));
  FCopier = std::make_unique<TcopyFile>();
  FCopier->SetExclusive(true);
  FCopier->SetFlushBehind(true);
  FActiveCopier = FCopier.get();
  if (FBeforeFill) FBeforeFill();

  int Misses = 0;
  FCopiedBytes = 0;
  FCopiedFiles = 0;
  FFailedCopies = 0;
  FBytesOnTarget = 0;
  FRootFull = false;
  FTargetGone = false;
  FNumbers = TNameNumbers();
  FNoReplace = TNoReplace::Unknown;
  FRunTag = Format("%06llx", static_cast<unsigned long long>(Random() & 0xFFFFFF));
  // A run that can copy nothing must not wipe the stick first.
  if (FMaxBytes <= 0)
    throw Exception(Format("The setting Size=\"%s\" in %s leaves no room to fill; nothing was deleted.",
                           FSizeText.c_str(), SettingsName().c_str()));
  if (FFoundFiles->Count() == 0) {
    if (FOnFillSummary) Synchronize([this] { FOnFillSummary(this, 0, 0, 0); });
    throw Exception("Nothing to copy: no file with these extensions was found in the source folders.");
  }
  if (FDryRun) {
    // What the clearing would take, each file once however many extensions match it.
    std::set<std::string> Seen;
    FReport = TDryRunReport();
    const std::string RootHost = ToHostPath(FLetter + ":\\");
    const auto Found = [this, &Seen, &RootHost](const std::string& Host, std::int64_t Size) {
      if (IsHistoryFileOf(Host, RootHost) || !Seen.insert(Host).second) return;
      FReport.WouldDelete.push_back(Host);
      FReport.WouldDeleteBytes += Size;
    };
    for (int I = 0; I < FExtensions->Count() && !Terminated(); ++I)
      ShellListFiles(FLetter + ":\\*." + FExtensions->Strings(I), Found);
    ShellListFiles(FLetter + ":\\.trovamel-*.part", Found);
    FReport.Candidates = FFoundFiles->Count();
    FReport.CandidateBytes = FFoundBytes;
    FReport.Budget = FMaxBytes;
    if (FFresh) {
      // The room the clearing would make counts, as the real run finds it after the clearing.
      TFreeSpace Room = FreeSpaceOf(FLetter + ":\\");
      if (Room.Known) Room.Bytes += FReport.WouldDeleteBytes;
      StartFreshPicks(LargestLanding(FMaxBytes, TargetRulesFor(FileSystemType(FLetter + ":\\")), Room));
      FReport.Fresh = true;
      FReport.Round = FFreshPicks.Rotation().Round();
      FReport.FreshCandidates = FFreshPicks.Rotation().FreshCount();
    }
    FOutcome = TRunOutcome::Filled;
    return;
  }
  // One run per stick at a time: another one's clearing would delete this one's copies.
  TVolumeLock Lock;
  if (!Lock.TryLock(FLetter + ":\\"))
    throw Exception(Format("Another run is filling %s: now.", FLetter.c_str()));

  // A target unmounted since the drive test leaves its mount folder behind, on another disk: the
  // clearing must not delete what lies there. A stop ends the clearing between two files.
  const auto Stopped = [this] { return Terminated(); };
  if (FRoot.Gone()) FTargetGone = true;
  for (int I = 0; I < FExtensions->Count() && !Terminated() && !FTargetGone; ++I)
    DeleteFiles(FLetter + ":\\*." + FExtensions->Strings(I), Stopped);
  // What a killed or unplugged run left behind.
  if (!Terminated() && !FTargetGone) DeleteFiles(FLetter + ":\\.trovamel-*.part", Stopped);
  if (Terminated()) return;
  const std::string Type = FileSystemType(FLetter + ":\\");
  FRules = TargetRulesFor(Type);
  // Read once, after the clearing has made its room; each copy then takes its clusters off it.
  FRoom = FreeSpaceOf(FLetter + ":\\");
  const auto Clusters = [this](std::int64_t Size) {
    return (Size + FRoom.Cluster - 1) / FRoom.Cluster * FRoom.Cluster;
  };

  TPickPools Pools(FFoundFiles->Count());
  if (FFresh) {
    StartFreshPicks(LargestLanding(FMaxBytes, FRules, FRoom));
    Pools.SetFresh(FFreshPicks.Sizes(), [this](int I) { return FFreshPicks.Rotation().Fresh(I); });
  }
  // The room the history of fresh picks takes once Index has landed too, kept free from the start.
  const auto HistoryRoom = [&](int Index) {
    return FFresh && FRoom.Known ? Clusters(FFreshPicks.BytesWith(Index)) : std::int64_t{0};
  };
  std::unordered_set<TFileIdentity> Copied;
  // Why copies failed: how often each reason came, and the first source that met it.
  std::map<TOSError, std::pair<int, std::string>> Reasons;
  TOSError LastFailure = WinError::Success;
  const auto Failed = [&](TOSError Reason, const std::string& Source) {
    ++Misses;
    ++FFailedCopies;
    LastFailure = Reason;
    auto& [Count, Example] = Reasons[Reason];
    if (Count++ == 0) Example = Source;
  };
  // The copies whose flushes are running: out of the pool, in Copied and their sizes held back from
  // the room left, until each is settled.
  std::int64_t InFlightBytes = 0;

  // Each copy's flush runs while the next ones copy; it counts once its data is on the medium.
  TFlushBehind Flusher;
  // A journalling disk commits a group of copies with one flush of the file system in the time one
  // copy's flush takes. A FUSE driver's flush of its file system does not reach its disk, so there
  // each copy is flushed on its own.
  if (OnBlockDevice(FLetter + ":\\") && Type.rfind("fuse", 0) != 0) {
    Flusher.SetGrouped(true);
    Flusher.SetMaxInFlight(64);
  }
  // The flusher's thread also starts each copy's write-back, so this thread only copies.
  FCopier->SetWriteBackStarter(&Flusher);
  // On every way out (a stop, an exception) the copies in flight are still settled: a flush cannot be
  // cut short, and a failed one must not leave its file behind. The copier lets go of the flusher.
  struct TSettleOnExit {
    TFlushBehind& Flusher;
    TcopyFile& Copier;
    ~TSettleOnExit() {
      Copier.SetWriteBackStarter(nullptr);
      try {
        Flusher.Settle();
      } catch (...) {
      }
    }
  } SettleOnExit{Flusher, *FCopier};

  // Called once a copy's flush is done: a copy counts once its data is on the medium and it has its
  // final name.
  const auto Settled = [&](int Index, std::int64_t Size, TFileIdentity Id, std::int64_t ModifiedNs,
                           std::string Temporary, TFileIdentity TemporaryId) {
    return [&, Index, Size, Id, ModifiedNs, Temporary = std::move(Temporary), TemporaryId](TOSError Result) {
      InFlightBytes -= Size;
      const std::string Source = FFoundFiles->Strings(Index);
      std::string Landed;
      // A target gone since the copy leaves its mount folder on the disk beneath, where a later
      // copy's temporary file could be renamed into place: it is asked before every rename.
      if (Result == WinError::Success)
        Result = TargetGone(Result) ? WinError::NotReady : NameCopy(Temporary, Source, Landed);
      if (Result == WinError::Success) {
        FCopiedBytes += Size;
        FBytesOnTarget += Size;
        ++FCopiedFiles;
        if (FFresh) FFreshPicks.Landed(Index, Size, ModifiedNs);
        // A copy that leaves the bar where it is costs no round trip to the UI thread.
        const int Position = ProgressPosition();
        if (Position != FShownPosition) {
          FShownPosition = Position;
          Synchronize([this] {
            ShowProgress();
            if (FOnProgress) FOnProgress(this, FCopiedBytes, FMaxBytes, std::string());
          });
        }
        return;
      }
      // Its data never reached the medium, or it found no name: the file goes (while the name still
      // leads to it) and the candidate may be picked again, unless no form of its name will do.
      TFileIdentity Now;
      if (GetFileIdentity(Temporary, Now) == WinError::Success && Now == TemporaryId)
        RemovePartial(Temporary, Result);
      if (FRoom.Known) FRoom.Bytes += Clusters(Size);
      Copied.erase(Id);
      if (FFresh) FFreshPicks.Dropped(Index);
      if (TargetGone(Result)) return;
      if (Result == WinError::NameRefused && RootFolderFull(Landed.size() - 3)) FRootFull = true;
      if (Result != WinError::NameRefused) Pools.Return(Index, FFresh && FFreshPicks.Rotation().Fresh(Index));
      Failed(Result, Source);
    };
  };

  while (Misses < MissLimit && (!Pools.Empty() || Flusher.InFlight()) && !Terminated() && !FRootFull &&
         !FTargetGone) {
    // A target that has gone takes no further pick: its empty mount folder is another disk.
    if (TargetGone(WinError::Success)) break;
    if (Pools.Empty()) {
      // Only the copies in flight are left: a failed one goes back into the pool.
      Flusher.Settle();
      continue;
    }
    // With fresh picks, among those new to the round while one of them may fit the room left.
    std::int64_t Largest = FMaxBytes - FCopiedBytes - InFlightBytes - 1;
    if (FRoom.Known) Largest = std::min(Largest, FRoom.Bytes);
    const TPickPool& Pool = Pools.DrawFrom(Largest);
    std::uniform_int_distribution<std::size_t> Pick(0, Pool.Size() - 1);
    const int Index = Pool.At(Pick(Random));
    const std::string Path = FFoundFiles->Strings(Index);
    const auto LeavePool = [&] { Pools.Leave(Index); };

    // One open answers both size and identity; the copier opens the file again for itself.
    TOSError Unreadable = WinError::Success;
    TFileFacts Facts;
    TFile::OpenRead(Path, Unreadable, Facts); // closed again at once
    const std::int64_t Size = Facts.Size;
    const TFileIdentity Id = Facts.Identity;
    if (Unreadable != WinError::Success) {
      // A source gone or locked since the search: a failed copy, and one not tried again.
      LeavePool();
      Failed(Unreadable, Path);
      continue;
    }
    if (Copied.count(Id) != 0) {
      LeavePool(); // the same file listed twice: copied already, no miss
      continue;
    }
    if (Size >= FMaxBytes - FCopiedBytes - InFlightBytes) {
      ++Misses;
      continue;
    }
    // Told before any byte is written: a file the target's format cannot hold never will.
    if (FRules.MaxFileSize >= 0 && Size > FRules.MaxFileSize) {
      LeavePool();
      Failed(WinError::FileTooLarge, Path);
      continue;
    }
    // No partial file written and deleted again on a flash medium: a pick that cannot fit is a miss.
    if (FRoom.Known && Clusters(Size) + HistoryRoom(Index) > FRoom.Bytes) {
      ++Misses;
      continue;
    }
    if (FBeforeCopy) FBeforeCopy(Path);
    {
      const std::lock_guard Lock(FCurrentLock);
      FCurrentSource = Path;
    }
    TOSError Failure = WinError::Success;
    std::string Temporary;
    if (CopyCandidate(Path, Failure, Temporary)) {
      TPendingFlush Pending = FCopier->TakePendingFlush();
      // From the copy's own handle: the file this copy made, with no lookup of its name.
      TFileIdentity TemporaryId;
      Pending.Identity(TemporaryId);
      Copied.insert(Id);
      LeavePool();
      if (FRoom.Known) FRoom.Bytes -= Clusters(Size);
      // The copies already flushed are settled first, then this one's size is held back while it
      // flushes.
      if (FFresh) FFreshPicks.Picked(Index);
      Flusher.HandOver(std::move(Pending),
                       Settled(Index, Size, Id, Facts.ModifiedNs, std::move(Temporary), TemporaryId));
      InFlightBytes += Size;
      continue;
    }
    Flusher.Settle();
    if (FRootFull || TargetGone(Failure)) break;
    if (Failure == WinError::Cancelled && Terminated()) break;
    // Neither form of its name, nor its size, will ever suit this target.
    if (Failure == WinError::NameRefused || Failure == WinError::FileTooLarge) LeavePool();
    Failed(Failure, Path);
  }
  Flusher.Settle();
  FActiveCopier = nullptr;
  // A stopped fill keeps what it landed in the history too.
  if (FFresh) WriteFreshHistory();
  if (Terminated()) return;

  const int Files = FCopiedFiles;
  const std::int64_t Bytes = FBytesOnTarget;
  const int FailedCount = FFailedCopies;
  if (!FTargetGone) {
    FlushFolder(FLetter + ":\\");
    // A FUSE driver's flush reaches its daemon, not always its disk; only a sync of everything does.
    if (Type.rfind("fuse", 0) == 0) FlushAllFileSystems();
  }
  if (FOnFillSummary)
    Synchronize([this, Files, Bytes, FailedCount] { FOnFillSummary(this, Files, Bytes, FailedCount); });
  if (FFresh && FFreshPicks.HistoryState() == THistoryState::Damaged)
    MessageBox(
        Format("The history of fresh picks on %s: could not be read%s; a new round starts.", FLetter.c_str(),
               FFreshPicks.MovedAside() ? (std::string("; it was kept as ") + kBadHistoryName).c_str() : ""),
        "Trovamel", MB_OK);
  if (FTargetGone) {
    // The bar stays short of 100: the stick is no safe state to trust.
    MessageBox(Format("%s: went away during the fill; %d files, %.1f MiB had landed before it did.",
                      FLetter.c_str(), Files, static_cast<double>(Bytes) / 1048576.0),
               ErrorCaption, MB_OK);
    FOutcome = TRunOutcome::Failed;
    return;
  }
  FCopiedBytes = FMaxBytes;
  Synchronize([this] { ShowProgress(); });
  FOutcome = TRunOutcome::Filled;
  if (FRootFull) {
    MessageBox(Format("The root folder of %s: can hold no more files; %d files landed there.",
                      FLetter.c_str(), Files),
               "Trovamel", MB_OK);
  } else if (Files == 0 && FailedCount > 0) {
    MessageBox(
        Format("No file could be copied to %s:. %s", FLetter.c_str(), SysErrorMessage(LastFailure).c_str()),
        ErrorCaption, MB_OK);
  } else if (FailedCount * 2 >= MissLimit) {
    // Failures made half or more of the misses that ended the fill: say what stood in the way.
    const auto Most = std::max_element(Reasons.begin(), Reasons.end(), [](const auto& A, const auto& B) {
      return A.second.first < B.second.first;
    });
    std::string Reason = SysErrorMessage(Most->first);
    if (!Reason.empty() && Reason.back() == '.') Reason.pop_back();
    MessageBox(Format("%d files could not be copied to %s:. Most often: %s, as for %s", FailedCount,
                      FLetter.c_str(), Reason.c_str(), ToHostPath(Most->second.second).c_str()),
               "Trovamel", MB_OK);
  }
}

// The fill worker: settings, drive test, candidate collection, clearing and random fill.
#include "fill/Unit2.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "fill/BudgetChecks.h"
#include "fill/ClearedNames.h"
#include "fill/ClearingOverlap.h"
#include "fill/DriveSettings.h"
#include "fill/DriveTest.h"
#include "fill/Eject.h"
#include "fill/ExcludeMasks.h"
#include "fill/FillClear.h"
#include "fill/FillLand.h"
#include "fill/ListedFiles.h"
#include "fill/OwnClearing.h"
#include "fill/PathBelowRoot.h"
#include "fill/TagSettings.h"
#include "fill/TargetFolder.h"
#include "fill/TargetLock.h"
#include "platform/Ascii.h"

namespace {

const char* const ErrorCaption = "Erreur";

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

// True when host path Inner is Outer or lies below it.
bool IsInside(const std::string& Inner, const std::string& Outer) {
  if (Inner.empty() || Outer.empty()) return false;
  if (Outer == "/") return true;
  return Inner == Outer || (Inner.size() > Outer.size() && Inner.compare(0, Outer.size(), Outer) == 0 &&
                            Inner[Outer.size()] == '/');
}

} // namespace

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
      FFoundFiles(std::make_unique<TCandidateList>()) {}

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

void TTrovamelThread::ReadSettings() {
  // The usual place is looked up only for a run that names no file of its own.
  FSettings = ReadFillSettings(FSettingsFile.empty() ? DefaultSettingsFile() : FSettingsFile);
  MapSettingsDrives(FSettings);
  TellSettings(FSettings.Findings);
}

void TTrovamelThread::TellSettings(const std::vector<TSettingsFinding>& Findings) {
  for (const TSettingsFinding& Finding : Findings) {
    if (Finding.Error) throw Exception(Finding.Text);
    AddWarning({TWarningKind::Setting, FSettings.File, {}, Finding.Key, Finding.Text});
  }
}

void TTrovamelThread::AddWarning(TFillWarning Warning) {
  FReport.Warnings.push_back(std::move(Warning));
  TellWarning(FReport.Warnings.back());
}

void TTrovamelThread::TellWarning(const TFillWarning& Warning) {
  if (FOnWarning) Synchronize([this, &Warning] { FOnWarning(this, Warning); });
}

void TTrovamelThread::RefuseRelativeFolders() const {
  // A relative folder follows the current folder of whoever started the program: it could name any
  // folder, and the target's is cleared. The map made it absolute already, so the setting is asked.
  const auto RefuseDrive = [this](char Letter) {
    const auto Setting = FSettings.Drives.find(AsciiUpper(Letter));
    if (Setting != FSettings.Drives.end() && !Setting->second.empty() && Setting->second[0] != '/' &&
        !NamesFileSystem(Setting->second))
      throw Exception(
          Format("The folder \"%s\" of drive %c: in %s is not an absolute path; nothing was deleted.",
                 Setting->second.c_str(), AsciiUpper(Letter), SettingsName().c_str()));
  };
  if (FSettings.Letter.size() == 1) RefuseDrive(FSettings.Letter[0]);
  for (const auto& [Written, Host] : SourceFolders(FSettings.Directory)) {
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
  const std::string Target = ResolvedHostPath(FSettings.Letter + ":\\");
  if (Target == "/")
    throw Exception(
        Format("The target drive %s: is the whole file system (/); choose the folder of the stick.",
               FSettings.Letter.c_str()));
  for (const auto& [Written, Host] : RunSourceFolders()) {
    // An empty setting stands for the current folder: the message names the folder that was used.
    const std::string Named = Written.empty() ? Host : Written;
    // Text first, then identities: the same folder reached through a bind mount has another path.
    if (IsInside(Host, Target) || FolderLiesIn(Host, FSettings.Letter + ":\\"))
      throw Exception(Format("The source folder \"%s\" lies on the target drive %s:; nothing was deleted.",
                             Named.c_str(), FSettings.Letter.c_str()));
    if (IsInside(Target, Host) || FolderLiesIn(FSettings.Letter + ":\\", Host))
      throw Exception(
          Format("The target drive %s: lies inside the source folder \"%s\"; nothing was deleted.",
                 FSettings.Letter.c_str(), Named.c_str()));
  }
}

void TTrovamelThread::Execute() {
  // The worker outlives its run; the target's root must not stay held, or the stick stays busy.
  struct TLetRootGo {
    TTargetRoot& Root;
    TTargetRoot& Stick;
    TMountWatch& Mounts;
    ~TLetRootGo() {
      Root.Close();
      Stick.Close();
      Mounts.Close();
    }
  } LetRootGo{FRoot, FStickRoot, FMounts};
  FReport = TFillReport();
  FReport.DryRun = FDryRun;
  // Drawn before anything can end the run, so that every report names the seed of its run.
  FReport.Seed = Seed();
  FReport.SeedGiven = FSeedGiven;
  try {
    ReadSettings();
    FReport.Letter = FSettings.Letter;
    FFoundFiles->Clear();
    FExtensionFinds.clear();
    FFoundBytes = 0;
    FExcluded.assign(FSettings.Excludes.size(), 0);
    FUnreadableFolders.clear();
    FFreshPicks.Begin(FSettings.Directory);
    FSmallestFound = -1;

    RefuseRelativeFolders();
    if (!RunSourceFolders().empty()) TellSettings(CheckSourceFolders(FSettings.Directory, SettingsName()));
    if (const TDriveTestResult Drive =
            TestDrive(FSettings.Letter, FSettings.Drives, SettingsName(), &FMounts);
        !Drive.Ready()) {
      FOutcome = Drive.NoDisk() ? TRunOutcome::MissingDisk : TRunOutcome::Failed;
      // A setting that names no drive is refused like the other settings; only a missing disk is
      // "not ready".
      FReport.End = Drive.NoDisk() ? TFillEnd::NotReady : TFillEnd::Refused;
      FReport.Message = "Pas de disque dans le lecteur ";
      FReport.Detail = Drive.Detail;
      MessageBox(TDialogRequest{FReport.Message, ErrorCaption, MB_OK, Drive.Detail});
      return;
    }
    FRoot.Open(FSettings.Letter + ":\\");
    RefuseOverlappingFolders();

    if (ListGiven()) {
      CollectListed();
      if (!Terminated()) SearchDone();
    } else {
      SearchSources();
    }
  } catch (const Exception& E) {
    EndWithError(E.Message());
  } catch (const std::exception& E) {
    EndWithError(E.what());
  }
  if (Terminated()) {
    FOutcome = TRunOutcome::Stopped;
    FReport.End = TFillEnd::Stopped;
  } else if (FOutcome == TRunOutcome::Running) {
    FOutcome = TRunOutcome::Failed;
    if (FReport.End == TFillEnd::Running) FReport.End = TFillEnd::Error;
  }
  EjectStage();
}

void TTrovamelThread::SearchSources() {
  FFinder->SetLocation(FSettings.Directory);
  FFinder->SetTag(0);
  FFinder->SetOnComplete([this](TObject* Sender) { SearchNextExtension(Sender); });
  FFinder->SetOnFound([this](TObject* Sender, const std::string& Folder, TSearchRec& Info) {
    FileFound(Sender, Folder, Info);
  });
  FFinder->SetOnUnreadableFolder([this](TObject*, const std::string& Folder, const TSysError& Error) {
    UnreadableFolder(Folder, Error);
  });
  // The handlers only take note: no folder of the sources changes while they are searched.
  FFinder->SetHandlersChangeNothing(true);
  // One walk searches every extension and no later search of this finder reads a folder again:
  // listings kept for one would only add to the run's memory.
  FFinder->SetFolderListings(nullptr);
  SearchNextExtension(FFinder.get());
  while (FStartPending) {
    FStartPending = false;
    FFinder->StartSearch();
  }
}

void TTrovamelThread::EndWithError(const std::string& Message) {
  FOutcome = TRunOutcome::Failed;
  // The lock's refusal has its own end already.
  if (FReport.End == TFillEnd::Running)
    FReport.End = FReport.ClearingBegun ? TFillEnd::Error : TFillEnd::Refused;
  FReport.Message = Message;
  if (!Terminated()) MessageBox(Message, ErrorCaption, MB_OK);
}

void TTrovamelThread::SearchNextExtension(TObject*) {
  if (Terminated()) return;
  if (FOneWalk && FFinder->Tag() == 0 && FSettings.Extensions.Count() > 0) {
    StartOneWalk();
    return;
  }
  if (FOneWalk && !FExtensionFinds.empty()) JoinExtensionLists();
  while (FFinder->Tag() < FSettings.Extensions.Count()) {
    const int Index = FFinder->Tag();
    if (FOneWalk) {
      // Searched already by the one walk: its turn only moves the bar, or raises its refusal.
      if (Index == FRefusedIndex && FRefusedExtension) std::rethrow_exception(FRefusedExtension);
    } else {
      FFinder->SetFilename("*." + FSettings.Extensions.Strings(Index));
    }
    FFinder->SetTag(Index + 1);
    StepBar();
    TellPhase({TPhaseKind::Searching, FoundSoFar()}, true);
    if (!FOneWalk) {
      FStartPending = true;
      return;
    }
    if (Terminated()) return;
  }
  SearchDone();
}

void TTrovamelThread::SearchDone() {
  // The whole count, however briefly the clearing that follows lets it stand.
  TellPhase({TPhaseKind::Searching, FoundSoFar()}, true);
  if (FProgressBar) Synchronize([this] { FProgressBar->SetPosition(0); });
  FShownPosition = 0;
  FillDrive();
}

int TTrovamelThread::FoundSoFar() const {
  int Found = FFoundFiles->Count();
  for (const TExtensionFinds& Finds : FExtensionFinds)
    Found += Finds.Found.Count();
  return Found;
}

void TTrovamelThread::StepBar() {
  // Halfway towards 100, once per extension.
  if (!FProgressBar) return;
  Synchronize([this] {
    const int P = FProgressBar->Position();
    FProgressBar->SetPosition((P - 100) / 2 + 100);
  });
}

void TTrovamelThread::StartOneWalk() {
  FExtensionFinds.clear();
  FRefusedExtension = nullptr;
  FRefusedIndex = -1;
  std::vector<std::string> More;
  for (int I = 0; I < FSettings.Extensions.Count(); ++I) {
    const std::string Name = "*." + FSettings.Extensions.Strings(I);
    try {
      // The finder's own test of the name; the walk's first mask is left set.
      if (I == 0)
        FFinder->SetFilename(Name);
      else
        FFinder->SetMoreFilenames({Name});
    } catch (...) {
      if (I == 0) throw;
      FRefusedExtension = std::current_exception();
      FRefusedIndex = I;
      break;
    }
    if (I > 0) More.push_back(Name);
    FExtensionFinds.push_back({TListingMask(FilenameMask(Name)), {}, {}});
  }
  FFinder->SetMoreFilenames(More);
  FFinder->SetTag(1);
  StepBar();
  TellPhase({TPhaseKind::Searching, 0}, true);
  FStartPending = true;
}

void TTrovamelThread::JoinExtensionLists() {
  FFinder->SetMoreFilenames({});
  for (TExtensionFinds& Finds : FExtensionFinds) {
    if (FSettings.Fresh)
      for (int I = 0; I < Finds.Found.Count(); ++I)
        FFreshPicks.Add(Finds.Found.Strings(I), Finds.Found.Size(I),
                        Finds.WriteTimes[static_cast<std::size_t>(I)]);
    if (FFoundFiles->Count() == 0)
      *FFoundFiles = std::move(Finds.Found);
    else
      FFoundFiles->Append(std::move(Finds.Found));
    Finds.Found.Clear();
  }
  FExtensionFinds.clear();
}

void TTrovamelThread::FileFound(TObject*, const std::string& Folder, TSearchRec& FileInfo) {
  // A stop ends the search at once; it still completes, and the run ends there.
  if (Terminated()) {
    FFinder->Quit();
    return;
  }
  // The path is made only for masks to match: most runs have none.
  if (!FSettings.Excludes.empty() && Excluded(Folder + "\\" + FileInfo.Name)) return;
  // Its write time lets the tag cache tell the file unchanged without a second look.
  if (!FOneWalk) {
    FFoundFiles->Add(Folder, FileInfo.Name, FileInfo.Size, FileInfo.Identity, FileInfo.ModifiedNs);
    if (FSettings.Fresh)
      FFreshPicks.Add(Folder + "\\" + FileInfo.Name, FileInfo.Size, FileInfo.LastWriteTime);
  }
  // Each extension whose mask takes the name lists it, as its own search would: twice for one
  // extension written twice.
  for (TExtensionFinds& Finds : FExtensionFinds) {
    if (!Finds.Mask.Matches(FileInfo.Name)) continue;
    Finds.Found.Add(Folder, FileInfo.Name, FileInfo.Size, FileInfo.Identity, FileInfo.ModifiedNs);
    if (FSettings.Fresh) Finds.WriteTimes.push_back(FileInfo.LastWriteTime);
    FFoundBytes += FileInfo.Size;
  }
  if (!FOneWalk) FFoundBytes += FileInfo.Size;
  TellPhase({TPhaseKind::Searching, FoundSoFar()}, false);
  if (FSmallestFound < 0 || FileInfo.Size < FSmallestFound) FSmallestFound = FileInfo.Size;
}

void TTrovamelThread::UnreadableFolder(const std::string& Folder, const TSysError& Error) {
  // Each extension's search comes to it again: it counts once.
  if (!FUnreadableFolders.insert(Folder).second) return;
  FReport.UnreadableFolders = static_cast<int>(FUnreadableFolders.size());
  std::string Reason = SysErrorMessage(Error.Number);
  if (!Reason.empty() && Reason.back() != '.') Reason += '.';
  const std::string Host = ToHostPath(Folder);
  AddWarning({TWarningKind::UnreadableFolder, Folder, Error, "",
              Format("The source folder %s could not be read: %s Its files are left out.",
                     (Host.empty() ? Folder : Host).c_str(), Reason.c_str())});
}

void TTrovamelThread::AddCandidate(const std::string& Folder, const std::string& Name, std::int64_t Size,
                                   const TFileIdentity& Identity, std::int64_t ModifiedNs) {
  if (Excluded(Folder + "\\" + Name)) return;
  FFoundFiles->Add(Folder, Name, Size, Identity, ModifiedNs);
  TellPhase({TPhaseKind::Searching, FFoundFiles->Count()}, false);
  FFoundBytes += Size;
  if (FSettings.Fresh)
    FFreshPicks.Add(Folder + "\\" + Name, Size,
                    UnixToFileTime(ModifiedNs / 1000000000, ModifiedNs % 1000000000));
  if (FSmallestFound < 0 || Size < FSmallestFound) FSmallestFound = Size;
}

bool TTrovamelThread::ListGiven() const {
  return FListFromStdin || !FListFile.empty() || !FSettings.ListFile.empty();
}

std::vector<std::pair<std::string, std::string>> TTrovamelThread::RunSourceFolders() const {
  // Its files are told one by one: no folder is searched, and an empty Directory is no current folder.
  if (ListGiven() && FSettings.Directory.empty()) return {};
  return SourceFolders(FSettings.Directory);
}

std::string TTrovamelThread::ReadList(std::string& File, std::string& Folder) const {
  const std::string Current = ToHostPathAsWritten(ExpandFileName("."));
  if (FListFromStdin) {
    if (!FListProblem.empty())
      throw Exception("The list of files on standard input " + FListProblem + "; nothing was deleted.");
    File.clear();
    Folder = Current;
    return FListText;
  }
  // The command line's, against the current folder; the settings' is absolute, perhaps in Windows form.
  const std::string& Given = FListFile.empty() ? FSettings.ListFile : FListFile;
  File = Given;
  if (File[0] != '/') File = FListFile.empty() ? ToHostPathAsWritten(Given) : Current + "/" + Given;
  File = LexicalPath(File);
  Folder = File.substr(0, File.rfind('/'));
  std::string Text;
  if (const std::string Problem = ReadListFile(File, Text); !Problem.empty())
    throw Exception("The list of files " + File + " " + Problem + "; nothing was deleted.");
  return Text;
}

void TTrovamelThread::CollectListed() {
  std::string File;
  std::string Folder;
  const std::string Text = ReadList(File, Folder);
  const std::string Shown =
      File.empty() ? "The list of files on standard input" : "The list of files " + File;
  if (const std::string Fault = ListTextFault(Text); !Fault.empty())
    throw Exception(Shown + " " + Fault + "; nothing was deleted.");
  const std::string Target = ResolvedHostPath(FSettings.Letter + ":\\");
  const auto Sources = RunSourceFolders();
  const auto Configured = [this](const std::string& Path) {
    for (int I = 0; I < FSettings.Extensions.Count(); ++I)
      if (EndsWithIgnoringAsciiCase(Path, "." + FSettings.Extensions[I])) return true;
    return false;
  };
  int Missing = 0, OtherExtension = 0, Outside = 0;
  std::set<std::string> Taken;
  for (const std::string& Path : ListEntries(Text, Folder)) {
    if (Terminated()) return;
    TFileFacts Facts;
    const std::string Windows = ToWindowsPath(Path);
    if (!Configured(Path)) {
      ++OtherExtension;
      continue;
    }
    if (Windows.empty() || GetFileFacts(Path, Facts) != WinError::Success) {
      ++Missing;
      continue;
    }
    const std::string Resolved = ResolvedHostPath(Path);
    // Said at once, by its path: the identities of the plan would refuse it too, later.
    if (IsInside(Resolved, Target))
      throw Exception(Format("The listed file %s lies on the target drive %s:; nothing was deleted.",
                             Path.c_str(), FSettings.Letter.c_str()));
    if (!Sources.empty() && std::none_of(Sources.begin(), Sources.end(), [&Resolved](const auto& Source) {
          return IsInside(Resolved, Source.second);
        })) {
      ++Outside;
      continue;
    }
    // A file listed twice is one candidate.
    if (!Taken.insert(Resolved).second) continue;
    const std::size_t Slash = Windows.rfind('\\');
    AddCandidate(Windows.substr(0, Slash), Windows.substr(Slash + 1), Facts.Size, Facts.Identity,
                 Facts.ModifiedNs);
  }
  if (const int Skipped = Missing + OtherExtension + Outside; Skipped > 0) {
    std::string Text = Format("%s: %d entries left out (%d missing, %d of other extensions", Shown.c_str(),
                              Skipped, Missing, OtherExtension);
    if (!Sources.empty()) Text += Format(", %d outside Directory", Outside);
    AddWarning(
        {TWarningKind::ListEntriesSkipped, File.empty() ? "" : ToWindowsPath(File), {}, "List", Text + ")."});
  }
}

bool TTrovamelThread::Excluded(const std::string& File) {
  if (FSettings.Excludes.empty()) return false;
  const int Mask = FirstMatchingMask(FSettings.Excludes, ToHostPath(File));
  if (Mask < 0) return false;
  ++FExcluded[static_cast<std::size_t>(Mask)];
  return true;
}

int TTrovamelThread::ProgressPosition() const {
  return FSettings.MaxBytes <= 0 ? 100 : static_cast<int>(FCopiedBytes * 100 / FSettings.MaxBytes);
}

void TTrovamelThread::ShowProgress() {
  if (FProgressBar) FProgressBar->SetPosition(ProgressPosition());
}

void TTrovamelThread::FillDrive() {
  if (FBeforeFill) FBeforeFill();
  FCopiedBytes = 0;
  RefuseEmptyFill();
  TagStage();
  ConvertStage();
  if (Terminated()) return;
  if (FTags && FFoundFiles->Count() > 0 && FLeftOut.size() == static_cast<std::size_t>(FFoundFiles->Count()))
    throw Exception("Nothing to copy: by their tags the settings leave out every file found; nothing was "
                    "deleted.");
  // What the copies' rewrite needs is there before anything is touched.
  FRewrite = RewriterFor(FSettings, FRewriteModule);
  // An extension the target would change leaves copies that no clearing finds.
  RefuseExtensionsTheTargetCannotWrite(FSettings.Letter, FSettings.Extensions, SettingsName(), &FMounts);
  // One run per stick at a time, through any mount or bind of its file system: another one's
  // clearing would delete this one's copies. Taken before the plan lists what the clearing deletes,
  // so that no other run adds to it meanwhile.
  TTargetLock Lock;
  TakeTargetLock(Lock);
  HoldTargetFolder();
  PlanStage();
  OwnClearingStage();
  if (FDryRun) FindOtherHistories();
  if (Terminated()) return;
  BudgetStage();
  MusicStage();
  // Told by identity on what the plan's walks reach, before anything is deleted: a source seen
  // through a bind of the target is the target's.
  RefuseSourcesTheClearingReaches(FSettings.Letter, FReport.Plan.Reach, RunSourceFolders(), *FFoundFiles);
  if (KeepsHistory()) FreshStage();
  if (FDryRun) {
    // The same draws as the real run would make, copying nothing.
    LandStage();
    if (Terminated()) return;
    FReport.End = TFillEnd::Planned;
    FOutcome = TRunOutcome::Filled;
    return;
  }
  MakeTargetFolder();
  ClearStage();
  if (Terminated()) return;
  if (FReport.End != TFillEnd::TargetGone) LandStage();
  if (Terminated()) return;
  ReportStage();
}

void TTrovamelThread::TakeTargetLock(TTargetLock& Lock) {
  // Two drivers of one stick corrupt it whoever writes: a dry run says so as the fill would.
  if (FDryRun) RefuseRivalDrivers(FSettings.Letter, &FMounts);
  if (!FDryRun) {
    try {
      Lock.Take(FSettings.Letter, TDeviceLock::Folder(), &FMounts);
    } catch (const ETargetBusy&) {
      FReport.End = TFillEnd::Locked;
      throw;
    }
  }
  if (!Lock.Warning().empty())
    AddWarning({TWarningKind::LockThisMountOnly, FSettings.Letter + ":\\", {}, "", Lock.Warning()});
}

void TTrovamelThread::PlanStage() {
  // The history's first cluster is held from the room wherever one is kept.
  FClearedExtensions = ClearedExtensions(FSettings);
  TPlanInputs Inputs{
      FSettings.Letter,   &FClearedExtensions, FFoundFiles->Count(), FFoundBytes,
      FSettings.MaxBytes, FReport.Seed,        FSettings.SizeAll,    FSettings.ReserveMiB * 1048576,
      KeepsHistory()};
  Inputs.Mounts = &FMounts;
  // Read before the plan, which clears the playlist it records (and with Clear=own the copies); set
  // aside only once the plan stands.
  FFreshPicks.Read(FRoot, false);
  Inputs.ClearOwn = FSettings.ClearOwn;
  Inputs.SettingsExtensions = FSettings.Extensions.Count();
  Inputs.Folder = FSettings.TargetFolder;
  Inputs.Recorded = &FFreshPicks.HistoryRead().History;
  FReport.Plan = PlanFill(Inputs, FRoot, [this] { return Terminated(); },
                          {FSettings.Layout, FSmallestFound, RecordedPlaylist()});
  FReport.Plan.Settings = ParsedSettings(FSettings);
  const TSettingKey* Exclude = FindSettingKey("Exclude0");
  for (std::size_t I = 0; I < FSettings.Excludes.size(); ++I)
    FReport.Plan.Exclusions.push_back(
        {FamilyKey(*Exclude, static_cast<unsigned>(I)), FSettings.Excludes[I], FExcluded[I]});
  FReport.Plan.DurationMs = FSettings.DurationMs;
  // Its files stay where the clearing cannot look; a target gone says so with its own end.
  if (!FRoot.Gone())
    for (const TWalkFailure& Folder : FReport.Plan.Unlisted)
      AddWarning({TWarningKind::FolderNotListed, Folder.WindowsName, Folder.Error, "",
                  Format("The clearing could not look into %s: %s", Folder.WindowsName.c_str(),
                         SysErrorMessage(Folder.Error.Number).c_str())});
}

std::uint64_t TTrovamelThread::Seed() const {
  return FSeedGiven ? FSeed : RandomSeed();
}

void TTrovamelThread::RefuseEmptyFill() {
  // A run that can copy nothing must not wipe the stick first. Size=all's budget waits for the plan.
  if (!FSettings.SizeAll && FSettings.MaxBytes <= 0)
    throw Exception(Format("The setting Size=\"%s\" in %s leaves no room to fill; nothing was deleted.",
                           FSettings.SizeText.c_str(), SettingsName().c_str()));
  if (FFoundFiles->Count() == 0) {
    if (FOnFillReport) Synchronize([this] { FOnFillReport(this, FReport); });
    throw Exception(ListGiven()
                        ? "Nothing to copy: the list names no file with these extensions that exists."
                        : "Nothing to copy: no file with these extensions was found in the source folders.");
  }
  if (!FSettings.SizeAll) RefuseBudgetTooSmall();
}

void TTrovamelThread::RefuseBudgetTooSmall() {
  // Rewritten as they land, copies may land smaller than their sources: the landing tells which fit.
  if (FSettings.RewritesCopies()) return;
  // A pick fits while it is smaller than what is left of the budget: none ever would.
  if (FSmallestFound >= FSettings.MaxBytes) {
    if (FOnFillReport) Synchronize([this] { FOnFillReport(this, FReport); });
    throw Exception(Format("Nothing to copy: the smallest file is %.1f MiB, the budget %.1f MiB.",
                           static_cast<double>(FSmallestFound) / 1048576.0,
                           static_cast<double>(FSettings.MaxBytes) / 1048576.0));
  }
}

void TTrovamelThread::TagStage() {
  FTags.reset();
  FLeftOut.clear();
  if (!FSettings.ReadsTags()) return;
  TTagPassOptions Options;
  Options.CacheFolder = TagCacheFolder();
  Options.ModulePath = FTagModule;
  Options.OnProgress = [this](int Read, int ToRead) {
    TellPhase({TPhaseKind::ReadingTags, Read, ToRead}, Read == 0 || Read == ToRead);
  };
  Options.Stopped = [this] { return Terminated(); };
  TTagPassOutcome Pass = ReadCandidateTags(*FFoundFiles, Options);
  TTagCounts& Counts = FReport.Tags;
  Counts.Asked = true;
  Counts.Read = Pass.Read;
  Counts.FromCache = Pass.FromCache;
  Counts.Failed = Pass.Failed;
  for (std::string& Text : Pass.Warnings)
    AddWarning({TWarningKind::Tags, Options.CacheFolder, {}, "", std::move(Text)});
  FTags = std::make_unique<TCandidateTags>(std::move(Pass.Tags));
  // The bar showed the files read; the copies start it again.
  if (Pass.Read > 0 && FProgressBar) Synchronize([this] { FProgressBar->SetPosition(0); });
  if (Pass.Stopped) return;
  for (int I = 0; I < FFoundFiles->Count(); ++I) {
    const TTagView Tags = FTags->Tags(I);
    if (!FSettings.ExcludedGenres.empty() && Tags.Genre &&
        GenreIsAmong(*Tags.Genre, FSettings.ExcludedGenres)) {
      ++Counts.ExcludedByGenre;
      FLeftOut.push_back(I);
    } else if (!FSettings.ExcludedGenres.empty() && !Tags.Read) {
      // Its genre is not known: it may be one the settings leave out.
      FLeftOut.push_back(I);
    } else if (FSettings.DurationMs > 0 && !Tags.DurationMs) {
      // No playing time to count against the budget: such a file cannot be told to fit.
      ++Counts.WithoutDuration;
      FLeftOut.push_back(I);
    }
  }
}

std::string TTrovamelThread::TargetFolderRoot() const {
  const std::string Root = FSettings.Letter + ":\\";
  return FSettings.TargetFolder.empty() ? Root : Root + TargetFolderBelow(FSettings.TargetFolder);
}

std::string TTrovamelThread::TargetFolderLinkText() const {
  return SettingRefusalText("TargetFolder", FSettings.TargetFolder, SettingsName(),
                            "leads through a link on the target, which a fill never follows");
}

void TTrovamelThread::HoldTargetFolder() {
  FStickRoot.Close();
  const std::string& Folder = FSettings.TargetFolder;
  if (Folder.empty()) return;
  const std::string Root = FSettings.Letter + ":\\";
  // Found again under another name, it would be another folder for the next fill.
  const std::string Type = FileSystemType(Root);
  if (const std::string Changed = TargetFolderNameChanged(Folder, TargetRulesFor(Type)); !Changed.empty())
    throw Exception(SettingRefusalText("TargetFolder", Folder, SettingsName(),
                                       Format("has a name, \"%s\", that %s: (%s) would write otherwise",
                                              Changed.c_str(), FSettings.Letter.c_str(), Type.c_str())));
  TTargetRoot Held;
  TSysError Error;
  // Nothing is made yet: a folder still missing is held as absent, and made once nothing can refuse
  // the run any more (MakeTargetFolder).
  switch (Held.OpenBelow(FRoot, Folder, false, Error)) {
  case TFolderOpen::Link:
    throw Exception(TargetFolderLinkText());
  case TFolderOpen::Failed:
    throw Exception(
        Format("The folder %s that TargetFolder names in %s cannot be opened: %s; nothing was deleted.",
               ToHostPath(TargetFolderRoot()).c_str(), SettingsName().c_str(),
               SysErrorMessage(Error.Number).c_str()));
  case TFolderOpen::Opened:
  case TFolderOpen::Missing:
  case TFolderOpen::Kept:
    break;
  }
  FStickRoot = std::move(FRoot);
  FRoot = std::move(Held);
}

void TTrovamelThread::MakeTargetFolder() {
  if (!FRoot.Absent()) return;
  TTargetRoot Made;
  TSysError Error;
  switch (Made.OpenBelow(FStickRoot, FSettings.TargetFolder, true, Error)) {
  case TFolderOpen::Opened:
    FRoot = std::move(Made);
    return;
  case TFolderOpen::Link:
    throw Exception(TargetFolderLinkText());
  default:
    throw Exception(
        Format("The folder %s that TargetFolder names could not be made: %s; nothing was deleted.",
               ToHostPath(TargetFolderRoot()).c_str(), SysErrorMessage(Error.Number).c_str()));
  }
}

void TTrovamelThread::FindOtherHistories() {
  const TTargetRoot& Stick = FSettings.TargetFolder.empty() ? FRoot : FStickRoot;
  const std::string Root = FSettings.Letter + ":\\";
  const std::string Own = FSettings.TargetFolder.empty() ? std::string() : FSettings.TargetFolder + "/";
  ShellListFilesAt(Stick, Root, kHistoryName, [&](const TTargetFile& File) {
    const std::string Folder = File.Path.substr(0, File.Path.size() - std::string(kHistoryName).size());
    if (!SameIgnoringAsciiCase(Folder, Own))
      FReport.Plan.OtherHistories.push_back(
          File.HostPath.substr(0, File.HostPath.size() - std::string(kHistoryName).size()));
  });
}

void TTrovamelThread::OwnClearingStage() {
  const TFillPlan& Plan = FReport.Plan;
  if (!Plan.ClearOwn) return;
  // The playlist would take its place: the user's file, which Clear=own keeps.
  if (!Plan.PlaylistInTheWay.empty())
    throw Exception(PlaylistInTheWayText(Plan.PlaylistInTheWay, FSettings.Layout.Playlist, SettingsName()));
  for (const TTargetFile& File : Plan.ChangedCopies)
    AddWarning({TWarningKind::ChangedCopyKept,
                WindowsPathBelowRoot(Plan.Root, File.Path),
                {},
                "Clear",
                ChangedCopyText(File.HostPath)});
}

void TTrovamelThread::ConvertStage() {
  if (!FSettings.Convert.ToMp3 || FConvertModule.IsLoaded()) return;
  std::string Reason;
  FConvertModule = TConvertModule::Load("", Reason);
  // What no decoder here reads lands as it is: told, counted, since the car may not play it.
  int Undecoded = 0;
  for (int I = 0; I < FFoundFiles->Count(); ++I)
    if (IsUndecodedAudio(FFoundFiles->Strings(I))) ++Undecoded;
  if (Undecoded > 0)
    AddWarning({TWarningKind::NotConverted,
                "",
                {},
                "Convert",
                Format("Candidates of M4A, AAC or ALAC, which Trovamel cannot decode, land as they are: %d.",
                       Undecoded)});
  if (!FConvertModule.IsLoaded())
    throw Exception(
        Format("The setting Convert=mp3 in %s needs the conversion module: %s. Nothing was deleted.",
               SettingsName().c_str(), Reason.c_str()));
}

void TTrovamelThread::MusicStage() {
  FMusic = TMusicPicks();
  if (!FSettings.PickAlbums && !FSettings.BalanceArtists && !FSettings.SpaceArtists) return;
  // Albums are weighed by what lands: a conversion's MP3, foreseen from its playing time.
  std::function<std::int64_t(int)> BytesOf;
  if (FSettings.Convert.ToMp3)
    BytesOf = [this](int I) {
      const std::int64_t Ms = FTags && FTags->Known(I) ? FTags->Tags(I).DurationMs.value_or(0) : 0;
      return LandingEstimate(FSettings.Convert, FFoundFiles->Strings(I), FFoundFiles->Size(I), Ms);
    };
  FMusic = TMusicPicks(*FFoundFiles, FTags.get(), FSettings.PickAlbums, FSettings.BalanceArtists,
                       FSettings.SpaceArtists, BytesOf);
  if (!FMusic.Albums()) return;
  FLeftOut = FMusic.WholeAlbumsOf(FLeftOut, FReport.Plan.Budget, FSettings.DurationMs);
  if (FLeftOut.size() == static_cast<std::size_t>(FFoundFiles->Count()))
    throw Exception("Nothing to copy: every album is as large as the budget or larger, or holds a file the "
                    "settings leave out; nothing was deleted.");
}

void TTrovamelThread::BudgetStage() {
  const TFillPlan& Plan = FReport.Plan;
  if (FSettings.SizeAll) {
    if (const std::string Refusal =
            RoomBudgetRefusal(Plan, FSettings.Letter, std::to_string(FSettings.ReserveMiB), SettingsName());
        !Refusal.empty())
      throw Exception(Refusal);
    // The bar and the report follow the budget the room gave.
    FSettings.MaxBytes = Plan.Budget;
    RefuseBudgetTooSmall();
    return;
  }
  // A budget beyond the room fills the stick to its last cluster: said, and the fill goes on.
  if (const std::string Warning =
          SizeOverRoomWarning(Plan, FSettings.Letter, FSettings.SizeText, SettingsName());
      !Warning.empty())
    AddWarning({TWarningKind::SizeBeyondRoom, Plan.Root, {}, "Size", Warning});
}

bool TTrovamelThread::KeepsHistory() const {
  return HistoryNeeded(FSettings);
}

std::string TTrovamelThread::RecordedPlaylist() const {
  // Only while it is as this program wrote it: a file the user put there since is the user's.
  const THistoryLine* Line = FFreshPicks.RecordedPlaylist();
  TFileFacts Facts;
  if (Line == nullptr || Line->Path.find('/') != std::string::npos ||
      GetEntryFacts(TargetFolderRoot() + Line->Path, Facts) != WinError::Success ||
      !SameAsRecorded(*Line, Facts.Size, Facts.ModifiedNs,
                      IsFatFamily(FileSystemType(FSettings.Letter + ":\\"))))
    return std::string();
  return Line->Path;
}

void TTrovamelThread::FreshStage() {
  TFillPlan& Plan = FReport.Plan;
  // The largest size this fill could land: under the budget, within the target's size limit and room.
  std::int64_t Largest = Plan.Budget - 1;
  if (Plan.Rules.MaxFileSize >= 0) Largest = std::min(Largest, Plan.Rules.MaxFileSize);
  if (Plan.Room.Known) Largest = std::min(Largest, Plan.Room.Bytes);
  // A damaged history goes aside now that the plan stands, unless this is a dry run.
  if (FFreshPicks.HistoryState() == THistoryState::Damaged && !FDryRun) FFreshPicks.Read(FRoot, true);
  FFreshPicks.Start(Largest, FLeftOut);
  const THistoryRead& Read = FFreshPicks.HistoryRead();
  if (FSettings.Fresh) {
    Plan.FreshRound = FFreshPicks.Rotation().Round();
    Plan.FreshCandidates = FFreshPicks.Rotation().FreshCount();
  }
  Plan.FreshHistory = Read.State;
  Plan.FreshSetAside = Read.SetAside;
  // This fill's history would replace a damaged one that stayed: refused before anything is deleted.
  if (Read.State == THistoryState::Damaged && Read.SetAside.empty())
    throw Exception(HistoryNotSetAsideText(FSettings.Letter, Read));
}

void TTrovamelThread::ClearStage() {
  FReport.ClearingBegun = true;
  const int Of = static_cast<int>(FReport.Plan.Deletions.size());
  TellPhase({TPhaseKind::Clearing, 0, Of}, true);
  // A target unmounted since the plan leaves its mount folder behind, on another disk.
  const TClearResult Cleared =
      FRoot.Gone() ? TClearResult{TClearEnd::TargetGone, {}, {}, {}}
                   : ClearTarget(
                         FReport.Plan, FRoot, [this] { return Terminated(); }, FReport.Deleted,
                         [this, Of](std::size_t Tried) {
                           TellPhase({TPhaseKind::Clearing, static_cast<int>(Tried), Of}, false);
                         });
  // Their boxes were shown as the clearing went.
  for (const TFillWarning& Warning : Cleared.Warnings)
    AddWarning(Warning);
  FReport.ClearingFailedName = Cleared.FailedName;
  FReport.ClearingFailure = Cleared.Failure;
  if (Cleared.End == TClearEnd::TargetGone) FReport.End = TFillEnd::TargetGone;
  if (!Terminated() && Cleared.End != TClearEnd::TargetGone) {
    RemoveClearedFolders(FReport.Plan, FRoot, FReport.RemovedFolders);
    RemakeTargetFolder();
  }
}

void TTrovamelThread::RemakeTargetFolder() {
  if (FSettings.TargetFolder.empty() || FRoot.Gone()) return;
  // A history this fill keeps is written whole again before the first copy, from what was read of it;
  // one it does not keep stays, and the folder with it.
  std::vector<std::string> Own;
  if (KeepsHistory()) Own.push_back(kHistoryName);
  TSysError Error;
  const TFolderOpen Remade = FRoot.RemakeBelow(FStickRoot, FSettings.TargetFolder, Own, Error);
  if (Remade == TFolderOpen::Opened || Remade == TFolderOpen::Kept) return;
  // Gone while it was made again: nothing can land, and the fill ends as one whose target went.
  if (FStickRoot.Gone()) {
    FReport.End = TFillEnd::TargetGone;
    return;
  }
  throw Exception(
      Format("The folder %s that TargetFolder names could not be made again once cleared: %s",
             ToHostPath(TargetFolderRoot()).c_str(),
             Remade == TFolderOpen::Link ? "a link took its place." : SysErrorMessage(Error.Number).c_str()));
}

void TTrovamelThread::LandStage() {
  if (!FCopier) FCopier = std::make_unique<TcopyFile>();
  FCopier->SetExclusive(true);
  FCopier->SetFlushBehind(true);
  FActiveCopier = FCopier.get();
  struct TLetCopierGo {
    std::atomic<TcopyFile*>& Active;
    ~TLetCopierGo() { Active = nullptr; }
  } LetCopierGo{FActiveCopier};
  // Read once, after the clearing has made its room; each copy then takes its clusters off it. A dry
  // run, which clears nothing, takes the plan's room: what is free and what the clearing would free.
  const TFreeSpace Room = FDryRun ? FReport.Plan.Room : FreeSpaceOf(FReport.Plan.Root);
  TLandEvents Events{[this] { return Terminated(); },
                     [this](const std::string& Source) { CopyStarting(Source); },
                     [this](std::int64_t Counted) {
                       FCopiedBytes = Counted;
                       CopyLanded();
                     }};
  if (FDryRun) {
    Events.CopyStarting = nullptr;
    Events.CopyLanded = nullptr;
  }
  if (!FDryRun) TellPhase({TPhaseKind::Copying, 0, FReport.Plan.Candidates, 0, FReport.Plan.Budget}, true);
  TFillLander Lander({FReport.Plan, *FFoundFiles, FClearedExtensions, *FCopier, FRoot, FReport}, Room,
                     std::move(Events));
  if (FSettings.PickAlbums || FSettings.BalanceArtists || FSettings.SpaceArtists) Lander.SetMusic(&FMusic);
  if (FTags) Lander.SetTags(FTags.get(), FSettings.DurationMs, FLeftOut);
  Lander.SetRewrite(FRewrite.get());
  Lander.SetForeseeing(FDryRun);
  // One encoder a processor but the writer's; their outputs wait within 64 MiB.
  if (FConvertModule.IsLoaded())
    Lander.SetConversion(std::make_unique<TConvertLanding>(
        FSettings.Convert, FConvertModule, std::max(UsableProcessors(), 2u) - 1, std::int64_t{64} << 20));
  if (KeepsHistory()) Lander.SetHistory(&FFreshPicks, FSettings.Fresh);
  Lander.SetOnWarning([this](const TFillWarning& Warning) { TellWarning(Warning); });
  Lander.Run();
  FCopiedBytes = Lander.Counted();
  if (FRewrite && FRewrite->NotRewritten() > 0)
    AddWarning({TWarningKind::NotRewritten,
                "",
                {},
                "",
                Format("%d files landed as they were, the settings' ID3 or CoverMax not applied, first %s",
                       FRewrite->NotRewritten(), FRewrite->FirstNotRewritten().c_str())});
  if (HistoryRequired(FSettings))
    FReport.HistoryLost =
        std::any_of(FReport.Warnings.begin(), FReport.Warnings.end(),
                    [](const TFillWarning& W) { return W.Kind == TWarningKind::HistoryNotWritten; });
}

void TTrovamelThread::CopyStarting(const std::string& Source) {
  if (FBeforeCopy) FBeforeCopy(Source);
  const std::lock_guard Lock(FCurrentLock);
  FCurrentSource = Source;
}

void TTrovamelThread::CopyLanded() {
  TellPhase({TPhaseKind::Copying, FReport.LandedFiles(), FReport.Plan.Candidates, FReport.LandedBytes,
             FReport.Plan.Budget, FSettings.Convert.ToMp3 ? FReport.ConvertedAudioMs : -1},
            false);
  // A copy that leaves the bar where it is costs no round trip to the UI thread.
  const int Position = ProgressPosition();
  if (Position == FShownPosition || (!FProgressBar && !FOnProgress)) return;
  FShownPosition = Position;
  Synchronize([this] {
    ShowProgress();
    if (FOnProgress) FOnProgress(this, FCopiedBytes, FSettings.MaxBytes, std::string());
  });
}

void TTrovamelThread::TellPhase(const TFillPhase& Phase, bool Now) {
  if (!FOnPhase) return;
  // A round trip to the UI thread for each file found would slow the search down.
  const auto At = std::chrono::steady_clock::now();
  if (!Now && At - FPhaseTold < std::chrono::milliseconds(100)) return;
  FPhaseTold = At;
  Synchronize([this, &Phase] { FOnPhase(this, Phase); });
}

void TTrovamelThread::EjectStage() {
  if (FSettings.Eject == TEjectMode::None || FDryRun || Terminated() || FOutcome != TRunOutcome::Filled ||
      !FillSucceeded(FReport))
    return;
  // The fill's lock went with FillDrive; the held root (and with TargetFolder the stick's) would keep
  // the stick busy.
  FRoot.Close();
  FStickRoot.Close();
  FReport.Eject = EjectTarget(FSettings.Letter, FSettings.Eject, FEjectModule);
  if (!FReport.Eject.Warning.empty())
    AddWarning({TWarningKind::NotEjected, FSettings.Letter + ":\\", {}, "", FReport.Eject.Warning});
}

void TTrovamelThread::ReportStage() {
  // The bar stays short of 100 when the target went: the stick is no safe state to trust.
  if (FReport.End != TFillEnd::TargetGone) {
    FCopiedBytes = FSettings.MaxBytes;
    if (FProgressBar) Synchronize([this] { ShowProgress(); });
  }
  FOutcome = FReport.End == TFillEnd::TargetGone ? TRunOutcome::Failed : TRunOutcome::Filled;
  if (KeepsHistory() && FFreshPicks.HistoryState() == THistoryState::Damaged)
    AddWarning({TWarningKind::HistoryDamaged,
                FReport.Plan.Root + kHistoryName,
                {},
                "",
                HistorySetAsideText(FSettings.Letter, FFreshPicks.HistoryRead().SetAside)});
  if (FOnFillReport) Synchronize([this] { FOnFillReport(this, FReport); });
}

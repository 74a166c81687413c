// TFindFile: properties, the start of a search, its targets, the linear search and the events.
#include "components/FindFile.h"

#include "components/FindFileWalk.h"
#include "platform/Ascii.h"
#include "platform/Platform.h"

namespace {

// Length of S without a final "\" that does not follow a ":" (so "C:\" and "\" keep theirs).
std::size_t LengthWithoutTrailingBackslash(const std::string& S) {
  const std::size_t N = S.size();
  return (N >= 2 && S[N - 1] == '\\' && S[N - 2] != ':') ? N - 1 : N;
}

// Targets from Location (folders separated by ";") and Filename: each piece's full path + mask,
// an empty piece meaning the current folder, duplicates dropped.
void BuildTargets(const std::string& Location, const std::string& Filename, TStringList& Targets) {
  const std::string Mask = FilenameMask(Filename);
  std::string Rest = Location;
  do {
    std::string Piece;
    if (const std::size_t Semicolon = Rest.find(';'); Semicolon != std::string::npos) {
      Piece.assign(Rest, 0, Semicolon);
      Rest.erase(0, Semicolon + 1);
    } else {
      Piece.swap(Rest);
    }
    std::string Target = ExpandFileName(Piece.empty() ? std::string(".") : Piece);
    if (Target.empty() || Target.back() != '\\') Target += '\\';
    Target += Mask;
    bool Known = false;
    for (int I = 0; I < Targets.Count() && !Known; ++I)
      Known = SameIgnoringAsciiCase(Targets[I], Target);
    if (!Known) Targets.Add(std::move(Target));
  } while (!Rest.empty() && Rest != ";");
}

} // namespace

std::string FilenameMask(const std::string& Filename) {
  std::string Mask = Filename.empty() ? std::string("*.*") : Filename;
  if (!Filename.empty() && Mask.find('.') == std::string::npos) Mask += ".*";
  return Mask;
}

std::string RemoveTrailingBackslash(const std::string& S) {
  return S.substr(0, LengthWithoutTrailingBackslash(S));
}

TFindFile::TFindFile(TComponent* Owner)
    : TComponent(Owner), FIncludeFiles(std::make_unique<TStringList>()),
      FExcludeFiles(std::make_unique<TStringList>()) {}

TFindFile::~TFindFile() {
  MarkDestroying();
  // The thread's end notification still runs during the wait (it clears FThread), but raises no
  // event now; the thread releases itself afterwards.
  if (TSearchThread* Thread = FThread) {
    Thread->Terminate();
    Thread->WaitFor();
  }
}

void TFindFile::SetFilename(const std::string& Value) {
  // "/" counts too: on this system it separates folders as "\" does.
  if (Value.find_last_of("\\:/") != std::string::npos)
    throw EFindFileError(Format("%s\n\rInvalid filename specified", Value.c_str()));
  FFilename = Value;
}

void TFindFile::SetMoreFilenames(const std::vector<std::string>& Value) {
  for (const std::string& Name : Value)
    if (Name.find_last_of("\\:/") != std::string::npos)
      throw EFindFileError(Format("%s\n\rInvalid filename specified", Name.c_str()));
  FMoreFilenames = Value;
}

void TFindFile::SetLocation(const std::string& Value) {
  if (Value.find_first_of("*?") != std::string::npos)
    throw EFindFileError(Format("%s\n\rlocation cannot to be contained wildcards", Value.c_str()));
  FLocation = Value;
}

void TFindFile::SetIncludeFiles(const TStringList* Value) {
  if (Value)
    FIncludeFiles->Assign(*Value);
  else
    FIncludeFiles->Clear();
}

void TFindFile::SetExcludeFiles(const TStringList* Value) {
  if (Value)
    FExcludeFiles->Assign(*Value);
  else
    FExcludeFiles->Clear();
}

void TFindFile::SetThreadPriority(TThreadPriority Value) {
  FThreadPriority = Value;
  if (FThread) FThread->SetPriority(Value);
}

void TFindFile::StartSearch() {
  if (FBusy) return;
  FBusy = true;
  try {
    // The walk, the criteria and the thread read only this copy, so property changes during a
    // search apply to the next one.
    auto Snapshot = std::make_unique<TSnapshot>();
    TSearchCriteria& C = Snapshot->Criteria;
    C.Attributes = FAttributes;
    C.ExactAttribute = FExactAttribute;
    if (FIncludeFiles->Count() > 0) {
      Snapshot->Targets.Assign(*FIncludeFiles);
    } else {
      BuildTargets(FLocation, FFilename, Snapshot->Targets);
      for (const std::string& More : FMoreFilenames)
        C.MoreMasks.push_back(FilenameMask(More));
    }
    C.Subfolders = FSubfolders;
    C.HandlersChangeNothing = FHandlersChangeNothing;
    C.Exclude.reserve(static_cast<std::size_t>(FExcludeFiles->Count()));
    for (int I = 0; I < FExcludeFiles->Count(); ++I)
      C.Exclude.push_back(SplitMask((*FExcludeFiles)[I]));
    C.CreatedBefore = FCreatedBefore;
    C.CreatedAfter = FCreatedAfter;
    C.AccessedBefore = FAccessedBefore;
    C.AccessedAfter = FAccessedAfter;
    C.ModifiedBefore = FModifiedBefore;
    C.ModifiedAfter = FModifiedAfter;
    C.SizeMin = FSizeMin;
    C.SizeMax = FSizeMax;
    if (!FContaining.empty()) C.SetText(FContaining, FIgnoreCase);
    Snapshot->Listings = FListings;
    if (!FHelpers) FHelpers = MakeWalkHelpers(FListings);
    Snapshot->Helpers = FHelpers;
    FSnapshot = std::move(Snapshot);
    FAborted = false;
    if (FThreaded) {
      ThreadedSearch();
      return;
    }
  } catch (...) {
    FSnapshot.reset();
    FBusy = false;
    throw;
  }
  LinearSearch();
}

void TFindFile::LinearSearch() {
  // Events raised straight on the caller's thread; the stop test is FAborted, which a handler's
  // Quit sets.
  class TLinearEvents final : public TWalkEvents {
  public:
    explicit TLinearEvents(TFindFile& Owner) : FOwner(Owner) {}
    bool NewFolder(const std::string& Folder) override { return FOwner.DoNewFolder(Folder); }
    void Found(const std::string& Folder, TSearchRec& Entry) override { FOwner.DoFound(Folder, Entry); }
    bool Stopped() const override { return FOwner.FAborted; }
    void UnreadableFolder(const std::string& Folder, const TSysError& Error) override {
      FOwner.DoUnreadableFolder(Folder, Error);
    }

  private:
    TFindFile& FOwner;
  };

  try {
    TLinearEvents Events(*this);
    TFolderWalker Walker(FSnapshot->Criteria, Events, FSnapshot->Helpers);
    ForEachTarget(
        FSnapshot->Targets, [this] { return FAborted.load(); },
        [&Walker](const std::string& Folder, const std::string& Mask) { Walker.Walk(Folder, Mask); });
  } catch (...) {
    // Any error stops the search, which still completes; the caller never sees it.
    FAborted = true;
  }
  // An error of the OnComplete handler passes to the caller of StartSearch.
  DoComplete();
}

void TFindFile::ThreadedSearch() {
  FThread = new TSearchThread(this);
}

void TFindFile::ThreadTerminated(TObject*) {
  FThread = nullptr;
  DoComplete();
}

// Handlers are called through a copy so that one that replaces itself keeps running safely.
void TFindFile::DoFound(const std::string& Folder, TSearchRec& SearchRec) {
  if (!FOnFound || Destroying()) return;
  const TFoundEvent Handler = FOnFound;
  FEventFolder.assign(Folder, 0, LengthWithoutTrailingBackslash(Folder));
  Handler(this, FEventFolder, SearchRec);
}

bool TFindFile::DoNewFolder(const std::string& Folder) {
  bool IgnoreFolder = false;
  if (FOnNewFolder && !Destroying()) {
    const TNewFolderEvent Handler = FOnNewFolder;
    FEventFolder.assign(Folder, 0, LengthWithoutTrailingBackslash(Folder));
    Handler(this, FEventFolder, IgnoreFolder);
  }
  return !IgnoreFolder;
}

void TFindFile::DoUnreadableFolder(const std::string& Folder, const TSysError& Error) {
  if (!FOnUnreadableFolder || Destroying()) return;
  const TUnreadableFolderEvent Handler = FOnUnreadableFolder;
  FEventFolder.assign(Folder, 0, LengthWithoutTrailingBackslash(Folder));
  Handler(this, FEventFolder, Error);
}

void TFindFile::DoComplete() {
  FSnapshot.reset();
  // Idle before the handler runs, so that it may start the next search at once.
  FBusy = false;
  if (FOnComplete && !Destroying()) {
    const TNotifyEvent Handler = FOnComplete;
    Handler(this);
  }
}

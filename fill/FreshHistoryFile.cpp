// The history of fresh picks on a target: read from the held root, set aside when damaged, written and
// renamed into place.
#include "fill/FreshHistoryFile.h"

#include "fill/SafeWrite.h"
#include "platform/Errors.h"
#include "platform/Files.h"

namespace {

// The whole file, or false on any failure of the open or a read.
bool ReadWhole(const TTargetRoot& Root, std::string& Text, TSysError& Error) {
  TFile File = TFile::OpenReadIn(Root, kHistoryName, Error);
  if (!File.IsOpen()) return false;
  char Chunk[65536];
  for (;;) {
    std::size_t Done = 0;
    if (Error = File.Read(Chunk, sizeof Chunk, Done); Error.Failed()) return false;
    if (Done == 0) return true;
    Text.append(Chunk, Done);
  }
}

// Renames the history to the first free set-aside name; the name, or "" and why not.
std::string SetAsideFirstFree(const TTargetRoot& Root, TSysError& Error) {
  TNoReplace How = TNoReplace::Unknown;
  for (int N = 0; N < kSetAsideNames; ++N) {
    const std::string Name = SetAsideName(N);
    Error = RenameNoReplaceIn(Root, kHistoryName, Name, How);
    if (!Error.Failed()) return Name;
    if (Error.Number != WinError::FileExists) return std::string();
  }
  return std::string();
}

// The first set-aside name nothing stands at, as the target looks names up; "" when all are taken.
std::string FirstFreeSetAsideName(const TTargetRoot& Root) {
  for (int N = 0; N < kSetAsideNames; ++N) {
    TFileIdentity Unused;
    if (!Root.EntryIdentity(SetAsideName(N), Unused)) return SetAsideName(N);
  }
  return std::string();
}

} // namespace

THistoryRead ReadHistory(const TTargetRoot& Root, bool SetAside) {
  THistoryRead Result;
  // A folder still to be made holds no history.
  if (Root.Absent()) return Result;
  std::string Text;
  TSysError Error;
  if (!ReadWhole(Root, Text, Error)) {
    if (Error.Number == WinError::FileNotFound) return Result;
  } else if (ParseHistory(Text, Result.History)) {
    Result.State = THistoryState::Read;
    return Result;
  }
  Result.State = THistoryState::Damaged;
  Result.History = THistory();
  Result.SetAside = SetAside ? SetAsideFirstFree(Root, Result.NotSetAside) : FirstFreeSetAsideName(Root);
  if (Result.SetAside.empty() && !Result.NotSetAside.Failed())
    Result.NotSetAside = OwnError(WinError::FileExists, TErrorSide::Target);
  return Result;
}

namespace {

TSysError WriteHistoryText(const std::string& Root, const std::string& Temporary, const std::string& Text) {
  return WriteSafely(Temporary, Root + kHistoryName, Text, TSafeRename::Replacing);
}

} // namespace

TSysError WriteHistory(const std::string& Root, const std::string& Temporary, const THistory& History) {
  return WriteHistoryText(Root, Temporary, HistoryText(History));
}

TSysError THistoryAppender::Begin(const TTargetRoot& Held, const std::string& Root,
                                  const std::string& Temporary, const THistory& Start) {
  FText.clear();
  FWaiting = 0;
  FRewritten = false;
  FRoot = Root;
  FTemporary = Temporary;
  FWhole = HistoryText(Start);
  FFailure = WriteHistoryText(Root, Temporary, FWhole);
  FHeld = FFailure.Failed() ? nullptr : &Held;
  return FFailure;
}

void THistoryAppender::Add(const THistoryLine& Line) {
  FText += HistoryLinesText({Line});
  ++FWaiting;
}

TSysError THistoryAppender::Flush() {
  if (!IsOpen()) return FFailure;
  if (FWaiting == 0) return {};
  TSysError Opened;
  TFile File = TFile::OpenAppendIn(*FHeld, kHistoryName, Opened);
  FFailure = Opened;
  if (File.IsOpen()) FFailure = WriteFlushClose(File, FText);
  FWhole += FText;
  // A driver that will not extend the file it wrote before (fuse.fusefat answers a file shorter than a
  // cluster with EPERM, room or not) takes it whole again, under the name the first write took and
  // gave up.
  if (FFailure.Failed()) {
    FRewritten = true;
    FFailure = WriteHistoryText(FRoot, FTemporary, FWhole);
  }
  FText.clear();
  FWaiting = 0;
  return FFailure;
}

TSysError THistoryAppender::Close() {
  TSysError Error = Flush();
  FHeld = nullptr;
  return Error;
}

std::string HistorySetAsideText(const std::string& Letter, const std::string& SetAside) {
  return Format("The history of fresh picks on %s: could not be read; it was kept as %s; a new round starts.",
                Letter.c_str(), SetAside.c_str());
}

std::string HistoryNotSetAsideText(const std::string& Letter, const THistoryRead& Read) {
  const std::string Why =
      Read.NotSetAside.Number == WinError::FileExists
          ? Format("%s and %s to %s are all taken; move them off the stick to go on.", kBadHistoryName,
                   SetAsideName(1).c_str(), SetAsideName(kSetAsideNames - 1).c_str())
          : SysErrorMessage(Read.NotSetAside.Number);
  return Format(
      "The history of fresh picks on %s: could not be read and cannot be kept aside: %s Nothing was "
      "deleted.",
      Letter.c_str(), Why.c_str());
}

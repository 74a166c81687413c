// TcopyFile: copies one file through a 64,000-byte buffer, reporting the outcome as an error number.
#include "components/Copyfile.h"
#include "platform/Platform.h"

#include <cstddef>
#include <memory>
#include <new>
#include <optional>

namespace {

constexpr std::size_t kBlockSize = 64000;
// Start write-back about every 1 MB, so the flush at the end has little left to do; measured on
// ext4, every 16 blocks beat both every 4 and every 64.
constexpr std::int64_t kWriteBackEveryBlocks = 16;

constexpr TOSError kShortRead = WinError::SourceChanged;
constexpr TOSError kShortWrite = 101;

// One read and one write of Count bytes; the error, or none.
TSysError CopyBlock(TFile& Source, TFile& Destination, char* Buffer, std::size_t Count) {
  std::size_t Done = 0;
  if (TSysError Error = Source.Read(Buffer, Count, Done); Error.Failed()) return Error;
  if (Done < Count) return OwnError(kShortRead, TErrorSide::Source);
  if (TSysError Error = Destination.Write(Buffer, Count, Done); Error.Failed()) return Error;
  if (Done < Count) return OwnError(kShortWrite, TErrorSide::Target);
  return TSysError();
}

// One write of Count bytes made in memory.
TSysError WriteBlock(TFile& Destination, const unsigned char* Bytes, std::size_t Count) {
  std::size_t Done = 0;
  if (TSysError Error = Destination.Write(Bytes, Count, Done); Error.Failed()) return Error;
  if (Done < Count) return OwnError(kShortWrite, TErrorSide::Target);
  return TSysError();
}

// True when Target names the source (through a link, a second drive letter): the open source's
// identity, or where it could not be opened, that of its path.
bool SameFile(const TFile& Source, const TFileFacts& Facts, const std::string& Origin,
              const std::string& Target) {
  TFileIdentity SourceId = Facts.Identity;
  TFileIdentity TargetId;
  const bool Known = Source.IsOpen() || !GetFileIdentity(Origin, SourceId).Failed();
  return Known && !GetFileIdentity(Target, TargetId).Failed() && SourceId == TargetId;
}

// What one copy is asked for, from the copier's settings.
struct TCopyRequest {
  const std::string& Origin;
  const std::string& Target;
  bool Warning;              // ask before replacing an existing destination
  bool Exclusive;            // create the destination only where its name is free
  std::int64_t ExpectedSize; // the size the caller counts on; -1 for none
  const std::atomic<bool>& Abort;
  const std::vector<unsigned char>* Produced; // the bytes to land in place of Origin's; null for none
};

// What one copy works with and leaves behind.
struct TCopyTools {
  bool& Created;                // set once the destination exists
  TFileFacts& Facts;            // the source's, as its open found them
  TPendingFlush* Behind;        // takes the destination's flush; nullptr: flushed here
  TWriteBackStarter* WriteBack; // starts write-back; nullptr: the destination starts its own
  char* Buffer;                 // kBlockSize bytes
};

// A source that could not be opened is missing, however the open put it (a missing folder on the
// way included), as the copier says; a folder is no file either. A folder on the way that may not be
// searched hides whether the file is there: that one stays unreadable.
bool SourceMissing(const std::string& Origin, const TSysError& OpenError) {
  return !FileExists(Origin) && (OpenError.Number != WinError::AccessDenied || DirectoryExists(Origin));
}

// The user's answer to replacing Target: only Yes replaces it.
bool ReplaceConfirmed(const std::string& Target) {
  int Answer = IDNO;
  try {
    Answer = WarningYesNo("Replace existing file " + Target + " ?");
  } catch (...) {
    Answer = IDNO;
  }
  return Answer == IDYES;
}

// Every block of the Length bytes, full ones then the remainder, from Source or, with Produced, from
// memory; write-back started as it goes.
TSysError CopyBlocks(TFile* Source, TFile& Destination, std::int64_t Length, const TCopyRequest& Request,
                     const TCopyTools& Tools) {
  TSysError Result;
  const std::int64_t FullBlocks = Length / static_cast<std::int64_t>(kBlockSize);
  const auto Remainder = static_cast<std::size_t>(Length % static_cast<std::int64_t>(kBlockSize));
  const std::int64_t Blocks = FullBlocks + (Remainder != 0 ? 1 : 0);
  for (std::int64_t Block = 0; Block < Blocks && !Result.Failed(); ++Block) {
    if (Request.Abort) return OwnError(WinError::Cancelled);
    const std::size_t Count = Block < FullBlocks ? kBlockSize : Remainder;
    Result = Request.Produced != nullptr
                 ? WriteBlock(Destination, Request.Produced->data() + Block * std::int64_t{kBlockSize}, Count)
                 : CopyBlock(*Source, Destination, Tools.Buffer, Count);
    if ((Block + 1) % kWriteBackEveryBlocks == 0) {
      if (Tools.WriteBack != nullptr)
        Tools.WriteBack->Start(Destination);
      else
        Destination.StartWriteBack();
    }
  }
  return Result;
}

// A source rewritten while it was read gives a copy of two versions: size and times tell (to the
// grain of the source's clock: FAT keeps 2 s, FUSE 1 s).
TSysError SourceUnchanged(TFile& Source, const TFileFacts& Facts) {
  TFileFacts After;
  if (TSysError Error = Source.Facts(After); Error.Failed()) return Error;
  if (!After.SameContentAs(Facts)) return OwnError(WinError::SourceChanged, TErrorSide::Source);
  return TSysError();
}

// The destination's creation; a missing folder reads as the path not found, as Windows gives it.
TFile CreateDestination(const TCopyRequest& Request, TSysError& Result) {
  TFile Destination = TFile::Create(Request.Target, Request.Exclusive, Result);
  if (Result.Number == WinError::FileNotFound) Result.Number = WinError::PathNotFound;
  return Destination;
}

// A copy counts only once its data is on the medium: flushed here, or by whoever takes it.
TSysError FinishDestination(TFile& Destination, TSysError Result, const TCopyTools& Tools) {
  if (!Result.Failed() && Tools.Behind != nullptr) {
    *Tools.Behind = TPendingFlush(std::move(Destination));
    return TSysError();
  }
  if (!Result.Failed()) Result = Destination.Flush();
  if (TSysError Closed = Destination.Close(); !Result.Failed()) Result = Closed;
  return Result;
}

// The bytes made in memory, landed as a copy's are: no source to open, to check or to change.
TSysError WriteProduced(const TCopyRequest& Request, const TCopyTools& Tools) {
  Tools.Facts = TFileFacts();
  Tools.Facts.Size = static_cast<std::int64_t>(Request.Produced->size());
  TSysError Result;
  TFile Destination = CreateDestination(Request, Result);
  if (Result.Failed()) return Result;
  Tools.Created = true;
  Result = CopyBlocks(nullptr, Destination, Tools.Facts.Size, Request, Tools);
  return FinishDestination(Destination, Result, Tools);
}

// Steps of one copy; no value when the user declined to replace the destination.
std::optional<TSysError> CopyOne(const TCopyRequest& Request, const TCopyTools& Tools) {
  if (Request.Produced != nullptr) return WriteProduced(Request, Tools);
  const std::string& Origin = Request.Origin;
  const std::string& Target = Request.Target;
  // The open source answers for its existence, size and identity; only when it cannot be opened is
  // the path asked again, to tell a missing source from an unreadable one.
  TSysError OpenError;
  TFile Source = TFile::OpenRead(Origin, OpenError, Tools.Facts);
  if (!Source.IsOpen() && SourceMissing(Origin, OpenError)) {
    OpenError.Number = WinError::FileNotFound;
    return OpenError;
  }

  // The same file under another name: truncating the destination would destroy the source. An
  // exclusive creation never opens an existing file, so there the check waits until the name is
  // found taken, and a free name costs nothing.
  if ((!Request.Exclusive || !Source.IsOpen()) && SameFile(Source, Tools.Facts, Origin, Target))
    return OwnError(WinError::SharingViolation, TErrorSide::Target);

  // With Exclusive the creation itself answers whether the name is taken, so there is nothing to ask.
  if (Request.Warning && !Request.Exclusive && FileExists(Target) && !ReplaceConfirmed(Target))
    return std::nullopt;
  if (!Source.IsOpen()) return OpenError;
  // Changed since the caller learnt its size: what it counts on would not be what lands.
  if (Request.ExpectedSize >= 0 && Tools.Facts.Size != Request.ExpectedSize)
    return OwnError(WinError::SourceChanged, TErrorSide::Source);

  // A file read in one call has nothing to read ahead.
  if (Tools.Facts.Size > static_cast<std::int64_t>(kBlockSize)) Source.AdviseSequential();

  TSysError Result;
  TFile Destination = CreateDestination(Request, Result);
  if (Result.Number == WinError::FileExists && SameFile(Source, Tools.Facts, Origin, Target))
    return OwnError(WinError::SharingViolation, TErrorSide::Target);
  if (Result.Failed()) return Result;
  Tools.Created = true;

  Result = CopyBlocks(&Source, Destination, Tools.Facts.Size, Request, Tools);
  if (!Result.Failed()) Result = SourceUnchanged(Source, Tools.Facts);
  // A source read to its end has nothing left to fail on its close.
  (void)Source.Close();
  return FinishDestination(Destination, Result, Tools);
}

} // namespace

TPendingFlush& TPendingFlush::operator=(TPendingFlush&& Other) noexcept {
  if (this != &Other) {
    // Its outcome unseen, as at its end: the one replaced was never taken.
    (void)Complete();
    FDestination = std::move(Other.FDestination);
  }
  return *this;
}

TSysError TPendingFlush::Complete() {
  if (!Pending()) return {};
  TSysError Result = FDestination.Flush();
  TSysError Closed = FDestination.Close();
  return Result.Failed() ? Result : Closed;
}

TcopyFile::TcopyFile(TComponent* Owner) : TComponent(Owner) {}

void TcopyFile::PerformCopy() {
  // An Abort meant for an earlier copy must not stop this one.
  FAbort = false;
  FDestinationCreated = false;
  FSourceFacts = TFileFacts();
  try {
    // One not taken is completed here, its outcome unseen.
    (void)FPending.Complete();
    // Every byte of the block is read into before it is written out, so it is never cleared.
    static_assert(sizeof(TBlock::Bytes) == kBlockSize);
    if (!FBuffer) FBuffer = std::make_unique_for_overwrite<TBlock>();
    const TCopyRequest Request{FForigin,      FFdestination, FWarning,       FExclusive,
                               FExpectedSize, FAbort,        FProduced.get()};
    const TCopyTools Tools{FDestinationCreated, FSourceFacts, FFlushBehind ? &FPending : nullptr, FWriteBack,
                           FBuffer->Bytes};
    if (std::optional<TSysError> Result = CopyOne(Request, Tools)) FCopyError = *Result;
  } catch (const std::bad_alloc&) {
    FCopyError = OwnError(WinError::NotEnoughMemory);
  } catch (...) {
    // The copier reports, it never raises.
    FCopyError = OwnError(WinError::IoDevice);
  }
}

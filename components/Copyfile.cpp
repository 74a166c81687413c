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
  if (Source.Read(Buffer, Count, Done) != WinError::Success) return Source.LastFailure();
  if (Done < Count) return OwnError(kShortRead, TErrorSide::Source);
  if (Destination.Write(Buffer, Count, Done) != WinError::Success) return Destination.LastFailure();
  if (Done < Count) return OwnError(kShortWrite, TErrorSide::Target);
  return TSysError();
}

// True when Target names the source (through a link, a second drive letter): the open source's
// identity, or where it could not be opened, that of its path.
bool SameFile(const TFile& Source, const TFileFacts& Facts, const std::string& Origin,
              const std::string& Target) {
  TFileIdentity SourceId = Facts.Identity;
  TFileIdentity TargetId;
  const TOSError Known = Source.IsOpen() ? WinError::Success : GetFileIdentity(Origin, SourceId);
  return Known == WinError::Success && GetFileIdentity(Target, TargetId) == WinError::Success &&
         SourceId == TargetId;
}

// Steps of one copy; no value when the user declined to replace the destination.
std::optional<TSysError> CopyOne(const std::string& Origin, const std::string& Target, bool Warning,
                                 bool Exclusive, std::int64_t ExpectedSize, const std::atomic<bool>& Abort,
                                 bool& Created, TFileFacts& Facts, TPendingFlush* Behind,
                                 TWriteBackStarter* WriteBack, char* Buffer) {
  // The open source answers for its existence, size and identity; only when it cannot be opened is
  // the path asked again, to tell a missing source from an unreadable one.
  TSysError OpenError;
  TFile Source = TFile::OpenRead(Origin, OpenError, Facts);
  if (!Source.IsOpen() && !FileExists(Origin) &&
      (OpenError.Number != WinError::AccessDenied || DirectoryExists(Origin))) {
    // Missing however the open put it (a missing folder on the way included), as the copier says; a
    // folder is no file either. A folder on the way that may not be searched hides whether the file
    // is there: that one stays unreadable.
    OpenError.Number = WinError::FileNotFound;
    return OpenError;
  }

  // The same file under another name: truncating the destination would destroy the source. An
  // exclusive creation never opens an existing file, so there the check waits until the name is
  // found taken, and a free name costs nothing.
  if ((!Exclusive || !Source.IsOpen()) && SameFile(Source, Facts, Origin, Target))
    return OwnError(WinError::SharingViolation, TErrorSide::Target);

  // With Exclusive the creation itself answers whether the name is taken, so there is nothing to ask.
  if (Warning && !Exclusive && FileExists(Target)) {
    int Answer = IDNO;
    try {
      Answer = WarningYesNo("Replace existing file " + Target + " ?");
    } catch (...) {
      Answer = IDNO;
    }
    if (Answer != IDYES) return std::nullopt;
  }
  if (!Source.IsOpen()) return OpenError;
  // Changed since the caller learnt its size: what it counts on would not be what lands.
  if (ExpectedSize >= 0 && Facts.Size != ExpectedSize)
    return OwnError(WinError::SourceChanged, TErrorSide::Source);

  const std::int64_t Length = Facts.Size;
  TSysError Result;
  // A file read in one call has nothing to read ahead.
  if (Length > static_cast<std::int64_t>(kBlockSize)) Source.AdviseSequential();

  TFile Destination = TFile::Create(Target, Exclusive, Result);
  if (Result.Number == WinError::FileExists && SameFile(Source, Facts, Origin, Target))
    return OwnError(WinError::SharingViolation, TErrorSide::Target);
  // Creating a name can only miss its folder: report that as the path not found, as Windows does.
  if (Result.Number == WinError::FileNotFound) Result.Number = WinError::PathNotFound;
  if (Result.Failed()) return Result;
  Created = true;

  const std::int64_t FullBlocks = Length / static_cast<std::int64_t>(kBlockSize);
  const auto Remainder = static_cast<std::size_t>(Length % static_cast<std::int64_t>(kBlockSize));
  const std::int64_t Blocks = FullBlocks + (Remainder != 0 ? 1 : 0);
  for (std::int64_t Block = 0; Block < Blocks && !Result.Failed(); ++Block) {
    if (Abort) {
      Result = OwnError(WinError::Cancelled);
      break;
    }
    Result = CopyBlock(Source, Destination, Buffer, Block < FullBlocks ? kBlockSize : Remainder);
    if ((Block + 1) % kWriteBackEveryBlocks == 0) {
      if (WriteBack != nullptr)
        WriteBack->Start(Destination);
      else
        Destination.StartWriteBack();
    }
  }
  // A source rewritten while it was read gives a copy of two versions: size and times tell (to the
  // grain of the source's clock: FAT keeps 2 s, FUSE 1 s).
  if (!Result.Failed()) {
    TFileFacts After;
    if (Source.Facts(After) != WinError::Success)
      Result = Source.LastFailure();
    else if (!After.SameContentAs(Facts))
      Result = OwnError(WinError::SourceChanged, TErrorSide::Source);
  }
  // A copy counts only once its data is on the medium: flushed here, or by whoever takes it.
  if (!Result.Failed() && Behind != nullptr) {
    *Behind = TPendingFlush(std::move(Destination));
    return TSysError();
  }
  if (!Result.Failed() && Destination.Flush() != WinError::Success) Result = Destination.LastFailure();

  Source.Close();
  if (Destination.Close() != WinError::Success && !Result.Failed()) Result = Destination.LastFailure();
  return Result;
}

} // namespace

TPendingFlush& TPendingFlush::operator=(TPendingFlush&& Other) noexcept {
  if (this != &Other) {
    Complete();
    FDestination = std::move(Other.FDestination);
  }
  return *this;
}

TOSError TPendingFlush::Complete() {
  if (!Pending()) return WinError::Success;
  const TOSError Result = FDestination.Flush();
  const TOSError CloseError = FDestination.Close();
  return Result != WinError::Success ? Result : CloseError;
}

TcopyFile::TcopyFile(TComponent* Owner) : TComponent(Owner) {}

void TcopyFile::PerformCopy() {
  // An Abort meant for an earlier copy must not stop this one.
  FAbort = false;
  FDestinationCreated = false;
  FSourceFacts = TFileFacts();
  try {
    FPending.Complete();
    // Every byte of the block is read into before it is written out, so it is never cleared.
    static_assert(sizeof(TBlock::Bytes) == kBlockSize);
    if (!FBuffer) FBuffer = std::make_unique_for_overwrite<TBlock>();
    if (std::optional<TSysError> Result =
            CopyOne(FForigin, FFdestination, FWarning, FExclusive, FExpectedSize, FAbort, FDestinationCreated,
                    FSourceFacts, FFlushBehind ? &FPending : nullptr, FWriteBack, FBuffer->Bytes))
      FCopyError = *Result;
  } catch (const std::bad_alloc&) {
    FCopyError = OwnError(WinError::NotEnoughMemory);
  } catch (...) {
    // The copier reports, it never raises.
    FCopyError = OwnError(WinError::IoDevice);
  }
}

// Windows error numbers as this program reports them, a short English text for each, and what gave
// each one: the errno, the call and the side it concerns.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Types.h"

namespace WinError {
constexpr TOSError Success = 0;
constexpr TOSError FileNotFound = 2;
constexpr TOSError PathNotFound = 3;
constexpr TOSError TooManyOpenFiles = 4;
constexpr TOSError AccessDenied = 5;
constexpr TOSError NotEnoughMemory = 8;
constexpr TOSError WriteProtect = 19;
constexpr TOSError NotReady = 21;
constexpr TOSError SharingViolation = 32;
constexpr TOSError FileExists = 80;
constexpr TOSError InvalidParameter = 87;
constexpr TOSError SourceChanged = 100; // the copier's short read: the source shrank under it
constexpr TOSError DiskFull = 112;
constexpr TOSError NameRefused = 123;
constexpr TOSError FilenameTooLong = 206;
constexpr TOSError FileTooLarge = 223;
constexpr TOSError IoDevice = 1117;
constexpr TOSError DeviceNotConnected = 1167;
constexpr TOSError Cancelled = 1223;
constexpr TOSError FileCorrupt = 1392; // ours too: a source that cannot be decoded
} // namespace WinError

// The system call that failed, for reports; None where no call failed and a check of the platform's
// own gave the number (a source that is no regular file, a write that stored nothing).
enum class TSysCall : std::uint8_t {
  None,
  Open,
  Openat,
  Read,
  Write,
  Fstat,
  Stat,
  Fsync,
  Syncfs,
  Close,
  Rename,
  Renameat2,
  Unlink,
  Unlinkat,
  Mkdir,
  Readdir,
  Rmdir,
  Openat2,
  Execv
};
// The end of a run an error concerns: the file read from, the file or folder written to, the
// settings file and its folder.
enum class TErrorSide : std::uint8_t { None, Source, Target, Settings };

// A Windows error number with what gave it: what the platform's calls return, one value the caller
// must look at. Number is what messages and results carry; the rest tells a report which call failed,
// with which errno, on which side.
struct [[nodiscard]] TSysError {
  TOSError Number = WinError::Success;
  int Errno = 0; // 0 when no call failed
  TSysCall Call = TSysCall::None;
  TErrorSide Side = TErrorSide::None;

  bool Failed() const { return Number != WinError::Success; }
  // Compared with a number alone: `DeleteFile(Path) == WinError::FileNotFound`.
  friend bool operator==(const TSysError& Error, TOSError Value) { return Error.Number == Value; }
  // "ENOSPC"; "" when no errno, "E123" for one without a name.
  std::string ErrnoName() const;
  // "write", "renameat2"; "" for None.
  const char* CallName() const;
  // "source", "target", "settings"; "" for None.
  const char* SideName() const;
};

// A number that no call gave: the platform's or a component's own finding.
inline TSysError OwnError(TOSError Number, TErrorSide Side = TErrorSide::None) {
  return {Number, 0, TSysCall::None, Side};
}

// errno -> Windows error number, without context. Errors.cpp is the only place that reads what an
// errno means: this table, and every reading that depends on the call and its context
// (platform/ErrorsInternal.h). Elsewhere the platform only retries a call that a signal interrupted
// (EINTR), keeps errno across a signal handler, and takes the answers of a call that are no failure:
// a lock held elsewhere (EWOULDBLOCK), a connect under way (EINPROGRESS), a buffer too small (ERANGE).
TOSError WinErrorFromErrno(int Errno);

// "The system cannot find the file specified." and so on; unknown numbers get a generic text.
std::string SysErrorMessage(TOSError Code);

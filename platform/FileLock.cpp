// Lock files taken with flock, waited for in short steps.
#include "platform/FileLock.h"

#include <cerrno>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include "platform/Drives.h"
#include "platform/ErrorsInternal.h"
#include "platform/PosixInternal.h"

TLockState TFileLock::Take(const std::string& WindowsPath, int WaitMs, TSysError& Error) {
  Error = TSysError();
  FHandle.Reset();
  const std::string Host = ToHostPathToCreate(WindowsPath);
  if (Host.empty()) {
    Error = OwnError(WinError::PathNotFound, TErrorSide::Target);
    return TLockState::Failed;
  }
  TUniqueFd Handle(RetryOnEintr(
      [&] { return ::open(Host.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600); }));
  if (!Handle.IsOpen()) {
    Error = CreateFailedAt(TSysCall::Open, TErrorSide::Target, Host, false);
    return TLockState::Failed;
  }
  // Short steps: a holder keeps the lock for one read or one write of its file, a few milliseconds.
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WaitMs);
  while (RetryOnEintr([&] { return ::flock(Handle.Get(), LOCK_EX | LOCK_NB); }) != 0) {
    if (errno != EWOULDBLOCK) {
      Error = CallFailed(TSysCall::Open, TErrorSide::Target);
      return TLockState::Failed;
    }
    if (std::chrono::steady_clock::now() >= Deadline) return TLockState::Busy;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  FHandle = std::move(Handle);
  return TLockState::Taken;
}

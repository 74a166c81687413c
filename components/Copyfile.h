// TcopyFile: copies one file through a 64,000-byte buffer and reports an error number.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/Platform.h"

class TcopyFile : public TComponent {
public:
  explicit TcopyFile(TComponent* Owner = nullptr);

  const std::string& Forigin() const { return FForigin; }
  void SetForigin(const std::string& Value) { FForigin = Value; }
  const std::string& Fdestination() const { return FFdestination; }
  void SetFdestination(const std::string& Value) { FFdestination = Value; }
  bool Warning() const { return FWarning; }
  void SetWarning(bool Value) { FWarning = Value; }
  // 0 for success; 2 missing source; 32 a copy onto itself; 100 short read; 101 short write;
  // 1223 aborted; otherwise the system's error number.
  std::int32_t CopyResult() const { return FCopyResult; }
  // Ours: with Exclusive on, the destination is created only where the name is free; a taken name
  // gives CopyResult 80 and touches nothing (no question is asked).
  bool Exclusive() const { return FExclusive; }
  void SetExclusive(bool Value) { FExclusive = Value; }
  // True when the last PerformCopy created (or replaced) the destination, so a caller can remove a
  // partial file that this copy made and nothing else.
  bool DestinationCreated() const { return FDestinationCreated; }

  void PerformCopy();
  // Any thread: a running PerformCopy stops at its next block with CopyResult 1223.
  void Abort() { FAbort = true; }

private:
  std::string FFdestination;
  std::string FForigin;
  bool FWarning = false;
  std::int32_t FCopyResult = 0;
  bool FExclusive = false;
  bool FDestinationCreated = false;
  std::atomic<bool> FAbort{false};
};

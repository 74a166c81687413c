// A file descriptor with one owner: closed when the owner goes, moved but never copied.
#pragma once

#include <utility>

class TUniqueFd {
public:
  TUniqueFd() = default;
  explicit TUniqueFd(int Fd) noexcept : FFd(Fd) {}
  ~TUniqueFd() { Reset(); }
  TUniqueFd(TUniqueFd&& Other) noexcept : FFd(Other.Release()) {}
  TUniqueFd& operator=(TUniqueFd&& Other) noexcept {
    if (this != &Other) Reset(Other.Release());
    return *this;
  }
  TUniqueFd(const TUniqueFd&) = delete;
  TUniqueFd& operator=(const TUniqueFd&) = delete;

  int Get() const { return FFd; }
  bool IsOpen() const { return FFd >= 0; }
  // Hands the descriptor on; this owner holds none afterwards.
  int Release() noexcept { return std::exchange(FFd, -1); }
  // Closes the descriptor held, if any, and holds Fd instead. The close is never retried: on Linux
  // the descriptor is gone even when close reports an interruption, and a retry could close another
  // thread's new one. False when close reported any other error (errno tells which).
  bool Reset(int Fd = -1) noexcept;

private:
  int FFd = -1;
};

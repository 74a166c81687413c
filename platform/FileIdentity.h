// Device and inode: "the same file or folder" through any path, as the host tells it.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>

struct TFileIdentity {
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;
  friend bool operator==(const TFileIdentity&, const TFileIdentity&) = default;
  friend auto operator<=>(const TFileIdentity&, const TFileIdentity&) = default;
};

template <> struct std::hash<TFileIdentity> {
  std::size_t operator()(const TFileIdentity& Id) const noexcept {
    return std::hash<std::uint64_t>()(Id.Inode * 0x9E3779B97F4A7C15ull ^ Id.Device);
  }
};

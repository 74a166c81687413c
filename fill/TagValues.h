// What a file's tags say, as one small value: each field may be absent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

struct TTags {
  std::optional<std::string> Artist;
  std::optional<std::string> AlbumArtist;
  std::optional<std::string> Album;
  std::optional<std::string> Title;
  std::optional<std::string> Genre;
  std::optional<int> Track;
  std::optional<int> Disc;
  std::optional<int> Year;
  std::optional<std::int64_t> DurationMs;
  friend bool operator==(const TTags&, const TTags&) = default;
};

// The outcome of reading one file: its tags, or why they could not be read.
struct TTagRead {
  bool Read = false;
  TTags Tags;
  std::string Reason; // set when Read is false
  // The failure may pass while the file stays as it is (it could not be opened): it is not cached.
  bool Transient = false;
  friend bool operator==(const TTagRead&, const TTagRead&) = default;
};

// A file open for the tag module: the caller opens it through the platform layer and the module reads
// it only through ReadAt, so that TagLib opens no file itself.
struct TTagSource {
  const char* Name; // the file's path: TagLib tells the type by its extension
  std::int64_t Length;
  void* Context;
  // Reads up to Count bytes at Offset into Buffer: the bytes read (fewer at the end), -1 on a failure.
  std::int64_t (*ReadAt)(void* Context, std::int64_t Offset, void* Buffer, std::size_t Count);
};

// The entry the tag module exports, by this name, and the version of the interface it was built
// with: the module is loaded only by the build that made it, and refused at another version.
inline constexpr const char* kTagModuleReadSymbol = "TrovamelReadTags";
inline constexpr const char* kTagModuleVersionSymbol = "TrovamelTagModuleVersion";
inline constexpr int kTagModuleVersion = 2;
using TTagModuleRead = void (*)(const TTagSource* Source, TTagRead* Out);
using TTagModuleVersion = int (*)();

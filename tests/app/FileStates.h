// What the window tests compare files by: their size and a hash of their bytes, over whole trees.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>

#include "tests/support/FileContents.h"

namespace apptest {

// FNV-1a over the bytes: enough to tell a changed file from an unchanged one.
inline std::uint64_t Hash64(const std::string& Bytes) {
  std::uint64_t H = 14695981039346656037ull;
  for (unsigned char C : Bytes)
    H = (H ^ C) * 1099511628211ull;
  return H;
}

struct TFileState {
  std::uintmax_t Size = 0;
  std::uint64_t Hash = 0;
  bool operator==(const TFileState&) const = default;
};

// Every regular file below Root (links not followed), by relative path. Files above HashLimit bytes
// (sparse or huge ones) are compared by size only, so a huge collection stays quick to check.
inline std::map<std::string, TFileState> Snapshot(const std::filesystem::path& Root,
                                                  std::uintmax_t HashLimit = UINTMAX_MAX) {
  namespace fs = std::filesystem;
  std::map<std::string, TFileState> States;
  std::error_code Ec;
  for (auto It = fs::recursive_directory_iterator(Root, fs::directory_options::skip_permission_denied, Ec);
       It != fs::recursive_directory_iterator(); It.increment(Ec)) {
    if (!It->is_regular_file(Ec) || It->is_symlink(Ec)) continue;
    TFileState S;
    S.Size = It->file_size(Ec);
    if (S.Size <= HashLimit) S.Hash = Hash64(ReadFile(It->path()));
    States[fs::relative(It->path(), Root).string()] = S;
  }
  return States;
}

} // namespace apptest

// Listing a folder by wildcard mask, with Windows attribute bits, 64-bit sizes and file times.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Windows attribute bits.
constexpr std::uint32_t faReadOnly = 0x01;
constexpr std::uint32_t faHidden = 0x02;
constexpr std::uint32_t faSysFile = 0x04;
constexpr std::uint32_t faVolumeID = 0x08;
constexpr std::uint32_t faDirectory = 0x10;
constexpr std::uint32_t faArchive = 0x20;
constexpr std::uint32_t faAnyFile = 0x3F;

// One directory entry. Times are 100-ns ticks since 1601-01-01 UTC.
struct TSearchRec {
  std::string Name;
  std::int64_t Size = 0;
  std::uint32_t Attr = 0;
  std::uint64_t CreationTime = 0;
  std::uint64_t LastAccessTime = 0;
  std::uint64_t LastWriteTime = 0;
};

// The listing's mask rule on one name: a-z match either case, "*" any run, "?" one character;
// "*.*" matches every name, a mask ending in ".*" also matches names without a dot ("mp3.*" matches
// "mp3"), a mask ending in "." matches names without a dot.
bool MatchesListingMask(const std::string& Name, const std::string& Mask);

// Lists Pattern ("C:\Music\*.mp3": only the last part is a mask). Entries come sorted by name ignoring
// the case of a-z, ties by bytes. An entry carrying hidden, system, directory or volume bits that
// Attr does not ask for is left out. Folders have 0x10; files 0x20, plus 0x01 without the owner's
// write bit and 0x02 for names beginning with ".". Links are followed; broken links, devices, pipes
// and sockets are left out, and so are names holding "\". A missing or unreadable folder lists
// nothing. Returns false when the folder could not be listed.
bool ListFolder(const std::string& Pattern, std::uint32_t Attr, std::vector<TSearchRec>& Entries);

// Identity of a folder as the host sees it (device and inode), to notice a folder already being walked.
struct TFolderId {
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;
  bool operator==(const TFolderId&) const = default;
};
// False when the folder cannot be reached.
bool GetFolderId(const std::string& WindowsFolder, TFolderId& Id);

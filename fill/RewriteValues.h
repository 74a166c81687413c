// What the rewrite module is asked and what it gives back: a file's bytes in memory, and the same file
// with its ID3v2 tag rendered as ID3v2.3 or its large covers shrunk, every other byte as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// What a landing asks of each file it rewrites.
struct TRewriteAsk {
  bool Id3v23 = false; // an MP3's ID3v2 tag lands as ID3v2.3
  int CoverMax = 0;    // covers larger than CoverMax x CoverMax land shrunk to fit; 0 for none
};

// A file in memory, named by its path (an MP3 is told by its extension, a FLAC by its bytes).
struct TRewriteSource {
  const char* Name;
  const std::uint8_t* Data;
  std::size_t Length;
};

struct TRewritten {
  bool Changed = false;            // Bytes holds the file to land; otherwise it lands as it is
  std::vector<std::uint8_t> Bytes; // when Changed
  bool TagRendered = false;        // its ID3v2 tag was rendered anew
  int CoversScaled = 0;
  // The covers that could not be read keep their bytes; the first one's reason.
  int CoversKept = 0;
  std::string CoverReason;
  // Set when the file could not be parsed as what it is: nothing changed.
  std::string Reason;
};

// The entry the rewrite module exports, and the version of the interface, as for the tag module.
inline constexpr const char* kRewriteModuleRunSymbol = "TrovamelRewrite";
inline constexpr const char* kRewriteModuleVersionSymbol = "TrovamelRewriteModuleVersion";
inline constexpr int kRewriteModuleVersion = 1;
using TRewriteModuleRun = void (*)(const TRewriteSource* Source, const TRewriteAsk* Ask, TRewritten* Out);
using TRewriteModuleVersion = int (*)();

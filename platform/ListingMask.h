// The listing's rules on names alone: which names a wildcard mask takes, and the order entries come
// in. Pure functions of the text, with no file system behind them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The listing's mask rule on one name: a-z match either case, "*" any run, "?" one character;
// "*.*" matches every name, a mask ending in ".*" also matches names without a dot ("mp3.*" matches
// "mp3"), a mask ending in "." matches names without a dot.
bool MatchesListingMask(const std::string& Name, const std::string& Mask);

// The same rule with the mask prepared once, for testing many names.
class TListingMask {
public:
  explicit TListingMask(std::string Mask = "*.*");
  bool Matches(std::string_view Name) const;

private:
  std::string FMask;
  std::size_t FDotlessLength = 0; // FMask's first FDotlessLength bytes are the form for dotless names
  bool FAll = false;
  bool FHasDotless = false;
  bool FSuffix = false; // "*" then plain text ("*.mp3"): a name matches when it ends with that text
};

// The order of a listing: names compared with a-z upper-cased (so "_" sorts after letters, as
// Windows file systems return them), ties by bytes, so that names differing only in case keep a
// fixed order.
bool ListingNameBefore(std::string_view A, std::string_view B);

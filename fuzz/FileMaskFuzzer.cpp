// Fuzzes the exclusion mask matcher: the input is a file name, a zero byte, then a mask.
#include <cstddef>
#include <cstdint>
#include <string>

#include "components/FindFile.h"
#include "fuzz/FuzzCheck.h"

namespace {} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  const std::string Input(reinterpret_cast<const char*>(Data), Size);
  const std::size_t Cut = Input.find('\0');
  const std::string FileName = Input.substr(0, Cut);
  const std::string Mask = Cut == std::string::npos ? std::string() : Input.substr(Cut + 1);

  const bool Matches = FileMatchesMask(FileName, Mask);
  if (Mask.empty()) FUZZ_CHECK(Matches);
  // Only the case of a to z is ignored, on either side.
  FUZZ_CHECK(FileMatchesMask(SwapCase(FileName), Mask) == Matches);
  FUZZ_CHECK(FileMatchesMask(FileName, SwapCase(Mask)) == Matches);

  // A name is its own mask, whatever wildcards it holds; a full path with a drive is its own mask too.
  const std::size_t NameStart = FileName.find_last_of("\\:");
  const std::size_t FolderLength = NameStart == std::string::npos ? 0 : NameStart + 1;
  FUZZ_CHECK(FileMatchesMask(FileName, FileName.substr(FolderLength)));
  if (FolderLength > 0 && FileName.size() >= 2 && FileName[1] == ':')
    FUZZ_CHECK(FileMatchesMask(FileName, FileName));
  // A lone "\" excludes every entry the walk can build ("C:\" and more, then the name).
  if (FolderLength >= 3 && FileName[FolderLength - 1] == '\\') FUZZ_CHECK(FileMatchesMask(FileName, "\\"));
  return 0;
}

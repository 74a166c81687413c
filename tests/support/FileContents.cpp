#include "tests/support/FileContents.h"

#include <fstream>
#include <system_error>

bool WriteFile(const std::filesystem::path& Path, const std::string& Bytes) {
  std::error_code Ignored;
  // A parent that cannot be made shows as the open failing.
  if (Path.has_parent_path()) std::filesystem::create_directories(Path.parent_path(), Ignored);
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  Out.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
  Out.close();
  return !Out.fail();
}

std::string ReadFile(const std::filesystem::path& Path) {
  std::ifstream In(Path, std::ios::binary);
  std::string Bytes;
  // Read by blocks: the stream's character iterators are too slow for the big sources.
  char Block[1 << 16];
  while (In.read(Block, sizeof Block) || In.gcount() > 0)
    Bytes.append(Block, static_cast<std::size_t>(In.gcount()));
  return Bytes;
}

// Fuzzes the Windows-to-host path translation and ExpandFileName, with F: mapped to a scratch tree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include "fuzz/FuzzCheck.h"
#include "platform/Drives.h"

namespace {

namespace fs = std::filesystem;

// A few folders and files in mixed case, two names differing only in case, so the case-insensitive
// lookup has choices to make. Made once, removed when the fuzzer exits normally.
struct TScratchTree {
  std::string Root;
  std::uint64_t Device = 0;

  TScratchTree() {
    std::string Template = (fs::temp_directory_path() / "trovamel-fuzz-XXXXXX").string();
    if (mkdtemp(Template.data()) == nullptr) std::abort();
    Root = Template;
    for (const char* Folder : {"Music/Rock", "Music/rock", "Music/Jazz Club", "Docs/Sub.Folder", "DOCS2"})
      fs::create_directories(fs::path(Root) / Folder);
    for (const char* File : {"Music/Rock/Song.MP3", "Music/rock/b.txt", "Docs/ReadMe.TXT",
                             "Docs/Sub.Folder/x", "mixed.Case", "Music/Jazz Club/Take Five.flac"})
      std::ofstream(fs::path(Root) / File) << "x";
    MapDrive('F', Root);
    Device = DeviceOfPath("F:\\");
    if (Device == 0) std::abort();
  }
  ~TScratchTree() {
    std::error_code Ignored;
    fs::remove_all(Root, Ignored);
  }
};

const TScratchTree& Tree() {
  static const TScratchTree Scratch;
  return Scratch;
}

bool IsDriveLetter(char C) {
  return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z');
}

// The host path the system calls would see (they stop at a zero byte) stays at or below Root, with no
// "." or ".." step and no empty step except a final "/".
void CheckInside(const std::string& Root, const std::string& Host) {
  const std::string Seen(Host.c_str());
  FUZZ_CHECK(Seen.compare(0, Root.size(), Root) == 0);
  std::string_view Rest = std::string_view(Seen).substr(Root.size());
  if (Rest.empty()) return;
  FUZZ_CHECK(Rest.front() == '/');
  Rest.remove_prefix(1);
  while (!Rest.empty()) {
    const std::size_t Slash = Rest.find('/');
    const std::string_view Step = Rest.substr(0, Slash);
    FUZZ_CHECK(!Step.empty() && Step != "." && Step != "..");
    FUZZ_CHECK(Step.find('\\') == std::string_view::npos);
    Rest = Slash == std::string_view::npos ? std::string_view() : Rest.substr(Slash + 1);
  }
}

void CheckOnF(const std::string& Path) {
  const TScratchTree& Scratch = Tree();
  const std::string Host = ToHostPath(Path);
  // No host path can hold a zero byte: the system would read a shorter one.
  if (Path.find('\0') != std::string::npos) {
    FUZZ_CHECK(Host.empty());
    return;
  }
  FUZZ_CHECK(!Host.empty());
  CheckInside(Scratch.Root, Host);
  // The host path is already exact, so its Windows form leads back to it.
  const std::string Windows = ToWindowsPath(Host);
  FUZZ_CHECK(Windows.starts_with("F:\\"));
  FUZZ_CHECK(ToHostPath(Windows) == Host);
  // Whatever does not exist yet would be created on the tree's own file system.
  FUZZ_CHECK(DeviceOfPath(Path) == Scratch.Device);
}

void CheckExpanded(const std::string& Path) {
  const std::string Full = ExpandFileName(Path);
  if (Full.empty()) return;
  const bool DriveRoot = Full.size() >= 3 && IsDriveLetter(Full[0]) && Full[1] == ':' && Full[2] == '\\';
  // A host path holding a "\\" has no Windows form and stays a host path.
  const bool HostWithBackslash = Full.starts_with("/") && Full.find('\\') != std::string::npos;
  FUZZ_CHECK(DriveRoot || Full.starts_with("\\\\") || HostWithBackslash);
  // A full path is its own full path.
  FUZZ_CHECK(ExpandFileName(Full) == Full);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Tree();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  const std::string Input(reinterpret_cast<const char*>(Data), Size);
  // As given, on whatever drive it names; unmapped ones give "".
  const std::string Host = ToHostPath(Input);
  // A drive letter's path; "/:x" and the like are host paths, which stand for themselves.
  if (Input.size() >= 2 && Input[1] == ':' && IsDriveLetter(Input[0])) {
    const char Letter = Input[0];
    if (Letter == 'F' || Letter == 'f')
      CheckOnF(Input);
    else if (Letter == 'Z' || Letter == 'z')
      FUZZ_CHECK(Host.starts_with("/") || Input.find('\0') != std::string::npos);
    else
      FUZZ_CHECK(Host.empty()); // no other letter is mapped
  }
  // And always on F:, against its root, so that every input walks the tree.
  CheckOnF("F:" + Input);
  CheckOnF("F:\\" + Input);
  CheckExpanded(Input);
  return 0;
}

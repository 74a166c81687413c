/*
 * Gives tests real folders and takes them away again, each tied to the life of an object. A tree
 * fills its own temporary folder first and maps the drive last, once everything is in place. Its
 * end goes the other way: the drive map is reset, then the folder is opened up and removed, with
 * errors ignored because a destructor must not throw.
 */
#include "tests/support/TempFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <system_error>

#include "platform/Drives.h"
#include "tests/support/FileContents.h"

namespace fs = std::filesystem;

namespace {

// $TMPDIR where it names a folder by its full path, as a build's environment may choose; else /tmp.
std::string TempRoot() {
  const char* Chosen = std::getenv("TMPDIR");
  // A relative value would change its meaning with the current folder, so it counts as none.
  return Chosen != nullptr && Chosen[0] == '/' ? std::string(Chosen) : std::string("/tmp");
}

} // namespace

TTempDir::TTempDir(const std::string& Prefix) {
  // mkdtemp overwrites the six X in this string, which then holds the real path.
  std::string Template = TempRoot() + "/" + Prefix + "-XXXXXX";
  if (::mkdtemp(Template.data()) == nullptr)
    throw std::system_error(errno, std::generic_category(), "mkdtemp " + Template);
  FPath = Template;
}

TTempDir::~TTempDir() {
  std::error_code Ignored;
  // Folders a test made unwritable would keep their files; each is opened up before it is entered.
  for (auto It = fs::recursive_directory_iterator(FPath, Ignored); It != fs::recursive_directory_iterator();
       It.increment(Ignored))
    if (It->is_directory(Ignored) && !It->is_symlink(Ignored))
      fs::permissions(It->path(), fs::perms::owner_all, fs::perm_options::add, Ignored);
  // The iterator does not yield its starting folder, so that one is handled here.
  fs::permissions(FPath, fs::perms::owner_all, fs::perm_options::add, Ignored);
  fs::remove_all(FPath, Ignored);
}

std::string Win(std::string Relative) {
  for (char& C : Relative)
    if (C == '/') C = '\\';
  return std::string(1, TreeDrive) + ":\\" + Relative;
}

TTree::TTree(const std::vector<std::string>& Folders,
             const std::vector<std::pair<std::string, std::string>>& Files)
    : FRoot(FDir.Path()) {
  for (const std::string& F : Folders)
    fs::create_directories(FRoot / F);
  for (const auto& [Path, Content] : Files)
    Write(Path, Content);
  MapDrive(TreeDrive, FRoot.string());
}

TTree::~TTree() {
  ResetDriveMap();
}

fs::path TTree::Host(const std::string& Relative) const {
  // Joining an empty path would add a trailing slash to the root.
  return Relative.empty() ? FRoot : FRoot / Relative;
}

void TTree::Write(const std::string& Relative, const std::string& Content) const {
  WriteFile(Host(Relative), Content);
}

void TTree::Link(const std::string& Relative, const std::string& TargetRelative) const {
  // The target is stored as a full host path, so the link holds wherever it lies.
  fs::create_directory_symlink(Host(TargetRelative), Host(Relative));
}

void TTree::SetTimes(const std::string& Relative, std::int64_t Access, std::int64_t Write) const {
  const timespec Times[2] = {{static_cast<time_t>(Access), 0}, {static_cast<time_t>(Write), 0}};
  if (::utimensat(AT_FDCWD, Host(Relative).c_str(), Times, 0) != 0) throw std::runtime_error("utimensat");
}

// The old folder is saved before the change; if the change throws, no destructor runs and none is
// needed.
TCurrentFolder::TCurrentFolder(const fs::path& Folder) : FSaved(fs::current_path()) {
  fs::current_path(Folder);
}

TCurrentFolder::~TCurrentFolder() {
  std::error_code Ignored;
  fs::current_path(FSaved, Ignored);
}

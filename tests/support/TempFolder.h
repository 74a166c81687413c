// Temporary folders for tests on real files: a bare one, a tree built from plain lists and mapped as
// a drive, and the process's current folder set for a scope.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

// A folder made with mkdtemp under $TMPDIR or /tmp ("/tmp/<Prefix>-XXXXXX"), removed with all in it at
// the end, also below folders a test made unwritable or unreadable. Throws when none can be made.
class TTempDir {
public:
  explicit TTempDir(const std::string& Prefix = "trovamel-test");
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;

  const std::string& Path() const { return FPath; }
  // Host path of a name inside the folder.
  std::string operator/(const std::string& Name) const { return FPath + "/" + Name; }

private:
  std::string FPath;
};

// The drive a TTree maps while it lives.
constexpr char TreeDrive = 'T';

// "a/b" -> "T:\a\b"; "" -> "T:\".
std::string Win(std::string Relative);

// A tree under a fresh temporary folder, which drive T: names while the tree lives. Folders are given
// as relative paths; files as {relative path, content}; parents are made as needed.
class TTree {
public:
  explicit TTree(const std::vector<std::string>& Folders = {},
                 const std::vector<std::pair<std::string, std::string>>& Files = {});
  ~TTree();
  TTree(const TTree&) = delete;
  TTree& operator=(const TTree&) = delete;

  std::filesystem::path Host(const std::string& Relative = "") const;
  void Write(const std::string& Relative, const std::string& Content) const;
  // A link at Relative to the folder TargetRelative.
  void Link(const std::string& Relative, const std::string& TargetRelative) const;
  // Last access and last write as Unix seconds (UTC).
  void SetTimes(const std::string& Relative, std::int64_t Access, std::int64_t Write) const;

private:
  TTempDir FDir{"trovamel-find"};
  std::filesystem::path FRoot;
};

// Makes Folder the process's current folder, and puts the previous one back at the end of the scope.
class TCurrentFolder {
public:
  explicit TCurrentFolder(const std::filesystem::path& Folder);
  ~TCurrentFolder();
  TCurrentFolder(const TCurrentFolder&) = delete;
  TCurrentFolder& operator=(const TCurrentFolder&) = delete;

private:
  std::filesystem::path FSaved;
};

// The identities (device and inode) of a folder and of the names in it, asked through one open of the
// folder, for checks that go through many files of one folder.
#pragma once

#include <string>
#include <vector>

#include "platform/FileIdentity.h"
#include "platform/UniqueFd.h"

class TFolderIdentities {
public:
  // Opens the folder at WindowsFolder, links followed; false when it cannot be opened.
  bool Open(const std::string& WindowsFolder);
  // The open folder's own identity.
  const TFileIdentity& Folder() const { return FFolder; }
  // The identity of Name in the open folder, a link followed to what it leads to; false when it
  // cannot be reached.
  bool Of(const std::string& Name, TFileIdentity& Id) const;
  // The names in the open folder that are symbolic links: besides hard links, which leave the file
  // reachable by its other names, the only entries that can be another folder's file.
  std::vector<std::string> Links() const;

private:
  TUniqueFd FHandle;
  TFileIdentity FFolder;
};

// Comparing what the clearing would reach with the sources and the candidates.
#include "fill/ClearingOverlap.h"

#include <unordered_set>

#include "platform/Ascii.h"
#include "platform/Drives.h"
#include "platform/Errors.h"
#include "platform/Files.h"
#include "platform/Listing.h"
#include "platform/Shell.h"

namespace {

// The folder that holds an absolute host path; "/" for "/".
std::string ParentOf(const std::string& Host) {
  const std::size_t Slash = Host.find_last_of('/');
  return Slash == std::string::npos || Slash == 0 ? std::string("/") : Host.substr(0, Slash);
}

// The source folder, as written, that the finder's folder Folder (Windows form) lies in; the first
// one when none is found by its text.
const std::string& SourceHolding(const std::string& Folder, const std::vector<TSourceFolder>& Sources) {
  for (const auto& [Written, Host] : Sources) {
    const std::string Expanded = ExpandFileName(Written.empty() ? "." : Written);
    const std::string Base = !Expanded.empty() && Expanded.back() == '\\' ? Expanded : Expanded + "\\";
    if (SameIgnoringAsciiCase(Folder.substr(0, Base.size()), Base) || SameIgnoringAsciiCase(Folder, Expanded))
      return Written.empty() ? Host : Written;
  }
  return Sources.front().first.empty() ? Sources.front().second : Sources.front().first;
}

} // namespace

void RefuseSourcesTheClearingReaches(const std::string& Letter, const TStringList& Extensions,
                                     const std::vector<TSourceFolder>& Sources,
                                     const TCandidateList& Candidates) {
  if (Sources.empty()) return;
  const std::string Root = Letter + ":\\";
  TClearingReach Reach;
  for (int I = 0; I < Extensions.Count(); ++I)
    ShellReachOf(Root + "*." + Extensions[I], Reach);
  ShellReachOf(Root + ".trovamel-*.part", Reach);

  // A source folder entered, or held by a folder that is entered: its files are the clearing's.
  for (const auto& [Written, Host] : Sources) {
    const std::string Named = Written.empty() ? Host : Written;
    for (std::string Folder = Host; !Folder.empty(); Folder = ParentOf(Folder)) {
      TFileIdentity Id;
      if (GetFolderIdentity(ToWindowsPath(Folder), Id) && Reach.Folders.count(Id) != 0)
        throw Exception(Format("The source folder \"%s\" lies on the target drive %s:; nothing was deleted.",
                               Named.c_str(), Letter.c_str()));
      if (Folder == "/") break;
    }
  }

  // A folder the search went through (a link, a bind mount, another mount of the target's disk)
  // that the clearing enters.
  std::unordered_set<std::string> Asked;
  for (std::size_t Run = 0; Run < Candidates.Runs(); ++Run) {
    const std::string& Folder = Candidates.RunFolder(Run);
    if (!Asked.insert(Folder).second) continue;
    TFileIdentity Id;
    if (GetFolderIdentity(Folder + "\\", Id) && Reach.Folders.count(Id) != 0)
      throw Exception(
          Format("The source folder \"%s\" reaches the target drive %s: at \"%s\"; nothing was deleted.",
                 SourceHolding(Folder, Sources).c_str(), Letter.c_str(), ToHostPath(Folder).c_str()));
  }

  // A candidate that is one of the files to be deleted, through a link from elsewhere.
  if (Reach.Files.empty()) return;
  for (int I = 0; I < Candidates.Count(); ++I) {
    const std::string Path = Candidates.Strings(I);
    TFileIdentity Id;
    if (GetFileIdentity(Path, Id) == WinError::Success && Reach.Files.count(Id) != 0)
      throw Exception(Format("The source folder \"%s\" holds \"%s\", a file that the clearing of %s: would "
                             "delete; nothing was deleted.",
                             SourceHolding(Path.substr(0, Path.rfind('\\')), Sources).c_str(),
                             ToHostPath(Path).c_str(), Letter.c_str()));
  }
}

// Comparing what the clearing would reach with the sources and the candidates.
#include "fill/ClearingOverlap.h"

#include <string_view>
#include <unordered_set>

#include "platform/Ascii.h"
#include "platform/Drives.h"
#include "platform/Files.h"
#include "platform/FolderIdentities.h"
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

// True when a candidate from First to End is a file the clearing reaches (itself, or through a
// link), or one the search gave no identity (added by hand): its folder is to be asked.
bool AnyReached(const TCandidateList& Candidates, int First, int End, const TClearingReach& Reach) {
  // Most clearings delete nothing: only a candidate of unknown identity is then reached.
  const bool NoFiles = Reach.Files.empty();
  for (int I = First; I < End; ++I) {
    const TFileIdentity& Id = Candidates.Identity(I);
    if (Id == TFileIdentity() || (!NoFiles && Reach.Files.count(Id) != 0)) return true;
  }
  return false;
}

} // namespace

void RefuseSourcesTheClearingReaches(const std::string& Letter, const TClearingReach& Reach,
                                     const std::vector<TSourceFolder>& Sources,
                                     const TCandidateList& Candidates) {
  if (Sources.empty()) return;

  // A source folder entered, or held by a folder that is entered: its files are the clearing's.
  for (const auto& [Written, Host] : Sources) {
    const std::string Named = Written.empty() ? Host : Written;
    for (std::string Folder = Host; !Folder.empty(); Folder = ParentOf(Folder)) {
      TFileIdentity Id;
      if (GetFolderIdentity(Folder, Id) && Reach.Folders.count(Id) != 0)
        throw Exception(Format("The source folder \"%s\" lies on the target drive %s:; nothing was deleted.",
                               Named.c_str(), Letter.c_str()));
      if (Folder == "/") break;
    }
  }

  // A folder the search went through (a link, a bind mount, another mount of the target's disk)
  // that the clearing enters; a candidate that is one of the files it deletes, through a link.
  // Only a candidate that is one of the files the clearing deletes can be lost to it (a file in a
  // folder it enters matches its patterns as the search's did), so only such a candidate's folder is
  // opened again, to tell which it is; the others, usually all, are not.
  TFolderIdentities Folder;
  for (std::size_t Run = 0; Run < Candidates.Runs(); ++Run) {
    const int End = Run + 1 < Candidates.Runs() ? Candidates.RunFirst(Run + 1) : Candidates.Count();
    if (!AnyReached(Candidates, Candidates.RunFirst(Run), End, Reach)) continue;
    const std::string Path(Candidates.RunFolder(Run));
    if (!Folder.Open(Path + "\\")) continue;
    if (Reach.Folders.count(Folder.Folder()) != 0)
      throw Exception(
          Format("The source folder \"%s\" reaches the target drive %s: at \"%s\"; nothing was deleted.",
                 SourceHolding(Path, Sources).c_str(), Letter.c_str(), ToHostPath(Path).c_str()));
    if (Reach.Files.empty()) continue;
    const std::vector<std::string> Links = Folder.Links();
    if (Links.empty()) continue;
    const std::unordered_set<std::string_view> Linked(Links.begin(), Links.end());
    for (int I = Candidates.RunFirst(Run); I < End; ++I) {
      if (Linked.count(Candidates.Name(I)) == 0) continue;
      const std::string Name(Candidates.Name(I));
      TFileIdentity Id;
      if (Folder.Of(Name, Id) && Reach.Files.count(Id) != 0)
        throw Exception(Format("The source folder \"%s\" holds \"%s\", a file that the clearing of %s: would "
                               "delete; nothing was deleted.",
                               SourceHolding(Path, Sources).c_str(), ToHostPath(Path + "\\" + Name).c_str(),
                               Letter.c_str()));
    }
  }
}

// A recorder of a finder's events, for the search tests.
#pragma once

#include <string>
#include <vector>

#include "components/FindFile.h"

namespace findtest {

// Every event of a finder in order: "N <folder>", "F <folder>|<name>", "C".
struct TRecorder {
  std::vector<std::string> Events;
  int Completed = 0;

  void Attach(TFindFile& Finder) {
    Finder.SetOnNewFolder(
        [this](TObject*, const std::string& Folder, bool&) { Events.push_back("N " + Folder); });
    Finder.SetOnFound([this](TObject*, const std::string& Folder, TSearchRec& Rec) {
      Events.push_back("F " + Folder + "|" + Rec.Name);
    });
    Finder.SetOnComplete([this](TObject*) {
      Events.push_back("C");
      ++Completed;
    });
  }
  // The found entries only, as folder + "\" + name with the folder's own "\" not doubled.
  std::vector<std::string> Found() const {
    std::vector<std::string> Out;
    for (const std::string& E : Events)
      if (E.rfind("F ", 0) == 0) {
        const std::size_t Bar = E.find('|');
        std::string Folder = E.substr(2, Bar - 2);
        if (Folder.back() != '\\') Folder += '\\';
        Out.push_back(Folder + E.substr(Bar + 1));
      }
    return Out;
  }
};

} // namespace findtest

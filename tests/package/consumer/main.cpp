// A tiny program that uses the installed components: finds the files of a folder and copies one.
#include <cstdio>

#include "components/Copyfile.h"
#include "components/FindFile.h"
#include "platform/Drives.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  TFindFile Finder;
  Finder.SetLocation(argv[1]);
  Finder.SetFilename("*.txt");
  int Found = 0;
  std::string First;
  Finder.SetOnFound([&](TObject*, const std::string& Folder, TSearchRec& Rec) {
    if (Found++ == 0) First = Folder + "\\" + Rec.Name;
  });
  Finder.StartSearch();
  TcopyFile Copier;
  Copier.SetForigin(First);
  Copier.SetFdestination(ExpandFileName(argv[2]));
  Copier.PerformCopy();
  std::printf("found %d, copy %d\n", Found, Copier.CopyResult());
  return Found == 2 && Copier.CopyResult() == WinError::Success ? 0 : 1;
}

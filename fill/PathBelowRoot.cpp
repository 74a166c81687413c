// A path on the target between its Windows form and the form the held root opens it by.
#include "fill/PathBelowRoot.h"

#include <algorithm>

std::string PathBelowRoot(const std::string& Root, const std::string& WindowsPath) {
  std::string Below = WindowsPath.substr(Root.size());
  std::replace(Below.begin(), Below.end(), '\\', '/');
  return Below;
}

std::string WindowsPathBelowRoot(const std::string& Root, const std::string& Below) {
  std::string Path = Below;
  std::replace(Path.begin(), Path.end(), '/', '\\');
  return Root + Path;
}

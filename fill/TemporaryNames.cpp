// The names a fill writes under before their final ones.
#include "fill/TemporaryNames.h"

namespace {

const std::string kPrefix = ".trovamel-";
const std::string kSuffix = ".part";

} // namespace

std::string TemporaryName(const std::string& Tag, const std::string& Part) {
  return kPrefix + Tag + "-" + Part + kSuffix;
}

std::string TemporaryFolderName(const std::string& Tag) {
  return kPrefix + Tag + kSuffix;
}

const std::string& TemporaryMask() {
  static const std::string Mask = kPrefix + "*" + kSuffix;
  return Mask;
}

bool IsTemporaryFolderName(const std::string& Name) {
  // A folder below the root is no fill's: only the root's own are named so.
  return Name.size() > kPrefix.size() + kSuffix.size() && Name.rfind(kPrefix, 0) == 0 &&
         Name.compare(Name.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0 &&
         Name.find('/') == std::string::npos && Name.find('\\') == std::string::npos;
}

// The process's environment and the user database.
#include "platform/Environment.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

std::string EnvironmentValue(const std::string& Name) {
  const char* Value = std::getenv(Name.c_str());
  return Value == nullptr ? std::string() : std::string(Value);
}

std::string UserDatabaseHome() {
  const long Suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> Buffer(Suggested > 0 ? static_cast<std::size_t>(Suggested) : 1024);
  for (;;) {
    passwd Entry;
    passwd* Found = nullptr;
    const int Error = getpwuid_r(getuid(), &Entry, Buffer.data(), Buffer.size(), &Found);
    // A long entry (a directory service's, say) needs a larger buffer than the one suggested.
    if (Error == ERANGE && Buffer.size() < (1u << 20)) {
      Buffer.resize(Buffer.size() * 2);
      continue;
    }
    if (Error != 0 || Found == nullptr || Found->pw_dir == nullptr) return std::string();
    return Found->pw_dir;
  }
}

// Every test executable runs in a fixed time zone and, for the window tests, on Qt's offscreen platform,
// whether started by ctest or by hand; and keeps its targets' locks in a folder of its own, so that
// test programs run side by side, whose targets all lie on the machine's one file system, do not
// find each other's fills holding "the stick"; and reach no D-Bus bus of the machine's. The programs a
// test starts inherit it.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

namespace {

struct TLockFolder {
  std::string Path;
  pid_t Owner = getpid(); // a forked child that exits normally must not take it away
  TLockFolder() {
    if (std::getenv("TROVAMEL_LOCK_FOLDER") != nullptr) return; // a caller chose one
    std::string Template = (std::filesystem::temp_directory_path() / "trovamel-locks-XXXXXX").string();
    if (mkdtemp(Template.data()) == nullptr) return;
    // As /run/lock: children run as another user make their locks there too.
    chmod(Template.c_str(), 01777);
    Path = Template;
    setenv("TROVAMEL_LOCK_FOLDER", Path.c_str(), 1);
  }
  ~TLockFolder() {
    std::error_code Ignored;
    if (!Path.empty() && getpid() == Owner) std::filesystem::remove_all(Path, Ignored);
  }
};

const bool Configured = [] {
  setenv("TZ", "Europe/Paris", 1);
  tzset();
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // No test reaches the machine's own buses (a notification on the desktop, a stick ejected): one that
  // needs a bus starts its own and names it.
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/trovamel-tests-have-no-session-bus", 1);
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/trovamel-tests-have-no-system-bus", 1);
  return true;
}();
const TLockFolder LockFolder;

} // namespace

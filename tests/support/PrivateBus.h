// A private D-Bus bus for a test: a dbus-daemon of its own, and stand-in services on it run from
// python-dbusmock templates, so that a test sees each call the program makes and nothing on the
// machine's own buses is touched.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

class TPrivateBus {
public:
  // Starts a dbus-daemon listening in Folder (a short path: a socket's is at most 107 bytes). Where it
  // cannot, Running() is false and Why() says what is missing.
  explicit TPrivateBus(const std::string& Folder);
  // Stops the stand-ins, then the daemon.
  ~TPrivateBus();
  TPrivateBus(const TPrivateBus&) = delete;
  TPrivateBus& operator=(const TPrivateBus&) = delete;

  bool Running() const { return FDaemon > 0; }
  const std::string& Why() const { return FWhy; }
  // "unix:path=...", for DBUS_SYSTEM_BUS_ADDRESS or DBUS_SESSION_BUS_ADDRESS.
  const std::string& Address() const { return FAddress; }

  // Runs the dbusmock template Template (a name of python-dbusmock's, or the path of a file) on this
  // bus, as the system bus or the session bus its clients are told, with Parameters (a JSON object)
  // and its calls logged in Log; returns once its objects stand. False, with Why() set, where it
  // cannot run (python3-dbusmock missing).
  bool StartStandIn(const std::string& Template, bool SystemBus, const std::string& Parameters,
                    const std::string& Log);
  // Stops the stand-ins started so far: the bus then has no service of theirs.
  void StopStandIns();

private:
  std::string FWhy;
  std::string FAddress;
  pid_t FDaemon = -1;
  std::vector<pid_t> FStandIns;
};

// The template of tests/support that stands in for the udisks service, and the program that runs a
// template; both are found beside this file's source.
std::string UDisksStandInTemplate();
// Lines of the file Path, each a JSON object as the udisks stand-in records a call.
std::vector<std::string> FileLines(const std::string& Path);
// The block device and the mount point the mount table gives Folder's file system, as a stand-in udisks
// lists them: read from mountinfo by the folder's device number. None where it is on no block device.
std::optional<std::pair<std::string, std::string>> BlockDeviceOfFolder(const std::string& Folder);

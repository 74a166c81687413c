// Unmounting a stick, and powering its drive off, through the udisks service on the system bus: the
// block device behind a target, what the UDisks module (sd-bus, loaded at run time) is asked and what
// it answers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Module.h"

// What the module is asked: the block device by its names and its number, the mount point the fill
// wrote through, and whether its drive is powered off once it is unmounted.
struct TUDisksRequest {
  std::vector<std::string> DeviceNames; // as the mount table names it ("/dev/sdb1"), then its real path
  std::uint64_t DeviceNumber = 0;
  std::string MountPoint;
  bool PowerOff = false;
};

// Where a request stopped.
enum class TUDisksFailure : std::uint8_t {
  None,
  NoBus,           // the system bus cannot be reached
  NoService,       // no udisks service answers on it
  UnknownDevice,   // the service lists no block device of those names or that number
  NotMounted,      // it lists the device, but not mounted on the mount point (MountPoints says where)
  Refused,         // the unmount was refused: not authorised, busy...
  NoDrive,         // unmounted; the block device belongs to no drive to power off
  PowerOffRefused, // unmounted; the power-off was refused
};

struct TUDisksReply {
  TUDisksFailure Failure = TUDisksFailure::None;
  bool Unmounted = false;
  bool PoweredOff = false;
  std::string Block;                    // the block device's object path, once found
  std::string Drive;                    // its drive's object path, "/" for none
  std::vector<std::string> MountPoints; // where the service sees the file system mounted
  std::string ErrorName;                // the D-Bus error's name, "" where none came
  std::string ErrorText;                // its message
  int Errno = 0;                        // where no D-Bus error came: the failure of the bus itself
};

// The module's entry, by this name, and the version of the interface it was built with: it is loaded
// only by the build that made it.
inline constexpr const char* kUDisksModuleName = "trovamel-udisks.so";
inline constexpr const char* kUDisksModuleEjectSymbol = "TrovamelUDisksEject";
inline constexpr const char* kUDisksModuleVersionSymbol = "TrovamelUDisksModuleVersion";
inline constexpr int kUDisksModuleVersion = 1;
using TUDisksModuleEject = void (*)(const TUDisksRequest* Request, TUDisksReply* Reply);
using TUDisksModuleVersion = int (*)();

// The block device that holds the file system of WindowsPath, as the mount table tells it (a FUSE
// mount's source): Request's names, number and mount point. False, with Why ("it is on no block
// device (tmpfs \"tmpfs\")"), where it stands on none.
bool BlockDeviceBehind(const std::string& WindowsPath, TUDisksRequest& Request, std::string& Why);

// The loaded UDisks module.
class TUDisksModule {
public:
  // The first of Places (host paths) that holds a module of this build; not loaded, with Reason set,
  // when none does.
  static TUDisksModule Load(const std::vector<std::string>& Places, std::string& Reason);
  bool IsLoaded() const { return FEject != nullptr; }
  // Finds the block device among the service's, checks that it is mounted on the mount point, unmounts
  // it, then powers its drive off where asked; never prompts for a password.
  TUDisksReply Eject(const TUDisksRequest& Request) const;

private:
  TModule FModule;
  TUDisksModuleEject FEject = nullptr;
};

// "Permission denied" for a failure of the bus itself (Reply.Errno), else the D-Bus error's message.
std::string UDisksErrorText(const TUDisksReply& Reply);

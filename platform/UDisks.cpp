// The block device behind a target, and the UDisks module's loader.
#include "platform/UDisks.h"

#include <filesystem>
#include <system_error>

#include "platform/DeviceLock.h"
#include "platform/Errors.h"

bool BlockDeviceBehind(const std::string& WindowsPath, TUDisksRequest& Request, std::string& Why) {
  const std::optional<TMountDevice> Mount = TDeviceLock::MountOf(WindowsPath);
  if (!Mount || Mount->Point.empty()) {
    Why = "its mount cannot be found";
    return false;
  }
  // A kernel file system's source is its device's node; a FUSE mount's names the device it drives
  // (MountDeviceIn took its number from there). tmpfs, overlay and a FUSE mount without one name none.
  if (BlockDeviceAt(Mount->Source) != Mount->Device) {
    Why = "it is on no block device (" + Mount->Type + " \"" + Mount->Source + "\")";
    return false;
  }
  Request.DeviceNames = {Mount->Source};
  std::error_code Error;
  // udisks names each device by its kernel name: a /dev/disk/by-... or /dev/mapper link leads there.
  const std::string Real = std::filesystem::canonical(Mount->Source, Error).string();
  if (!Error && Real != Mount->Source) Request.DeviceNames.push_back(Real);
  Request.DeviceNumber = Mount->Device;
  Request.MountPoint = Mount->Point;
  return true;
}

TUDisksModule TUDisksModule::Load(const std::vector<std::string>& Places, std::string& Reason) {
  TUDisksModule Loaded;
  TModule Module = TModule::LoadOfVersion(Places, kUDisksModuleVersionSymbol, kUDisksModuleVersion,
                                          "UDisks module", kUDisksModuleName, Reason);
  const auto Eject = reinterpret_cast<TUDisksModuleEject>(Module.Symbol(kUDisksModuleEjectSymbol));
  if (!Module.IsLoaded()) return Loaded;
  if (Eject == nullptr) {
    Reason = "the UDisks module has no " + std::string(kUDisksModuleEjectSymbol);
    return Loaded;
  }
  Loaded.FModule = std::move(Module);
  Loaded.FEject = Eject;
  return Loaded;
}

TUDisksReply TUDisksModule::Eject(const TUDisksRequest& Request) const {
  TUDisksReply Reply;
  if (FEject != nullptr) FEject(&Request, &Reply);
  return Reply;
}

std::string UDisksErrorText(const TUDisksReply& Reply) {
  std::string Text = !Reply.ErrorText.empty()   ? Reply.ErrorText
                     : !Reply.ErrorName.empty() ? Reply.ErrorName
                                                : SysErrorMessage(WinErrorFromErrno(Reply.Errno));
  // It ends a sentence of the caller's.
  if (!Text.empty() && Text.back() == '.') Text.pop_back();
  return Text;
}

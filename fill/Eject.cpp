// Ejecting the target, and what the user is told when it cannot be.
#include "fill/Eject.h"

#include "fill/ModulePlaces.h"
#include "platform/Types.h"
#include "platform/UDisks.h"

namespace {

// The end of "F: was not ejected: ..." for a reply that stopped before the unmount.
std::string NotEjectedWhy(const TUDisksRequest& Request, const TUDisksReply& Reply) {
  // Needs at least one device name; EjectTarget calls this only after it has read the first one
  // itself.
  const std::string& Device = Request.DeviceNames.front();
  switch (Reply.Failure) {
  case TUDisksFailure::NoBus:
    return "the system bus cannot be reached (" + UDisksErrorText(Reply) + "), so no udisks service either";
  case TUDisksFailure::NoService:
    return "no udisks service answers on the system bus (" + UDisksErrorText(Reply) + ")";
  case TUDisksFailure::UnknownDevice:
    return "the udisks service knows no block device " + Device;
  // The bracket opened here is closed by the common ending: two points give "(only on /media/a,
  // /media/b); unmount it yourself".
  case TUDisksFailure::NotMounted: {
    std::string Where;
    for (const std::string& Point : Reply.MountPoints)
      Where += (Where.empty() ? "" : ", ") + Point;
    return "the udisks service does not see " + Device + " mounted on " + Request.MountPoint +
           (Where.empty() ? std::string(" (it sees it mounted nowhere") : " (only on " + Where) +
           "); unmount it yourself";
  }
  default:
    return "the udisks service refused to unmount " + Device + ": " + UDisksErrorText(Reply);
  }
}

} // namespace

// Finds the device, loads the module, then sends the request. A step that fails ends the run with
// a warning, and Unmounted stays false unless the reply says otherwise.
TEjectOutcome EjectTarget(const std::string& Letter, TEjectMode Mode, const std::string& ModuleHostPath) {
  TEjectOutcome Outcome;
  Outcome.Asked = Mode;
  TUDisksRequest Request;
  std::string Why;
  if (!BlockDeviceBehind(Letter + ":\\", Request, Why)) {
    Outcome.Warning = Format("%s: was not ejected: %s.", Letter.c_str(), Why.c_str());
    return Outcome;
  }
  // Kept before the module is loaded, so a later failure still reports which device was meant.
  Outcome.Device = Request.DeviceNames.front();
  // PowerOff alone is told apart; with another mode the request is for the unmount only.
  Request.PowerOff = Mode == TEjectMode::PowerOff;
  // A given path is the sole place tried. Why is used again, now for the reason the module did not
  // load.
  const TUDisksModule Module = TUDisksModule::Load(
      ModuleHostPath.empty() ? ModulePlaces(kUDisksModuleName) : std::vector{ModuleHostPath}, Why);
  if (!Module.IsLoaded()) {
    Outcome.Warning = Format("%s: was not ejected: %s.", Letter.c_str(), Why.c_str());
    return Outcome;
  }
  const TUDisksReply Reply = Module.Eject(Request);
  // Copied before the failure is judged: a refused power-off can follow an unmount that worked,
  // and the outcome must show both.
  Outcome.Unmounted = Reply.Unmounted;
  Outcome.PoweredOff = Reply.PoweredOff;
  if (Reply.Failure == TUDisksFailure::None) return Outcome;
  // Not unmounted means nothing was achieved; past this point only the power-off has failed, and
  // the warning says so.
  if (!Reply.Unmounted) {
    Outcome.Warning =
        Format("%s: was not ejected: %s.", Letter.c_str(), NotEjectedWhy(Request, Reply).c_str());
    return Outcome;
  }
  Outcome.Warning =
      Reply.Failure == TUDisksFailure::NoDrive
          ? Format("%s: was unmounted but not powered off: the udisks service gives %s no drive.",
                   Letter.c_str(), Outcome.Device.c_str())
          : Format("%s: was unmounted but not powered off: the udisks service refused: %s.", Letter.c_str(),
                   UDisksErrorText(Reply).c_str());
  return Outcome;
}

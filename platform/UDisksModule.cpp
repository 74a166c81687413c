// The UDisks module: unmounts a file system and powers its drive off through the udisks service on the
// system bus, with sd-bus. Loaded at run time, so that only a run whose settings eject links
// libsystemd. It holds no state of the platform layer.
#include <systemd/sd-bus.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/UDisks.h"

namespace {

constexpr const char* kService = "org.freedesktop.UDisks2";
constexpr const char* kManager = "/org/freedesktop/UDisks2/Manager";
constexpr const char* kManagerInterface = "org.freedesktop.UDisks2.Manager";
constexpr const char* kBlockInterface = "org.freedesktop.UDisks2.Block";
constexpr const char* kFilesystemInterface = "org.freedesktop.UDisks2.Filesystem";
constexpr const char* kDriveInterface = "org.freedesktop.UDisks2.Drive";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
// The fill has flushed every file, so an unmount has little left to write; a power-off waits for the
// drive itself. Past this the call counts as failed.
constexpr std::uint64_t kActionTimeoutUs = 60'000'000;

struct TBusUnref {
  void operator()(sd_bus* Bus) const { sd_bus_flush_close_unref(Bus); }
};
struct TMessageUnref {
  void operator()(sd_bus_message* Message) const { sd_bus_message_unref(Message); }
};
using TBus = std::unique_ptr<sd_bus, TBusUnref>;
using TMessage = std::unique_ptr<sd_bus_message, TMessageUnref>;

class TBusError {
public:
  TBusError() = default;
  TBusError(const TBusError&) = delete;
  TBusError& operator=(const TBusError&) = delete;
  ~TBusError() { sd_bus_error_free(&FError); }
  sd_bus_error* Get() { return &FError; }
  bool Is(const char* Name) const { return sd_bus_error_has_name(&FError, Name) > 0; }

private:
  sd_bus_error FError = SD_BUS_ERROR_NULL;
};

// Keeps what a failed call said, and where the request stopped.
void Fail(TUDisksReply& Reply, TUDisksFailure Failure, int Result, TBusError& Error) {
  Reply.Failure = Failure;
  const sd_bus_error* E = Error.Get();
  if (sd_bus_error_is_set(E)) {
    Reply.ErrorName = E->name;
    Reply.ErrorText = E->message != nullptr ? E->message : "";
  } else {
    Reply.Errno = Result < 0 ? -Result : 0;
  }
}

// A byte string as udisks gives paths: NUL-terminated.
int ReadByteString(sd_bus_message* Message, std::string& Text) {
  const void* Data = nullptr;
  std::size_t Size = 0;
  const int Result = sd_bus_message_read_array(Message, 'y', &Data, &Size);
  if (Result < 0) return Result;
  Text.assign(static_cast<const char*>(Data), Size);
  while (!Text.empty() && Text.back() == '\0')
    Text.pop_back();
  return 0;
}

struct TBlockFacts {
  std::vector<std::string> Names; // Device, PreferredDevice
  std::uint64_t Number = 0;
  std::string Drive;
};

// One entry of a block device's properties: those the match needs, the others skipped.
int ReadBlockFact(sd_bus_message* Message, TBlockFacts& Facts) {
  const char* Key = nullptr;
  int Result = sd_bus_message_read(Message, "s", &Key);
  if (Result < 0) return Result;
  const std::string_view Name = Key;
  if (Name == "Device" || Name == "PreferredDevice") {
    if ((Result = sd_bus_message_enter_container(Message, 'v', "ay")) < 0) return Result;
    std::string Path;
    if ((Result = ReadByteString(Message, Path)) < 0) return Result;
    if (!Path.empty()) Facts.Names.push_back(Path);
    return sd_bus_message_exit_container(Message);
  }
  if (Name == "DeviceNumber") return sd_bus_message_read(Message, "v", "t", &Facts.Number);
  if (Name == "Drive") {
    const char* Drive = nullptr;
    if ((Result = sd_bus_message_read(Message, "v", "o", &Drive)) < 0) return Result;
    Facts.Drive = Drive;
    return Result;
  }
  return sd_bus_message_skip(Message, "v");
}

int ReadBlockFacts(sd_bus_message* Message, TBlockFacts& Facts) {
  int Result = sd_bus_message_enter_container(Message, 'a', "{sv}");
  if (Result < 0) return Result;
  while ((Result = sd_bus_message_enter_container(Message, 'e', "sv")) > 0) {
    if ((Result = ReadBlockFact(Message, Facts)) < 0) return Result;
    if ((Result = sd_bus_message_exit_container(Message)) < 0) return Result;
  }
  if (Result < 0) return Result;
  return sd_bus_message_exit_container(Message);
}

int ReadObjectPaths(sd_bus_message* Message, std::vector<std::string>& Paths) {
  int Result = sd_bus_message_enter_container(Message, 'a', "o");
  if (Result < 0) return Result;
  const char* Path = nullptr;
  while ((Result = sd_bus_message_read(Message, "o", &Path)) > 0)
    Paths.emplace_back(Path);
  if (Result < 0) return Result;
  return sd_bus_message_exit_container(Message);
}

bool Matches(const TBlockFacts& Facts, const TUDisksRequest& Request) {
  if (Facts.Number != 0 && Facts.Number == Request.DeviceNumber) return true;
  for (const std::string& Name : Facts.Names)
    if (std::find(Request.DeviceNames.begin(), Request.DeviceNames.end(), Name) != Request.DeviceNames.end())
      return true;
  return false;
}

// The service's block device for the request: its object path and its drive's; false with Reply's
// failure set when there is none or the service cannot be asked.
bool FindBlock(sd_bus* Bus, const TUDisksRequest& Request, TUDisksReply& Reply) {
  TBusError Error;
  sd_bus_message* Raw = nullptr;
  int Result = sd_bus_call_method(Bus, kService, kManager, kManagerInterface, "GetBlockDevices", Error.Get(),
                                  &Raw, "a{sv}", 0);
  TMessage Devices(Raw);
  if (Result < 0) {
    const bool Absent = Error.Is(SD_BUS_ERROR_SERVICE_UNKNOWN) || Error.Is(SD_BUS_ERROR_NAME_HAS_NO_OWNER) ||
                        Error.Is(SD_BUS_ERROR_UNKNOWN_OBJECT) || Error.Is(SD_BUS_ERROR_UNKNOWN_METHOD) ||
                        !sd_bus_error_is_set(Error.Get());
    Fail(Reply, Absent ? TUDisksFailure::NoService : TUDisksFailure::Refused, Result, Error);
    return false;
  }
  std::vector<std::string> Paths;
  if ((Result = ReadObjectPaths(Devices.get(), Paths)) < 0) {
    Fail(Reply, TUDisksFailure::NoService, Result, Error);
    return false;
  }
  for (const std::string& Path : Paths) {
    TBusError Each;
    sd_bus_message* Answer = nullptr;
    // A device gone since the list is passed over.
    if (sd_bus_call_method(Bus, kService, Path.c_str(), kProperties, "GetAll", Each.Get(), &Answer, "s",
                           kBlockInterface) < 0)
      continue;
    const TMessage Properties(Answer);
    TBlockFacts Facts;
    if (ReadBlockFacts(Properties.get(), Facts) < 0 || !Matches(Facts, Request)) continue;
    Reply.Block = Path;
    Reply.Drive = Facts.Drive.empty() ? "/" : Facts.Drive;
    return true;
  }
  Reply.Failure = TUDisksFailure::UnknownDevice;
  return false;
}

// Where the service sees the block device's file system mounted; false with Reply's failure set
// when it has none.
bool ReadMountPoints(sd_bus* Bus, TUDisksReply& Reply) {
  TBusError Error;
  sd_bus_message* Raw = nullptr;
  int Result = sd_bus_get_property(Bus, kService, Reply.Block.c_str(), kFilesystemInterface, "MountPoints",
                                   Error.Get(), &Raw, "aay");
  const TMessage Answer(Raw);
  if (Result >= 0 && (Result = sd_bus_message_enter_container(Answer.get(), 'a', "ay")) >= 0) {
    while ((Result = sd_bus_message_at_end(Answer.get(), 0)) == 0) {
      std::string Point;
      if ((Result = ReadByteString(Answer.get(), Point)) < 0) break;
      Reply.MountPoints.push_back(Point);
    }
  }
  if (Result < 0) {
    Fail(Reply, TUDisksFailure::NotMounted, Result, Error);
    return false;
  }
  return true;
}

// Calls Method on Path's Interface with no prompt for a password: a fill that ends unattended must not
// wait for one.
int CallAction(sd_bus* Bus, const std::string& Path, const char* Interface, const char* Method,
               TBusError& Error) {
  sd_bus_message* Raw = nullptr;
  int Result = sd_bus_message_new_method_call(Bus, &Raw, kService, Path.c_str(), Interface, Method);
  const TMessage Call(Raw);
  if (Result < 0) return Result;
  if ((Result = sd_bus_message_append(Call.get(), "a{sv}", 1, "auth.no_user_interaction", "b", 1)) < 0)
    return Result;
  sd_bus_message* Answer = nullptr;
  Result = sd_bus_call(Bus, Call.get(), kActionTimeoutUs, Error.Get(), &Answer);
  sd_bus_message_unref(Answer);
  return Result;
}

void Eject(const TUDisksRequest& Request, TUDisksReply& Reply) {
  sd_bus* Raw = nullptr;
  int Result = sd_bus_open_system(&Raw);
  const TBus Bus(Raw);
  if (Result < 0) {
    TBusError None;
    Fail(Reply, TUDisksFailure::NoBus, Result, None);
    return;
  }
  if (!FindBlock(Bus.get(), Request, Reply) || !ReadMountPoints(Bus.get(), Reply)) return;
  if (std::find(Reply.MountPoints.begin(), Reply.MountPoints.end(), Request.MountPoint) ==
      Reply.MountPoints.end()) {
    Reply.Failure = TUDisksFailure::NotMounted;
    return;
  }
  TBusError Error;
  if ((Result = CallAction(Bus.get(), Reply.Block, kFilesystemInterface, "Unmount", Error)) < 0) {
    Fail(Reply, TUDisksFailure::Refused, Result, Error);
    return;
  }
  Reply.Unmounted = true;
  if (!Request.PowerOff) return;
  if (Reply.Drive == "/") {
    Reply.Failure = TUDisksFailure::NoDrive;
    return;
  }
  TBusError PowerError;
  if ((Result = CallAction(Bus.get(), Reply.Drive, kDriveInterface, "PowerOff", PowerError)) < 0) {
    Fail(Reply, TUDisksFailure::PowerOffRefused, Result, PowerError);
    return;
  }
  Reply.PoweredOff = true;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int TrovamelUDisksModuleVersion() {
  return kUDisksModuleVersion;
}

extern "C" __attribute__((visibility("default"))) void TrovamelUDisksEject(const TUDisksRequest* Request,
                                                                           TUDisksReply* Reply) {
  Eject(*Request, *Reply);
}

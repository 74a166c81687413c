// Eject end to end: the built program, a stand-in udisks service on a private system bus, and each
// call it gets, with what held the target when the unmount came.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/app/StickFixture.h"
#include "tests/support/FileContents.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/Spawn.h"
#include "tests/support/TempFolder.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* kBlocks = "/org/freedesktop/UDisks2/block_devices/";
const json kNoPrompt = {{"auth.no_user_interaction", true}};

struct TRun {
  int ExitCode = -1;
  std::string Out, Err;
};

class EjectTest : public ::testing::Test {
protected:
  void SetUp() override {
    fs::create_directories(FMusic);
    fs::create_directories(FStick);
    WriteFile(FMusic + "/a.mp3", std::string(3000, 'a'));
    WriteFile(FMusic + "/b.mp3", std::string(4000, 'b'));
    if (!FBus.Running()) GTEST_SKIP() << FBus.Why();
  }

  // The stand-in on the bus, knowing Devices (each as its template's parameters say) and refusing
  // what Refuse names; false (the test skipped) where it cannot run.
  bool StandIn(const json& Devices, const json& Refuse = json::object(),
               const json& Unmount = json::array()) {
    const json Parameters = {{"record", FRecord},  {"devices", Devices},
                             {"watch", FStick},    {"lock_folder", std::getenv("TROVAMEL_LOCK_FOLDER")},
                             {"unmount", Unmount}, {"refuse", Refuse}};
    if (FBus.StartStandIn(UDisksStandInTemplate(), true, Parameters.dump(), FDir / "udisks.log")) return true;
    [&] { GTEST_SKIP() << FBus.Why(); }();
    return false;
  }

  // The stick's device as the stand-in lists it, with a device of another stick before it; false (the
  // test skipped) where the test's folder is on no block device.
  bool DiskDevices(json& Devices, bool WithDrive = true) {
    const auto Mount = BlockDeviceOfFolder(FStick);
    if (!Mount) {
      [&] { GTEST_SKIP() << FStick << " is on no block device"; }();
      return false;
    }
    FDevice = Mount->first;
    Devices = json::array({{{"name", "other"},
                            {"device", "/dev/other1"},
                            {"mount_points", {"/media/other"}},
                            {"drive", "Other"}},
                           {{"name", "disk"}, {"device", FDevice}, {"mount_points", {Mount->second}}}});
    if (WithDrive) Devices[1]["drive"] = "Stick";
    return true;
  }

  void WriteSettings(const std::string& Keys, const std::string& Target = "") {
    std::ofstream(FSettings) << "[Drives]\nF=" << (Target.empty() ? FStick : Target)
                             << "\n[Default]\nDirectory=" << FMusic << "\nLetter=F\nSize=1\nExt0=mp3\n"
                             << Keys;
  }

  TRun Run(std::vector<std::string> Args) {
    Args.insert(Args.begin(), {"--fill", "--settings", FSettings});
    const std::string Out = FDir / "out", Err = FDir / "err";
    const std::string Address = FBus.Address();
    const pid_t Child = SpawnProgram(TROVAMEL_BINARY, Args, [&] {
      ::dup2(::open(Out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
      ::dup2(::open(Err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
      ::setenv("DBUS_SYSTEM_BUS_ADDRESS", Address.c_str(), 1);
    });
    TRun Result;
    Result.ExitCode = WaitForExit(Child);
    Result.Out = ReadFile(Out);
    Result.Err = ReadFile(Err);
    return Result;
  }

  // Every call the stand-in got, in order.
  std::vector<json> Calls() const {
    std::vector<json> Taken;
    for (const std::string& Line : FileLines(FRecord))
      Taken.push_back(json::parse(Line));
    return Taken;
  }

  static std::vector<std::string> Warnings(const TRun& R) {
    std::vector<std::string> Lines;
    std::istringstream In(R.Err);
    for (std::string Line; std::getline(In, Line);)
      if (Line.rfind("Warning: ", 0) == 0) Lines.push_back(Line);
    return Lines;
  }

  TTempDir FTemp{"trovamel-eject"};
  fs::path FDir = FTemp.Path();
  std::string FMusic = FDir / "music", FStick = FDir / "stick", FSettings = FDir / "trovamel.ini";
  std::string FRecord = FDir / "calls.jsonl";
  std::string FDevice;
  TPrivateBus FBus{FTemp.Path()};
};

// The unmount comes once nothing of the fill holds the stick: no open file or folder below it, its
// lock free; then the power-off, each without a password prompt, on the stick's own objects.
TEST_F(EjectTest, TheStickIsUnmountedThenPoweredOffOnceTheFillHasLetItGo) {
  json Devices;
  if (!DiskDevices(Devices) || !StandIn(Devices)) return;
  // Columns: Eject, whether the drive is powered off too.
  for (const auto& [Eject, PowerOff] :
       std::vector<std::pair<std::string, bool>>{{"1", false}, {"PowerOff", true}}) {
    SCOPED_TRACE(Eject);
    fs::remove(FRecord);
    WriteSettings("Eject=" + Eject + "\n");
    const TRun Plain = Run({});
    ASSERT_EQ(Plain.ExitCode, 0) << Plain.Err;
    EXPECT_EQ(Plain.Err, "trovamel: F: can be unplugged now.\n");
    EXPECT_EQ(Plain.Out.rfind("Trovamel - 2 files", 0), 0u) << Plain.Out;

    const std::vector<json> Got = Calls();
    ASSERT_EQ(Got.size(), PowerOff ? 3u : 2u) << json(Got).dump();
    EXPECT_EQ(Got[0]["call"], "GetBlockDevices");
    EXPECT_EQ(Got[0]["path"], "/org/freedesktop/UDisks2/Manager");
    EXPECT_EQ(Got[1]["call"], "Unmount");
    EXPECT_EQ(Got[1]["path"], std::string(kBlocks) + "disk");
    EXPECT_EQ(Got[1]["options"], kNoPrompt);
    EXPECT_EQ(Got[1]["holders"], json::array());
    EXPECT_EQ(Got[1]["locks_held"], json::array());
    if (PowerOff) {
      EXPECT_EQ(Got[2]["call"], "PowerOff");
      EXPECT_EQ(Got[2]["path"], "/org/freedesktop/UDisks2/drives/Stick");
      EXPECT_EQ(Got[2]["options"], kNoPrompt);
    }
  }

  // The document says it too.
  fs::remove(FRecord);
  const TRun Json = Run({"--json"});
  ASSERT_EQ(Json.ExitCode, 0) << Json.Err;
  const json Document = json::parse(Json.Out);
  EXPECT_EQ(Document["eject"], json({{"asked", "poweroff"},
                                     {"device", FDevice},
                                     {"unmounted", true},
                                     {"powered_off", true},
                                     {"text", "F: can be unplugged now."}}));
  EXPECT_EQ(Document["plan"]["settings"]["Eject"], "poweroff");
  EXPECT_EQ(Document["warnings"], json::array());
}

// Each way it cannot be done is one warning that says why; the fill's exit code stays 0.
TEST_F(EjectTest, WhatKeepsTheStickMountedIsOneWarningAndTheFillStillSucceeds) {
  json Devices;
  if (!DiskDevices(Devices)) return;
  json Elsewhere = Devices;
  Elsewhere[1]["mount_points"] = {"/somewhere/else"};
  json NoDrive = Devices;
  NoDrive[1].erase("drive");
  const json NotAuthorized = {
      {"Unmount",
       {"org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain", "Not authorized to perform operation"}}};
  const json Busy = {{"PowerOff", {"org.freedesktop.UDisks2.Error.Failed", "Error powering off drive"}}};
  struct TCase {
    const char* Name;
    std::optional<json> Listed; // none: no stand-in on the bus
    json Refuse;
    std::string Eject;
    std::string Warning;
    bool Unplugged;
  };
  const std::vector<TCase> Cases = {
      {"no service",
       std::nullopt,
       {},
       "1",
       "F: was not ejected: no udisks service answers on the system bus",
       false},
      {"unknown device",
       json::array({Devices[0]}),
       {},
       "1",
       "F: was not ejected: the udisks service knows no block device " + FDevice + ".",
       false},
      {"mounted elsewhere",
       Elsewhere,
       {},
       "1",
       "F: was not ejected: the udisks service does not see " + FDevice + " mounted on ",
       false},
      {"refused", Devices, NotAuthorized, "1",
       "F: was not ejected: the udisks service refused to unmount " + FDevice +
           ": Not authorized to perform operation.",
       false},
      {"no drive",
       NoDrive,
       {},
       "poweroff",
       "F: was unmounted but not powered off: the udisks service gives " + FDevice + " no drive.",
       true},
      {"power-off refused", Devices, Busy, "poweroff",
       "F: was unmounted but not powered off: the udisks service refused: Error powering off drive.", true},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    FBus.StopStandIns();
    if (Case.Listed && !StandIn(*Case.Listed, Case.Refuse.is_null() ? json::object() : Case.Refuse)) return;
    WriteSettings("Eject=" + Case.Eject + "\n");
    const TRun R = Run({});
    EXPECT_EQ(R.ExitCode, 0) << R.Err;
    const std::vector<std::string> Told = Warnings(R);
    ASSERT_EQ(Told.size(), 1u) << R.Err;
    EXPECT_EQ(Told[0].rfind("Warning: " + Case.Warning, 0), 0u) << Told[0];
    EXPECT_EQ(R.Err.find("can be unplugged now") != std::string::npos, Case.Unplugged) << R.Err;
  }
}

// A target on no block device is told so, and nothing is asked of the bus.
TEST_F(EjectTest, ATargetOnNoBlockDeviceIsToldSoWithoutACall) {
  json Devices;
  if (!DiskDevices(Devices) || !StandIn(Devices)) return;
  // Memory: the machine's tmpfs.
  std::string Target = "/dev/shm/trovamel-eject-XXXXXX";
  if (::mkdtemp(Target.data()) == nullptr) GTEST_SKIP() << "no folder can be made in /dev/shm";
  struct TRemove {
    std::string Folder;
    ~TRemove() {
      std::error_code Ignored;
      fs::remove_all(Folder, Ignored);
    }
  } Remove{Target};
  if (BlockDeviceOfFolder(Target)) GTEST_SKIP() << Target << " is on a block device";
  WriteSettings("Eject=1\n", Target);
  const TRun R = Run({});
  EXPECT_EQ(R.ExitCode, 0) << R.Err;
  ASSERT_EQ(Warnings(R).size(), 1u) << R.Err;
  EXPECT_EQ(Warnings(R)[0].rfind("Warning: F: was not ejected: it is on no block device (", 0), 0u) << R.Err;
  EXPECT_TRUE(Calls().empty());
}

// Eject=0, a dry run, a refused fill and a bad value never eject, nor warn of it.
TEST_F(EjectTest, OnlyAFillThatRanWholeEjects) {
  json Devices;
  if (!DiskDevices(Devices) || !StandIn(Devices)) return;
  struct TCase {
    const char* Name;
    std::string Keys;
    std::vector<std::string> Args;
    int ExitCode;
  };
  const std::vector<TCase> Cases = {
      {"not asked", "Eject=0\n", {}, 0},
      {"dry run", "Eject=1\n", {"--dry-run"}, 0},
      {"nothing to copy", "Eject=1\nExclude0=*\n", {}, 1},
      {"bad value", "Eject=yes\n", {}, 1},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    WriteSettings(Case.Keys);
    const TRun R = Run(Case.Args);
    EXPECT_EQ(R.ExitCode, Case.ExitCode) << R.Err;
    EXPECT_EQ(R.Err.find("ejected"), std::string::npos) << R.Err;
    EXPECT_EQ(R.Err.find("unplugged"), std::string::npos) << R.Err;
  }
  EXPECT_TRUE(Calls().empty()) << FileLines(FRecord).size();
}

// A real stick through its FUSE driver: the unmount the stand-in makes is the system's own, which a
// file or folder still open on it would fail as busy.
TEST_F(EjectTest, ARealStickIsUnmountedOnceTheFillHasClosedEverything) {
  TStick Stick;
  MAKE_STICK_OR_SKIP(Stick, TStickKind::Fat32, FDir / "stick.img", FDir / "mounted", 16);
  const std::string Point = fs::canonical(Stick.MountPoint()).string();
  const json Devices = json::array(
      {{{"name", "loop"}, {"device", Stick.Device()}, {"mount_points", {Point}}, {"drive", "Loop"}}});
  FStick = Point;
  if (!StandIn(Devices, json::object(), json::array({"umount", Point}))) return;
  WriteSettings("Eject=1\n", Point);
  const TRun R = Run({});
  ASSERT_EQ(R.ExitCode, 0) << R.Err;
  EXPECT_EQ(R.Err, "trovamel: F: can be unplugged now.\n");
  EXPECT_TRUE(stickdetail::MountedType(Point).empty()) << Point << " is still mounted";
  const std::vector<json> Got = Calls();
  ASSERT_EQ(Got.size(), 2u);
  EXPECT_EQ(Got[1]["holders"], json::array());
}

} // namespace

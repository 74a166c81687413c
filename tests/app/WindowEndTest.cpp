// The window at the end of a fill, over D-Bus: the desktop's notification when the user looks elsewhere,
// and the stick ejected through a stand-in udisks service; each service a stand-in on a private bus.
#include <QApplication>
#include <QWidget>

#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/app/AppFixture.h"
#include "tests/support/PrivateBus.h"

namespace apptest {
namespace {

using nlohmann::json;

// The summaries of the notifications in the log of python-dbusmock's notification daemon, in order:
// each call is logged as Notify "app" id "icon" "summary" "body" ...
std::vector<std::string> NotifiedSummaries(const std::string& Log) {
  const std::string Call = " Notify \"Trovamel\" 0 \"trovamel\" \"";
  std::vector<std::string> Summaries;
  for (std::size_t At = Log.find(Call); At != std::string::npos; At = Log.find(Call, At + 1)) {
    const std::size_t From = At + Call.size();
    Summaries.push_back(Log.substr(From, Log.find("\" \"", From) - From));
  }
  return Summaries;
}

class WindowEndTest : public AppTest {
protected:
  // Starts Template on a private bus, which Variable names to the program; false (the test skipped)
  // where it cannot.
  bool OnPrivateBus(const char* Variable, const std::string& Template, bool SystemBus,
                    const json& Parameters) {
    Bus = std::make_unique<TPrivateBus>(Root.string());
    if (!Bus->Running() ||
        !Bus->StartStandIn(Template, SystemBus, Parameters.dump(), (Root / "bus.log").string())) {
      [&] { GTEST_SKIP() << Bus->Why(); }();
      return false;
    }
    ::setenv(Variable, Bus->Address().c_str(), 1);
    return true;
  }

  void TearDown() override {
    AppTest::TearDown();
    Bus.reset();
  }

  std::unique_ptr<TPrivateBus> Bus;
};

// Only an end the user may not see is notified: its summary is the bar's line, a failure's too.
TEST_F(WindowEndTest, AFillEndingBehindOtherWindowsIsToldByTheDesktop) {
  if (!OnPrivateBus("DBUS_SESSION_BUS_ADDRESS", "notification_daemon", false, json::object())) return;
  WriteFile(Source / "a.mp3", "song");
  WriteSettings("Directory=" + Source.string() + "\nLetter=F\nSize=1\nExt0=mp3\n");
  Form->Widget()->activateWindow();
  ASSERT_TRUE(PumpUntil([this] { return Form->Active(); })) << "the window never became active";
  RunOnce();

  // Another window takes the keyboard: the window's ends are notified now, a failure as it is shown.
  QWidget Other;
  Other.show();
  Other.activateWindow();
  ASSERT_TRUE(PumpUntil([this] { return !Form->Active(); })) << "the window stayed active";
  RunOnce();
  const std::string Filled = Form->ProgressBar1->Text();
  WriteSettings("Directory=" + Source.string() + "\nLetter=F\nSize=0\nExt0=mp3\n");
  RunOnce();
  const std::string Failed = Form->ProgressBar1->Text();
  ASSERT_EQ(Failed.rfind("Failed: ", 0), 0u) << Failed;

  const std::string Log = (Root / "bus.log").string();
  ASSERT_TRUE(PumpUntil([&] { return NotifiedSummaries(ReadFile(Log)).size() >= 2; })) << ReadFile(Log);
  // Messages of one connection arrive in order: the active window's end would be the first.
  EXPECT_EQ(NotifiedSummaries(ReadFile(Log)), (std::vector<std::string>{Filled, Failed})) << ReadFile(Log);
  EXPECT_NE(ReadFile(Log).find("\"Target: F:\nDeleted: 1 old files"), std::string::npos) << ReadFile(Log);
}

// The window says the stick can be unplugged once the udisks service has unmounted it.
TEST_F(WindowEndTest, TheCaptionSaysTheStickCanBeUnpluggedOnceEjected) {
  const auto Device = BlockDeviceOfFolder(Target.string());
  if (!Device) GTEST_SKIP() << Target << " is on no block device";
  const json Devices =
      json::array({{{"name", "disk"}, {"device", Device->first}, {"mount_points", {Device->second}}}});
  const std::string Record = (Root / "calls.jsonl").string();
  if (!OnPrivateBus("DBUS_SYSTEM_BUS_ADDRESS", UDisksStandInTemplate(), true,
                    {{"record", Record}, {"devices", Devices}, {"watch", Target.string()}}))
    return;
  WriteFile(Source / "a.mp3", "song");
  WriteSettings("Directory=" + Source.string() + "\nLetter=F\nSize=1\nExt0=mp3\nEject=1\n");
  Form->SetWorkerSetup([](TTrovamelThread& Worker) { Worker.SetEjectModule(TROVAMEL_EJECT_MODULE); });
  RunOnce();
  EXPECT_EQ(Form->Caption(), "Trovamel - 1 files, 0.0 MiB - F: can be unplugged now.");
  EXPECT_NE(Form->ProgressBar1->Hint().find("\nF: can be unplugged now."), std::string::npos)
      << Form->ProgressBar1->Hint();
  const std::vector<std::string> Calls = FileLines(Record);
  ASSERT_EQ(Calls.size(), 2u);
  EXPECT_EQ(json::parse(Calls[1])["holders"], json::array());
}

} // namespace
} // namespace apptest

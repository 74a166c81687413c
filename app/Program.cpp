// Choosing between the window and the terminal, and starting the window only where it can show.
#include "app/Program.h"

#include <memory>
#include <vector>

#include "app/CommandLine.h"
#include "app/ExitCodes.h"
#include "app/ListDrives.h"
#include "app/Terminal.h"
#include "app/Unit1.h"
#include "fill/SettingsFile.h"
#include "platform/Drives.h"

namespace {

// The host path of the settings file a run with this line would read.
std::string SettingsFileNow(const TCommandLine& Line) {
  const std::string Windows =
      Line.SettingsFile.empty() ? DefaultSettingsFile() : ExpandFileName(Line.SettingsFile);
  const std::string Host = ToHostPath(Windows);
  return Host.empty() ? Windows : Host;
}

} // namespace

std::vector<std::string> ApplicationIconFiles() {
  std::vector<std::string> Files;
  for (int Size : {16, 24, 32, 48, 64, 128, 256})
    Files.push_back(":/trovamel/icons/trovamel-" + std::to_string(Size) + ".png");
  return Files;
}

int RunProgram(int Argc, char** Argv) {
  const TCommandLine Line = ParseCommandLine(Argc, Argv);
  if (!Line.Error.empty()) {
    WriteStderr("trovamel: " + Line.Error + "\nTry 'trovamel --help'.\n");
    return kExitUsage;
  }
  if (Line.Help) {
    WriteStdout(UsageText(SettingsFileNow(Line)));
    return 0;
  }
  if (Line.Version) {
    WriteStdout(VersionText());
    return 0;
  }
  if (Line.ListDrives) return ListDrives(Line);
  if (Line.Fill) return RunInTerminal(Line);

  // "-platform offscreen", "--platform=offscreen": the toolkit's choice decides what must be there.
  std::string Platform;
  const std::vector<std::string>& Args = Line.ToolkitArguments;
  for (std::size_t I = 1; I < Args.size(); ++I) {
    const std::string Name = Args[I].substr(Args[I].rfind("--", 0) == 0 ? 2 : 1);
    if (Name == "platform" && I + 1 < Args.size()) Platform = Args[I + 1];
    if (Name.rfind("platform=", 0) == 0) Platform = Name.substr(9);
  }
  std::string Why;
  if (!DisplayAvailable(Platform, Why)) {
    WriteStderr("trovamel: cannot open the window: " + Why + " (run under a desktop, or use --fill)\n");
    return kExitError;
  }
  // The toolkit keeps the arguments it is given for the life of the process.
  static std::vector<std::string> Arguments;
  static std::vector<char*> Pointers;
  Arguments = Line.ToolkitArguments;
  for (std::string& A : Arguments)
    Pointers.push_back(A.data());
  Pointers.push_back(nullptr);
  static int Count = static_cast<int>(Arguments.size());
  TApplication& Application = TApplication::Initialize(Count, Pointers.data());
  Application.SetIcon(ApplicationIconFiles());
  TForm1* Form = Application.CreateForm<TForm1>();
  if (!Line.SettingsFile.empty()) Form->SetSettingsFile(ExpandFileName(Line.SettingsFile));
  Application.Run();
  return 0;
}

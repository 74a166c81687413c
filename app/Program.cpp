// Choosing between the window and the terminal, and starting the window only where it can show.
#include "app/Program.h"

#include <vector>

#include "app/CommandLine.h"
#include "app/ExitCodes.h"
#include "app/InitSettings.h"
#include "app/ListDrives.h"
#include "app/SettingsInUse.h"
#include "app/Terminal.h"
#include "platform/Platform.h"

namespace {

#if TROVAMEL_WITH_WINDOW
// Where the window program may be, in Windows form: beside this one (the build tree), then in its
// library folder (installed).
std::vector<std::string> WindowProgramPlaces() {
  const std::string Folder = ExtractFilePath(ExecutablePath());
  return {Folder + "trovamel-window", ExpandFileName(Folder + TROVAMEL_WINDOW_FOLDER "/trovamel-window")};
}

// "-platform offscreen", "--platform=offscreen": the toolkit's choice decides what must be there.
std::string ToolkitPlatform(const std::vector<std::string>& Args) {
  std::string Platform;
  for (std::size_t I = 1; I < Args.size(); ++I) {
    const std::string Name = Args[I].substr(Args[I].rfind("--", 0) == 0 ? 2 : 1);
    if (Name == "platform" && I + 1 < Args.size()) Platform = Args[I + 1];
    if (Name.rfind("platform=", 0) == 0) Platform = Name.substr(9);
  }
  return Platform;
}
#endif

// Opens the window; returns only where it cannot, with the exit code.
int OpenWindow(const TCommandLine& Line) {
#if !TROVAMEL_WITH_WINDOW
  (void)Line;
  WriteStderr("trovamel: cannot open the window: this trovamel is built without it (use --fill)\n");
  return kExitError;
#else
  const std::vector<std::string> Places = WindowProgramPlaces();
  std::string Program;
  for (const std::string& Place : Places)
    if (Program.empty() && FileExists(Place)) Program = Place;
  if (Program.empty()) {
    WriteStderr("trovamel: cannot open the window: no " + ToHostPath(Places[0]) + " nor " +
                ToHostPath(Places[1]) + " (use --fill)\n");
    return kExitError;
  }
  const std::vector<std::string>& Args = Line.ToolkitArguments;
  std::string Why;
  if (!DisplayAvailable(ToolkitPlatform(Args), Why)) {
    WriteStderr("trovamel: cannot open the window: " + Why + " (run under a desktop, or use --fill)\n");
    return kExitError;
  }
  // The window program takes this process's place: one process id, so signals and the terminal need no
  // passing on. It is told the settings file found here, as its own folder holds none.
  std::vector<std::string> Argv{Args[0], "--settings", SettingsFileInUse(Line)};
  Argv.insert(Argv.end(), Args.begin() + 1, Args.end());
  const TSysError Error = ReplaceProcess(ToHostPath(Program), Argv);
  WriteStderr("trovamel: cannot open the window: " + ToHostPath(Program) + ": " +
              SysErrorMessage(Error.Number) + "\n");
  return kExitError;
#endif
}

} // namespace

int RunProgram(int Argc, char** Argv) {
  // Before anything opens a file: a pipe or lock must never take the number of a closed stream.
  OpenClosedStandardStreams();
  const TCommandLine Line = ParseCommandLine(Argc, Argv);
  if (!Line.Error.empty()) {
    WriteStderr("trovamel: " + Line.Error + "\nTry 'trovamel --help'.\n");
    return kExitUsage;
  }
  if (Line.Help) {
    return PrintOnStdout(UsageText(SettingsFileInUse(Line)), 0);
  }
  if (Line.Version) {
    return PrintOnStdout(VersionText(), 0);
  }
  if (Line.Init) return InitSettings(Line);
  if (Line.ListDrives) return ListDrives(Line);
  if (Line.Fill) return RunInTerminal(Line);
  return OpenWindow(Line);
}

// --init: the template Parameters writes, by the same exclusive create.
#include "app/InitSettings.h"

#include "app/ExitCodes.h"
#include "app/SettingsInUse.h"
#include "app/Terminal.h"
#include "app/TerminalText.h"
#include "fill/SettingsTemplate.h"
#include "platform/Platform.h"

// Resolves the settings path from the command line, converts it to Windows form for the create
// call and maps the outcome to an exit code. FileExists is tested before the general failure, so
// that a file already there gets its own message.
int InitSettings(const TCommandLine& Line) {
  const std::string Host = SettingsFileInUse(Line);
  const TSysError Error = CreateNewFileAndFolders(ToWindowsPath(Host), SettingsTemplateText());
  if (Error == WinError::FileExists) {
    WriteStderr("trovamel: " + TerminalText(Host) + " exists already; --init leaves it as it is.\n");
    return kExitError;
  }
  if (Error.Failed()) {
    WriteStderr("trovamel: cannot write " + TerminalText(Host) + ": " + SysErrorMessage(Error.Number) + "\n");
    return kExitError;
  }
  return PrintOnStdout(TerminalText(Host) + "\n", kExitFilled);
}

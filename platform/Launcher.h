// Starting another program from a Windows-style command line, never through a shell.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/Errors.h"
#include "platform/Types.h"

constexpr int SW_SHOW = 5;

// What WinExec returns: above 31 when the program started, as the old launcher did.
constexpr unsigned WinExecStarted = 33;
// The program could not be started: not on the PATH, or its start failed (for "notepad": no text editor).
constexpr unsigned WinExecNoProgram = 2;
// "notepad": the file to open was declined, could not be made, or has no host path.
constexpr unsigned WinExecNotOpened = 3;

// "notepad " + path: the rest of the line is one path, spaces and all; a path that does not exist is
// first offered for creation (a Yes/No question, caption "Trovamel"), and made holding NewFileText; it
// then opens in the desktop's text editor (xdg-open with that host path). Any other line is split at
// blanks into an argument vector. The program is started detached and not waited for; a failure shows
// nothing, and only the returned value tells it.
unsigned WinExec(const std::string& CmdLine, int CmdShow, const std::string& NewFileText = "");

// Makes the file Path (Windows form) holding Text where no file is: WinError::FileExists when one is,
// which stays as it is. A file cut short by a failed write goes again.
[[nodiscard]] TSysError CreateNewFile(const std::string& Path, const std::string& Text);
// The same, making the folders above it that do not exist yet (readable by their owner only).
[[nodiscard]] TSysError CreateNewFileAndFolders(const std::string& Path, const std::string& Text);

// Replaces this process with the program at HostPath, Argv its argument vector (Argv[0] the name it
// is given): the same process id, streams, current folder, environment and signal dispositions, so
// nothing needs passing on. Returns only where that failed, with the reason.
TSysError ReplaceProcess(const std::string& HostPath, const std::vector<std::string>& Argv);

// Test seam: replaces the starting of programs; it receives the argument vector. nullptr restores it.
using TLauncher = std::function<void(const std::vector<std::string>& Argv)>;
void SetLauncher(TLauncher Launcher);

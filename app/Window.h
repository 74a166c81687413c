// The window program: the main window and the toolkit's loop, started by trovamel in its own place.
#pragma once

// "trovamel-window --settings FILE [toolkit options]": FILE is the settings file trovamel found or was
// told, in Windows form. Returns the process's exit code once the window has closed.
int RunWindow(int Argc, char** Argv);

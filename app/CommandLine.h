// The program's command line: its own options, and what goes on to the window toolkit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TCommandLine {
  bool Fill = false;
  bool DryRun = false;
  bool Quiet = false;
  bool Json = false; // one JSON document on stdout: the fill's report, or the list of drives
  bool Help = false;
  bool Version = false;
  bool ListDrives = false;  // --list-drives
  bool Init = false;        // --init: write the settings template
  bool AllDrives = false;   // --all: with --list-drives, loop devices and fixed disks too
  std::string SettingsFile; // as given, "" for the usual one
  std::string ListFile;     // --list FILE: the candidates from FILE, "-" for standard input; "" for none
  bool SeedGiven = false;
  std::uint64_t Seed = 0; // --seed N: the fill's random picks, fixed
  // The program name and every argument that is not ours, for the toolkit (-platform, -style, ...).
  std::vector<std::string> ToolkitArguments;
  std::string Error; // a usage error, "" when the line is good
};

// "trovamel --fill --settings my.ini" -> Fill, SettingsFile "my.ini". Options the toolkit takes
// ("-platform offscreen", "--style=Fusion") pass on to it, and only to the window.
TCommandLine ParseCommandLine(int Argc, const char* const* Argv);
// The text of --help; SettingsFile is the settings file a run would read now, as the user writes it.
std::string UsageText(const std::string& SettingsFile);
// The text of --version.
std::string VersionText();

// Parsing the command line: ours first, the toolkit's options passed on, anything else refused.
#include "app/CommandLine.h"
#include "app/ExitCodes.h"

#include <array>
#include <cstdint>
#include <string_view>

#ifndef TROVAMEL_VERSION
#define TROVAMEL_VERSION "unknown"
#endif

namespace {

// The toolkit's own options (one dash or two), and whether each takes a value.
struct TToolkitOption {
  std::string_view Name;
  bool TakesValue;
};
constexpr std::array<TToolkitOption, 21> ToolkitOptions{{
    {"platform", true},      {"platformpluginpath", true},
    {"platformtheme", true}, {"plugin", true},
    {"qmljsdebugger", true}, {"style", true},
    {"stylesheet", true},    {"session", true},
    {"widgetcount", false},  {"reverse", false},
    {"display", true},       {"geometry", true},
    {"font", true},          {"fn", true},
    {"name", true},          {"title", true},
    {"visual", true},        {"ncols", true},
    {"cmap", false},         {"nograb", false},
    {"dograb", false},
}};

// A whole number of 64 bits in decimal, nothing else.
bool ParseSeed(std::string_view Text, std::uint64_t& Seed) {
  if (Text.empty() || Text.size() > 20) return false;
  std::uint64_t Value = 0;
  for (const char C : Text) {
    if (C < '0' || C > '9') return false;
    const auto Digit = static_cast<std::uint64_t>(C - '0');
    if (Value > (UINT64_MAX - Digit) / 10) return false;
    Value = Value * 10 + Digit;
  }
  Seed = Value;
  return true;
}

const TToolkitOption* FindToolkitOption(std::string_view Name) {
  for (const TToolkitOption& O : ToolkitOptions)
    if (O.Name == Name) return &O;
  return nullptr;
}

} // namespace

TCommandLine ParseCommandLine(int Argc, const char* const* Argv) {
  TCommandLine Line;
  Line.ToolkitArguments.emplace_back(Argc > 0 && Argv[0] != nullptr ? Argv[0] : "trovamel");
  bool OptionsEnded = false;
  for (int I = 1; I < Argc; ++I) {
    const std::string_view Arg = Argv[I];
    // No option or toolkit argument takes an operand: whatever is not an option is an error.
    if (OptionsEnded || Arg.empty() || Arg[0] != '-' || Arg == "-") {
      Line.Error = "unexpected operand '" + std::string(Arg) + "'";
      return Line;
    }
    if (Arg == "--") {
      OptionsEnded = true;
    } else if (Arg == "--fill") {
      Line.Fill = true;
    } else if (Arg == "--dry-run") {
      Line.DryRun = true;
    } else if (Arg == "--quiet") {
      Line.Quiet = true;
    } else if (Arg == "--json") {
      Line.Json = true;
    } else if (Arg == "--help" || Arg == "-h") {
      Line.Help = true;
    } else if (Arg == "--version" || Arg == "-V") {
      Line.Version = true;
    } else if (Arg == "--list-drives") {
      Line.ListDrives = true;
    } else if (Arg == "--all") {
      Line.AllDrives = true;
    } else if (Arg == "--seed" || Arg.rfind("--seed=", 0) == 0) {
      const bool Separate = Arg == "--seed";
      if (Separate && I + 1 >= Argc) {
        Line.Error = "--seed needs a whole number";
        return Line;
      }
      if (!ParseSeed(Separate ? std::string_view(Argv[++I]) : Arg.substr(7), Line.Seed)) {
        Line.Error = "--seed needs a whole number from 0 to 18446744073709551615";
        return Line;
      }
      Line.SeedGiven = true;
    } else if (Arg == "--settings" || Arg.rfind("--settings=", 0) == 0) {
      if (Arg == "--settings") {
        if (I + 1 >= Argc) {
          Line.Error = "--settings needs a file";
          return Line;
        }
        Line.SettingsFile = Argv[++I];
      } else {
        Line.SettingsFile = std::string(Arg.substr(11));
      }
      if (Line.SettingsFile.empty()) {
        Line.Error = "--settings needs a file";
        return Line;
      }
    } else {
      // -name, --name, -name=value or --name=value of the toolkit's
      std::string_view Name = Arg.substr(Arg.rfind("--", 0) == 0 ? 2 : 1);
      const std::size_t Equals = Name.find('=');
      const bool HasValue = Equals != std::string_view::npos;
      if (HasValue) Name = Name.substr(0, Equals);
      const TToolkitOption* Option = FindToolkitOption(Name);
      if (Option == nullptr) {
        Line.Error = "unknown option " + std::string(Arg);
        return Line;
      }
      Line.ToolkitArguments.emplace_back(Arg);
      if (Option->TakesValue && !HasValue) {
        if (I + 1 >= Argc) {
          Line.Error = std::string(Arg) + " needs a value";
          return Line;
        }
        Line.ToolkitArguments.emplace_back(Argv[++I]);
      }
    }
  }
  if (Line.DryRun && !Line.Fill)
    Line.Error = "--dry-run goes with --fill";
  else if (Line.Quiet && !Line.Fill)
    Line.Error = "--quiet goes with --fill";
  else if (Line.AllDrives && !Line.ListDrives)
    Line.Error = "--all goes with --list-drives";
  else if (Line.SeedGiven && !Line.Fill)
    Line.Error = "--seed goes with --fill";
  else if (Line.Json && !Line.ListDrives && !Line.Fill)
    Line.Error = "--json goes with --fill or --list-drives";
  else if (Line.ListDrives && Line.Fill)
    Line.Error = "--list-drives does not go with --fill";
  else if ((Line.Fill || Line.ListDrives) && Line.ToolkitArguments.size() > 1)
    Line.Error = "window option " + Line.ToolkitArguments[1] + " does not go with " +
                 (Line.Fill ? "--fill" : "--list-drives");
  return Line;
}

std::string UsageText(const std::string& SettingsFile) {
  return "Usage: trovamel [--settings FILE] [window options]\n"
         "       trovamel --fill [--dry-run] [--seed N] [--json] [--quiet] [--settings FILE]\n"
         "       trovamel --list-drives [--all] [--json]\n"
         "\n"
         "Fills a drive (a USB stick, an SD card, a music player) with a random selection of files\n"
         "from a collection, as trovamel.ini says: source folders, target drive, budget, extensions.\n"
         "Without --fill it opens the window; \"Go go go !\" runs one fill.\n"
         "\n"
         "  --fill           run one fill in the terminal, as the button does, and exit\n"
         "  --dry-run        with --fill: read the settings, test the drive and collect the candidates,\n"
         "                   change nothing, and list what the clearing would delete\n"
         "  --seed N         with --fill: fix the random picks (0 to 2^64 - 1), so that a run can be\n"
         "                   replayed; a dry run with a seed lists the copies the fill would make\n"
         "  --json           with --fill: print the run's report as one JSON document on stdout, and\n"
         "                   nothing else there (see the man page)\n"
         "  --quiet          with --fill: print nothing but errors; with --json, nothing at all on\n"
         "                   stderr, as the document holds every message\n"
         "  --settings FILE  read FILE instead of the usual settings file\n"
         "  --list-drives    list the removable drives mounted now, each with the [Drives] line that\n"
         "                   names it by label (F=LABEL=PLAYER); --all lists every drive, --json\n"
         "                   prints a JSON array\n"
         "  -h, --help       print this text\n"
         "  -V, --version    print the version\n"
         "  --               end the options\n"
         "\n"
         "--dry-run, --seed, --json and --quiet exist only on the command line; the window, like\n"
         "--fill, follows every key of the settings file.\n"
         "Window options (-platform, -style, -geometry, ...) go to the window toolkit.\n"
         "\n"
         "Settings file: " +
         SettingsFile + "\n\n" + std::string(ExitCodeTable());
}

std::string VersionText() {
  return std::string("trovamel ") + TROVAMEL_VERSION +
         "\n"
         "Copyright (C) 2026 Trovamel developers\n"
         "License: MIT (Expat) <https://opensource.org/license/mit>\n"
         "This is free software: you are free to change and redistribute it.\n"
         "There is NO WARRANTY, to the extent permitted by law.\n";
}

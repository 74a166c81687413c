// Parsing the command line: ours first, the toolkit's options passed on, anything else refused.
#include "app/CommandLine.h"
#include "app/ExitCodes.h"

#include <array>
#include <cstdint>
#include <string_view>

#ifndef TROVAMEL_VERSION
// Stands in where the build defines no version; VersionText appends it to a std::string, so a
// definition from the build must be a string too.
#define TROVAMEL_VERSION "unknown"
#endif

namespace {

// The toolkit's own options (one dash or two), and whether each takes a value.
struct TToolkitOption {
  // Without dashes or "=value", as ReadToolkitArgument strips both before the lookup.
  std::string_view Name;
  // Decides whether the following argument is consumed as well. With a wrong true the next option
  // would be swallowed as a value; with a wrong false the value would be refused as an operand.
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
  // The largest value, 18446744073709551615, has 20 digits. Leading zeros count towards the limit,
  // so a longer text is refused even where its number would fit.
  if (Text.empty() || Text.size() > 20) return false;
  std::uint64_t Value = 0;
  for (const char C : Text) {
    if (C < '0' || C > '9') return false;
    const auto Digit = static_cast<std::uint64_t>(C - '0');
    // Tests before multiplying, since unsigned arithmetic would wrap silently. With Value
    // 1844674407370955161, a last digit 5 gives the limit 1844674407370955161 and passes; a 6
    // gives 1844674407370955160 and is refused.
    if (Value > (UINT64_MAX - Digit) / 10) return false;
    Value = Value * 10 + Digit;
  }
  // Written only once the whole text has passed, so a refused seed leaves the caller's value as it
  // was.
  Seed = Value;
  return true;
}

// Exact, case-sensitive match. The pointer goes into a constant table that lives as long as the
// program; nullptr means the name is not the toolkit's.
const TToolkitOption* FindToolkitOption(std::string_view Name) {
  for (const TToolkitOption& O : ToolkitOptions)
    if (O.Name == Name) return &O;
  return nullptr;
}

// The options that take no value, each with the field it sets.
struct TSwitch {
  // Short is "" where there is no short form. That cannot match by accident, because Read refuses
  // an empty argument before it tries the switches.
  std::string_view Name, Short;
  bool TCommandLine::*Field;
};
// A new switch needs its field in TCommandLine, a line in UsageText and, where it depends on
// others, a rule in CombinationError.
constexpr std::array<TSwitch, 9> Switches{{
    {"--fill", "", &TCommandLine::Fill},
    {"--dry-run", "", &TCommandLine::DryRun},
    {"--quiet", "", &TCommandLine::Quiet},
    {"--json", "", &TCommandLine::Json},
    {"--help", "-h", &TCommandLine::Help},
    {"--version", "-V", &TCommandLine::Version},
    {"--list-drives", "", &TCommandLine::ListDrives},
    {"--all", "", &TCommandLine::AllDrives},
    {"--init", "", &TCommandLine::Init},
}};

// The command line being read: the arguments, the one at I, and what they give.
class TLineReader {
public:
  TLineReader(int Argc, const char* const* Argv) : FArgc(Argc), FArgv(Argv) {
    // Entry 0 is the program name and is there even with no arguments at all, so "size() > 1" in
    // CombinationError means that a window option was given.
    FLine.ToolkitArguments.emplace_back(Argc > 0 && Argv[0] != nullptr ? Argv[0] : "trovamel");
  }

  // Tries the readers in turn, ours before the toolkit's. Each returns false only when the
  // argument is not its own; a bad value returns true with Error set, which ends the loop. The
  // first error is therefore the one reported.
  TCommandLine Read() {
    bool OptionsEnded = false;
    // FI is also moved on by TakeValue and ReadToolkitArgument when they consume a separate value,
    // so the increment here steps past that value.
    for (FI = 1; FI < FArgc && FLine.Error.empty(); ++FI) {
      const std::string_view Arg = FArgv[FI];
      // No option or toolkit argument takes an operand: whatever is not an option is an error.
      if (OptionsEnded || Arg.empty() || Arg[0] != '-' || Arg == "-")
        FLine.Error = "unexpected operand '" + std::string(Arg) + "'";
      else if (Arg == "--")
        OptionsEnded = true;
      else if (!ReadSwitch(Arg) && !ReadSeed(Arg) &&
               !ReadFile(Arg, "--settings", "--settings needs a file", &TCommandLine::SettingsFile) &&
               !ReadFile(Arg, "--list", "--list needs a file, or - for standard input",
                         &TCommandLine::ListFile))
        ReadToolkitArgument(Arg);
    }
    // Combinations are judged only after every argument was read, so their order on the line does
    // not matter: "--dry-run --fill" is as good as "--fill --dry-run".
    if (FLine.Error.empty()) FLine.Error = CombinationError(FLine);
    return FLine;
  }

private:
  bool ReadSwitch(std::string_view Arg) {
    for (const TSwitch& S : Switches)
      if (Arg == S.Name || Arg == S.Short) {
        FLine.*S.Field = true;
        return true;
      }
    return false;
  }

  // "--name VALUE" or "--name=VALUE": false when Arg is neither; Missing when no value follows.
  bool TakeValue(std::string_view Arg, std::string_view Name, std::string_view& Value, bool& Missing) {
    Missing = false;
    // The next argument is taken whatever it looks like, a leading dash included; that is how
    // "--list -" reaches ListFile.
    if (Arg == Name) {
      Missing = FI + 1 >= FArgc;
      if (!Missing) Value = FArgv[++FI];
      return true;
    }
    // The length test comes first, so that the index after the name is within Arg. For "--seed=42"
    // that is Arg[6], '=', and the value starts at 7; "--seeds" has an 's' there and is not ours.
    if (Arg.size() <= Name.size() || Arg.substr(0, Name.size()) != Name || Arg[Name.size()] != '=')
      return false;
    Value = Arg.substr(Name.size() + 1);
    return true;
  }

  bool ReadSeed(std::string_view Arg) {
    std::string_view Value;
    bool Missing = false;
    // Missing is looked at only after a true result. "--seed=" is not Missing: its empty value is
    // refused by ParseSeed instead.
    if (!TakeValue(Arg, "--seed", Value, Missing)) return false;
    if (Missing)
      FLine.Error = "--seed needs a whole number";
    else if (!ParseSeed(Value, FLine.Seed))
      FLine.Error = "--seed needs a whole number from 0 to 18446744073709551615";
    else
      FLine.SeedGiven = true;
    return true;
  }

  // "--name FILE" into Field; Needs is the error where no file follows.
  bool ReadFile(std::string_view Arg, std::string_view Name, const char* Needs,
                std::string TCommandLine::*Field) {
    std::string_view Value;
    bool Missing = false;
    if (!TakeValue(Arg, Name, Value, Missing)) return false;
    // An empty name is refused because "" in the field already means that the option was not
    // given.
    if (Missing || Value.empty())
      FLine.Error = Needs;
    else
      FLine.*Field = std::string(Value);
    return true;
  }

  // -name, --name, -name=value or --name=value of the toolkit's
  void ReadToolkitArgument(std::string_view Arg) {
    // rfind from position 0 is a prefix test: it strips two dashes or one. "--style=Fusion"
    // becomes "style=Fusion", then "style" once the part from '=' is cut.
    std::string_view Name = Arg.substr(Arg.rfind("--", 0) == 0 ? 2 : 1);
    const std::size_t Equals = Name.find('=');
    const bool HasValue = Equals != std::string_view::npos;
    if (HasValue) Name = Name.substr(0, Equals);
    const TToolkitOption* Option = FindToolkitOption(Name);
    if (Option == nullptr) {
      FLine.Error = "unknown option " + std::string(Arg);
      return;
    }
    // Passed on exactly as written, dashes and "=value" included; a separate value follows as an
    // entry of its own, so "-platform offscreen" adds two.
    FLine.ToolkitArguments.emplace_back(Arg);
    if (!Option->TakesValue || HasValue) return;
    if (FI + 1 >= FArgc)
      FLine.Error = std::string(Arg) + " needs a value";
    else
      FLine.ToolkitArguments.emplace_back(FArgv[++FI]);
  }

  // The options that do not go together, the first pair found.
  static std::string CombinationError(const TCommandLine& Line) {
    // Tested first, so that --init with any of these gets its own message rather than one of the
    // rules below.
    if (Line.Init &&
        (Line.Fill || Line.DryRun || Line.Quiet || Line.Json || Line.ListDrives || Line.AllDrives ||
         Line.SeedGiven || !Line.ListFile.empty() || Line.ToolkitArguments.size() > 1))
      return "--init goes with --settings only";
    if (Line.DryRun && !Line.Fill) return "--dry-run goes with --fill";
    if (Line.Quiet && !Line.Fill) return "--quiet goes with --fill";
    if (Line.AllDrives && !Line.ListDrives) return "--all goes with --list-drives";
    if (Line.SeedGiven && !Line.Fill) return "--seed goes with --fill";
    if (!Line.ListFile.empty() && !Line.Fill) return "--list goes with --fill";
    if (Line.Json && !Line.ListDrives && !Line.Fill) return "--json goes with --fill or --list-drives";
    if (Line.ListDrives && Line.Fill) return "--list-drives does not go with --fill";
    // Entry 1 is the first window option given. Neither of these modes opens a window, so the
    // option would have no effect.
    if ((Line.Fill || Line.ListDrives) && Line.ToolkitArguments.size() > 1)
      return "window option " + Line.ToolkitArguments[1] + " does not go with " +
             (Line.Fill ? "--fill" : "--list-drives");
    return "";
  }

  const int FArgc;
  const char* const* const FArgv;
  // Index of the last argument consumed, shared by the loop in Read and the readers that take a
  // value.
  int FI = 1;
  TCommandLine FLine;
};

} // namespace

TCommandLine ParseCommandLine(int Argc, const char* const* Argv) {
  return TLineReader(Argc, Argv).Read();
}

// The adjacent literals are joined into one before the first +, which appends a std::string; the
// exit codes come from ExitCodeTable, so that they are worded in one place.
std::string UsageText(const std::string& SettingsFile) {
  return "Usage: trovamel [--settings FILE] [window options]\n"
         "       trovamel --fill [--dry-run] [--seed N] [--json] [--quiet] [--list FILE] [--settings FILE]\n"
         "       trovamel --list-drives [--all] [--json]\n"
         "       trovamel --init [--settings FILE]\n"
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
         "  --list FILE      with --fill: the candidates are the files FILE lists (a playlist, or paths\n"
         "                   one a line) in place of the settings' List; - reads the list from\n"
         "                   standard input, which only the command line can\n"
         "  --settings FILE  read FILE instead of the usual settings file\n"
         "  --list-drives    list the removable drives mounted now, each with the [Drives] line that\n"
         "                   names it by label (F=LABEL=PLAYER); --all lists every drive, --json\n"
         "                   prints a JSON array\n"
         "  --init           write the settings template (Clear=own and TargetFolder=Music set, every\n"
         "                   other key commented out) where the settings file is read, and print its\n"
         "                   path; a file already there is left as it is (exit 1)\n"
         "  -h, --help       print this text\n"
         "  -V, --version    print the version\n"
         "  --               end the options\n"
         "\n"
         "--dry-run, --seed, --json, --quiet and --list - exist only on the command line; the window,\n"
         "like --fill, follows every key of the settings file.\n"
         "Window options (-platform, -style, -geometry, ...) go to the window toolkit.\n"
         "\n"
         "Settings file: " +
         SettingsFile + "\n\n" + std::string(ExitCodeTable());
}

std::string VersionText() {
  // Starts from a std::string because two string literals cannot be added with +.
  return std::string("trovamel ") + TROVAMEL_VERSION +
         "\n"
         "Copyright (C) 2026 Trovamel developers\n"
         "License: MIT (Expat) <https://opensource.org/license/mit>\n"
         "This is free software: you are free to change and redistribute it.\n"
         "There is NO WARRANTY, to the extent permitted by law.\n";
}

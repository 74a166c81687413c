// The commented settings file that Parameters writes.
#include "fill/SettingsTemplate.h"

#include <array>

#include "fill/SettingKeys.h"

namespace {

// One key of the template: what it does, in one line, and the commented line that shows it.
struct TTemplateKey {
  const char* Section;
  const char* What;
  const char* Example;
};

// The basic keys, in file order, each section once in a row. The keys beyond them follow in [Default],
// from the settings' table (fill/SettingKeys.cpp), each with its one line.
constexpr std::array<TTemplateKey, 8> Keys{{
    {"Drives", "The target drive by the stick's label: the letter names whichever stick bears it.",
     ";F=LABEL=PLAYER"},
    {"Drives", "Or by the folder the stick is mounted on (findmnt shows it); ~/ is your home folder.",
     ";F=/media/you/PLAYER"},
    {"Default", "The folders to pick from, separated by \";\", searched with their subfolders.",
     ";Directory=~/Music"},
    {"Default", "The target: the letter of a drive named in [Drives] above.", ";Letter=F"},
    {"Default",
     "The budget in MiB (1024 is 1 GiB): at most this much is copied; all: what the stick holds once cleared.",
     ";Size=1000"},
    {"Default", "The first extension to collect, without the dot; one extension a key.", ";Ext0=mp3"},
    {"Default", "The next one: Ext1, Ext2, ... are read up to the first one missing.", ";Ext1=ogg"},
    {"Default", "One more; a key with a dot, a comma or a space in its value matches nothing.", ";Ext2=flac"},
}};

} // namespace

std::string SettingsTemplateText() {
  std::string Text =
      "; Trovamel settings.\n"
      ";\n"
      "; Every fill first clears the target folder, then copies random picks into it.\n"
      "; With Clear=own, as set below, the clearing deletes only the copies and the playlist that\n"
      "; earlier fills wrote and that are still as they wrote them (.trovamel-history records them):\n"
      "; your own files stay, and so does a copy you changed.\n"
      "; Clear=all would DELETE EVERY FILE of the extensions below (Ext0, Ext1, ...) ANYWHERE in the\n"
      "; target folder, in all its folders, not only the files Trovamel copied.\n"
      "; TargetFolder=Music keeps all that a fill writes, and its clearing, in the folder Music of the\n"
      "; stick. Try trovamel --fill --dry-run first: it lists what a fill would delete, and why.\n"
      ";\n"
      "; Every key below but Clear and TargetFolder is commented out: remove the \";\" in front of each\n"
      "; one you set. A run refuses to start while a key it needs is still commented out.\n";
  const char* Section = "";
  for (const TTemplateKey& Key : Keys) {
    if (std::string(Section) != Key.Section) {
      Section = Key.Section;
      Text += std::string("\n[") + Section + "]\n";
    }
    Text += std::string("; ") + Key.What + "\n" + Key.Example + "\n";
  }
  for (const TSettingKey& Key : SettingKeys())
    Text += std::string("; ") + Key.Help + "\n" + Key.Example + "\n";
  return Text;
}

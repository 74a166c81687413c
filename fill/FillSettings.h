// The settings of a run as one value: every key of the settings file read once, at the start of the
// run, with what the reading found. The stages take this value (or the part they need), never the file.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "fill/ConvertSettings.h"
#include "fill/EjectOutcome.h"
#include "fill/LayoutSettings.h"
#include "fill/RewriteValues.h"
#include "fill/SettingKeys.h"
#include "fill/SettingsCheck.h"
#include "platform/Types.h"

struct TFillSettings {
  std::string File;  // the settings file, Windows path
  std::string Shown; // how messages name it: its host path
  // [Drives] as written (a folder with ~/ expanded, or LABEL=, UUID=), by upper-case letter; the
  // first key of a letter wins.
  std::map<char, std::string> Drives;
  std::string Directory; // the source folders, ~/ expanded
  std::string Letter;    // "F" ("F:" as written is taken as "F")
  std::string SizeText;  // Size as written, for messages
  // In bytes; with SizeAll, 0 until the plan gives the budget from the room.
  std::int64_t MaxBytes = 0;
  bool SizeAll = false;        // Size=all: the budget is the room the clearing leaves, less ReserveMiB
  std::int64_t ReserveMiB = 0; // Reserve
  TStringList Extensions;      // Ext0, Ext1, ... up to the first missing
  TLayoutSettings Layout;      // FilesPerFolder, Numbered, Playlist
  bool Fresh = false;
  bool ClearOwn = false;    // Clear=own: the clearing deletes only the copies the history records
  std::string TargetFolder; // TargetFolder, "/" between its names: where the fill writes; "" the root
  std::vector<std::string> Excludes; // Exclude0, Exclude1, ... up to the first missing
  std::string ListFile;              // List, ~/ expanded: the files it lists in place of the search
  // Duration: the copies' playing time at most, in ms; 0 for no such budget.
  std::int64_t DurationMs = 0;
  std::string DurationText; // as written, "" for none
  // ExcludeGenre: the genres whose files are left out before any pick.
  std::vector<std::string> ExcludedGenres;
  TEjectMode Eject = TEjectMode::None; // Eject: after a fill that ran whole
  // Pick=album, Balance=artist, Spacing=artist: whole albums, artists drawn with equal chance, a play
  // order that keeps one artist's plays apart.
  bool PickAlbums = false, BalanceArtists = false, SpaceArtists = false;
  // ID3 and CoverMax: what the landing rewrites of a copy's bytes.
  TRewriteAsk Rewrite;
  TConvertSettings Convert; // Convert, Bitrate, ConvertFrom
  // The keys beyond the basic ones that the file gives a value, in table order.
  std::vector<const TSettingKey*> Given;
  // What the reading found, in the order found: warnings, then at most one error, which refuses the
  // run and ends the reading.
  std::vector<TSettingsFinding> Findings;

  // The error among the findings; nullptr when the settings may run.
  const TSettingsFinding* Refusal() const;
  // A setting needs the candidates' tags (a conversion carries them); without one no tag is read.
  bool ReadsTags() const {
    return DurationMs > 0 || !ExcludedGenres.empty() || PickAlbums || BalanceArtists || SpaceArtists ||
           Convert.ToMp3;
  }
  // A setting asks for copies' bytes to be rewritten as they land.
  bool RewritesCopies() const { return Rewrite.Id3v23 || Rewrite.CoverMax > 0; }
};

// Reads the settings file File (Windows path), every key and its checks.
TFillSettings ReadFillSettings(const std::string& File);

// A fill keeps the target's history when its settings ask for what reads it back: fresh picks, a
// playlist, which the next fill clears by its record whatever its settings then say, or Clear=own,
// whose next clearing takes only what it records. Never for a settings file with only the basic keys.
bool HistoryNeeded(const TFillSettings& Settings);
// The history is one the next fill cannot do without (fresh picks): a fill that could not write it
// fails.
bool HistoryRequired(const TFillSettings& Settings);
// The same from the file's Text, as if read from File (which names it in messages).
TFillSettings FillSettingsFromText(const std::string& Text, const std::string& File);

// Maps the drive letters of the settings' [Drives], after resetting the map (Z: stays /).
void MapSettingsDrives(const TFillSettings& Settings);

// "The setting Key="Value" in Shown Fault; nothing was deleted.": a refused value of a key.
std::string SettingRefusalText(const std::string& Key, const std::string& Value, const std::string& Shown,
                               const std::string& Fault);

// One key beyond the basic ones as a run took it, for the plan.
struct TParsedSetting {
  std::string Key;
  TSettingValue Value;
  bool Given = false; // the file gave it a value; otherwise Value is what absence means
};
// Every key of the table, in its order.
std::vector<TParsedSetting> ParsedSettings(const TFillSettings& Settings);

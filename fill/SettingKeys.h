// The keys of [Default] beyond Directory, Letter, Size and Ext0, Ext1, ...: one row each, with the
// values it takes, what it means when absent, one line of help and how it is read. The reader, the
// settings template, the README and the man page all take them from this one table.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct TFillSettings;

// A key's value as read: a count, a switch, a name ("" for none) or a family's values in key order.
using TSettingValue = std::variant<std::int64_t, bool, std::string, std::vector<std::string>>;

struct TSettingKey {
  const char* Name;    // "FilesPerFolder", as the docs spell it; the file's may differ in case
  const char* Values;  // what it takes, for the docs: "a whole number, 0 or more"
  const char* Absent;  // what absent or empty means: "0"
  const char* Help;    // one line: what it does
  const char* Example; // the template's line, commented out: ";FilesPerFolder=250"
  // Reads Value (never empty) into Settings: "" when taken, else why not, as the end of a sentence
  // that names the key and the value ("is neither 0 nor 1").
  std::string (*Read)(const std::string& Value, TFillSettings& Settings);
  // Its value in Settings, as read or as absent means.
  TSettingValue (*Parsed)(const TFillSettings& Settings);
  // A numbered family, as Ext0, Ext1, ... are: Name ends in 0, and the keys with 1, 2, ... in its
  // place follow, read up to the first missing; Read takes each value in turn.
  bool Family = false;
};

// Every row, in the order the reader, the template and the docs take them.
std::span<const TSettingKey> SettingKeys();
// The row of Name, ignoring case as the INI reader does, a family's row for any of its keys written
// as the reader writes them ("Exclude7", not "Exclude07"); nullptr for none.
const TSettingKey* FindSettingKey(std::string_view Name);
// Directory, Letter, Size and Ext followed by a number from 0 to 65535 as the reader writes it
// ("Ext7", not "Ext07"), ignoring case.
bool IsBasicKey(std::string_view Name);

// The basic keys as the docs give them, in the same three parts as a row of the table: what each
// takes, what absent or empty means, one line of help. The man page takes them from here.
struct TBasicKey {
  const char* Name; // as IsBasicKey knows it; "Ext0" stands for Ext0, Ext1, ...
  const char* Values;
  const char* Absent;
  const char* Help;
};
std::span<const TBasicKey> BasicSettingKeys();
// The key of a family's member Number: "Exclude3" for Family's Exclude0 and 3.
std::string FamilyKey(const TSettingKey& Family, unsigned Number);

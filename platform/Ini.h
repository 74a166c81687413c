// Reading INI settings files the way the Windows private-profile reader does.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/Types.h"

// Section and key names ignore case; blanks around names and values are trimmed; a value in a pair of
// matching quotes loses them; ";" starts a comment line; a UTF-8 BOM is skipped; LF and CRLF end
// lines; the first matching section and key win; missing file, section or key read as the default.
// Values are cut after 2,047 bytes. The file is read once, at construction.
class TIniFile : public TObject {
public:
  explicit TIniFile(const std::string& FileName);
  // Parses Text directly (used for files already read and for tests).
  static TIniFile FromText(const std::string& Text);

  std::string ReadString(const std::string& Section, const std::string& Ident,
                         const std::string& Default) const;
  // Every key=value of the first section of that name, in file order (the first of duplicate keys).
  std::vector<std::pair<std::string, std::string>> ReadSectionValues(const std::string& Section) const;

private:
  TIniFile() = default;
  void Parse(const std::string& Text);
  struct Section {
    std::string Name;
    std::vector<std::pair<std::string, std::string>> Values;
  };
  std::vector<Section> FSections;
};

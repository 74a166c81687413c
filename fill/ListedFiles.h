// A list of files in place of the search of the source folders: an .m3u or .m3u8 playlist, or a plain
// list of paths, one a line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// A list of a million paths stays well below it; /dev/zero as a list does not fill the memory.
constexpr std::size_t kMaxListBytes = 256u << 20;

// Reads the list at HostPath, up to one byte past kMaxListBytes, into Text: "" when read, else why not, as
// the end of a sentence that names the list ("cannot be read: ...").
std::string ReadListFile(const std::string& HostPath, std::string& Text);
// "" when Text can be a list (text, and no larger than kMaxListBytes); else why not, as the end of a sentence
// that names the list ("holds a NUL byte").
std::string ListTextFault(std::string_view Text);
// The entries of Text in list order, each a host path: a relative one against ListFolder (a host
// path), "\" parting names as "/" does, file:// addresses decoded, "." and ".." taken as text.
// Comments (#EXTINF and any line that begins with "#"), blank lines, the CR of CRLF and a byte-order
// mark are skipped.
std::vector<std::string> ListEntries(std::string_view Text, const std::string& ListFolder);
// Path with "." and ".." resolved as text and no "/" doubled: "/a/./b/../c" -> "/a/c".
std::string LexicalPath(const std::string& Path);

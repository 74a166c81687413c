// The reference for the first read of tags: a bare TagLib reader, the same fields as the tag module
// reads, for `find ... -print0 | xargs -0 -P$(nproc) tag_reader`. One line per file on stdout.
#include <cstdio>

#include <taglib/audioproperties.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>
#include <taglib/tpropertymap.h>

int main(int Argc, char** Argv) {
  int Failed = 0;
  for (int I = 1; I < Argc; ++I) {
    const TagLib::FileRef File(Argv[I], true, TagLib::AudioProperties::Average);
    if (File.isNull() || File.tag() == nullptr) {
      ++Failed;
      continue;
    }
    const TagLib::Tag* Tag = File.tag();
    const TagLib::PropertyMap Properties = File.file()->properties();
    const auto AlbumArtist = Properties.find("ALBUMARTIST");
    const auto Disc = Properties.find("DISCNUMBER");
    std::printf("%s\t%s\t%s\t%s\t%s\t%s\t%u\t%s\t%u\t%d\n", Argv[I], Tag->artist().toCString(true),
                AlbumArtist != Properties.end() ? AlbumArtist->second.toString().toCString(true) : "",
                Tag->album().toCString(true), Tag->title().toCString(true), Tag->genre().toCString(true),
                Tag->track(), Disc != Properties.end() ? Disc->second.toString().toCString(true) : "",
                Tag->year(), File.audioProperties() ? File.audioProperties()->lengthInMilliseconds() : -1);
  }
  return Failed == 0 ? 0 : 1;
}

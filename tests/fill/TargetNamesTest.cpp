// LandingName and TNameNumbers: the names copies land under on the target drive.
#include "fill/TargetNames.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

const TNameLimit Bytes = TNameLimit::Bytes255;
const TNameLimit Units = TNameLimit::Utf16Units255;

std::string Repeat(const std::string& Piece, std::size_t Count) {
  std::string Out;
  for (std::size_t I = 0; I < Count; ++I)
    Out += Piece;
  return Out;
}

std::string A(std::size_t Count) {
  return std::string(Count, 'a');
}

std::size_t Utf16Units(const std::string& S) {
  std::size_t Units = 0;
  for (unsigned char C : S)
    if ((C & 0xC0) != 0x80) Units += C >= 0xF0 ? 2 : 1;
  return Units;
}

std::string Utf8(char32_t C) {
  std::string Out;
  if (C < 0x80) {
    Out += static_cast<char>(C);
  } else if (C < 0x800) {
    Out += static_cast<char>(0xC0 | (C >> 6));
    Out += static_cast<char>(0x80 | (C & 0x3F));
  } else {
    Out += static_cast<char>(0xE0 | (C >> 12));
    Out += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (C & 0x3F));
  }
  return Out;
}

TEST(TargetNamesTest, AsFoundOnlyNumbers) {
  // Columns: name, extension, number, landing name.
  const std::vector<std::tuple<std::string, std::string, int, std::string>> Cases = {
      {"a.mp3", "mp3", 1, "a.mp3"},
      {"a.mp3", "mp3", 2, "a (2).mp3"},
      {"x.tar.gz", "tar.gz", 2, "x (2).tar.gz"},
      {"x.tar.gz", "gz", 3, "x.tar (3).gz"},
      {"Song.MP3", "mp3", 2, "Song (2).MP3"},
      {"README", "", 12, "README (12)"},
      {"con.mp3", "mp3", 1, "con.mp3"},
      {"a:b?. .mp3", "mp3", 2, "a:b?.  (2).mp3"},
      {"\xFF\xC0\xAF.ogg", "ogg", 1, "\xFF\xC0\xAF.ogg"},
      {A(300) + ".mp3", "mp3", 2, A(300) + " (2).mp3"},
  };
  for (const auto& [Name, Extension, Number, Expected] : Cases) {
    SCOPED_TRACE(Name + " #" + std::to_string(Number));
    EXPECT_EQ(LandingName(Name, Extension, TNameForm::AsFound, Number, Bytes), Expected);
    EXPECT_EQ(LandingName(Name, Extension, TNameForm::AsFound, Number, Units), Expected);
  }
}

TEST(TargetNamesTest, SafeReplacesTrimsAndMarks) {
  // Columns: name, extension, number, landing name.
  const std::vector<std::tuple<std::string, std::string, int, std::string>> Cases = {
      // Needs no change, accents and emoji included.
      {"\xC3\x89t\xC3\xA9 d'amour (live) \xF0\x9F\x98\x80.flac", "flac", 1,
       "\xC3\x89t\xC3\xA9 d'amour (live) \xF0\x9F\x98\x80.flac"},
      {"x.tar.gz", "tar.gz", 2, "x (2).tar.gz"},
      {"README", "", 2, "README (2)"},
      // Refused characters, one "_" each, in the stem and in the extension.
      {"a<b.mp3", "mp3", 1, "a_b.mp3"},
      {"a>b.mp3", "mp3", 1, "a_b.mp3"},
      {"a:b.mp3", "mp3", 1, "a_b.mp3"},
      {"a\"b.mp3", "mp3", 1, "a_b.mp3"},
      {"a/b.mp3", "mp3", 1, "a_b.mp3"},
      {"a\\b.mp3", "mp3", 1, "a_b.mp3"},
      {"a|b.mp3", "mp3", 1, "a_b.mp3"},
      {"a?b.mp3", "mp3", 1, "a_b.mp3"},
      {"a*b.mp3", "mp3", 1, "a_b.mp3"},
      {"a.m?3", "m?3", 1, "a.m_3"},
      // Control characters: C0, DEL and C1 (two bytes, one "_").
      {"a" + std::string(1, '\0') + "b\tc\x1F" + "d.mp3", "mp3", 1, "a_b_c_d.mp3"},
      {"a\x7F"
       "b\xC2\x85"
       "c\xC2\x9F"
       "d\xC2\xA0.mp3",
       "mp3", 1, "a_b_c_d\xC2\xA0.mp3"},
      // Invalid UTF-8, one "_" per byte: stray bytes, overlong, surrogate, above U+10FFFF, cut short.
      {"a\xFF\x80\xFE.mp3", "mp3", 1, "a___.mp3"},
      {"\xC0\xAF\xE0\x80\xAF\xF0\x80\x80\x80.mp3", "mp3", 1, "_________.mp3"},
      {"s\xED\xA0\x80\xED\xBF\xBF.mp3", "mp3", 1, "s______.mp3"},
      {"\xF4\x90\x80\x80\xF4\x8F\xBF\xBF.mp3", "mp3", 1, "____\xF4\x8F\xBF\xBF.mp3"},
      {"\xE2\x82\xE2\x82\xAC\xC3.mp3", "mp3", 1, "__\xE2\x82\xAC_.mp3"},
      {"a.\xE9t\xE9", "\xE9t\xE9", 1, "a._t_"},
      // Trailing dots and spaces of the stem, before the number goes in.
      {"ends..mp3", "mp3", 1, "ends.mp3"},
      {"ends .mp3", "mp3", 1, "ends.mp3"},
      {"a. . .mp3", "mp3", 2, "a (2).mp3"},
      {"name. ", "", 1, "name"},
      {" lead.mp3", "mp3", 1, " lead.mp3"},
      {"....mp3", "mp3", 1, "_.mp3"},
      {". .", "", 3, "_ (3)"},
      {".mp3", "mp3", 1, "_.mp3"},
      // Reserved device stems, judged before the first dot, marked before the number.
      {"con.mp3", "mp3", 1, "con_.mp3"},
      {"CON.mp3", "mp3", 2, "CON_ (2).mp3"},
      {"Lpt3.mp3", "mp3", 1, "Lpt3_.mp3"},
      {"pRn.mp3", "mp3", 1, "pRn_.mp3"},
      {"aux", "", 1, "aux_"},
      {"nul.tar.gz", "tar.gz", 1, "nul_.tar.gz"},
      {"COM9.wav", "wav", 1, "COM9_.wav"},
      {"con.x.mp3", "mp3", 1, "con_.x.mp3"},
      {"con .x.mp3", "mp3", 1, "con_ .x.mp3"},
      {"con. .mp3", "mp3", 1, "con_.mp3"},
      {"com\xC2\xB9.mp3", "mp3", 1, "com\xC2\xB9_.mp3"},
      {"console.mp3", "mp3", 1, "console.mp3"},
      {"com0.mp3", "mp3", 1, "com0.mp3"},
      {"com10.mp3", "mp3", 1, "com10.mp3"},
      {"xcon.mp3", "mp3", 1, "xcon.mp3"},
      {"a.con", "con", 1, "a.con"},
  };
  for (const auto& [Name, Extension, Number, Expected] : Cases) {
    SCOPED_TRACE(Name + " #" + std::to_string(Number));
    EXPECT_EQ(LandingName(Name, Extension, TNameForm::Safe, Number, Bytes), Expected);
    EXPECT_EQ(LandingName(Name, Extension, TNameForm::Safe, Number, Units), Expected);
  }
}

TEST(TargetNamesTest, PlainAsciiSpellsLetters) {
  // Columns: name, extension, landing name.
  const std::vector<std::tuple<std::string, std::string, std::string>> Cases = {
      {"\xC3\x89t\xC3\xA9 \xC3\xA0 No\xC3\xABl.mp3", "mp3", "Ete a Noel.mp3"},
      {"Stra\xC3\x9F"
       "e.mp3",
       "mp3", "Strasse.mp3"},
      {"\xC3\x86sir \xC3\xA6 \xC5\x92uvre \xC5\x93.mp3", "mp3", "AEsir ae OEuvre oe.mp3"},
      {"\xC3\x9E\xC3\xB3r \xC3\xBE \xC3\x90 \xC3\xB0.mp3", "mp3", "THor th D d.mp3"},
      {"\xC5\x81\xC3\xB3\xC5\xBA \xC5\x82 \xC3\x98 \xC3\xB8 \xC3\x85.mp3", "mp3", "Loz l O o A.mp3"},
      {"\xC5\xA1\xC5\xBE\xC4\x8D\xC5\x91\xC5\xB1\xC3\xBD\xC3\xBF\xC3\xB1\xC3\xA7\xC4\xB3.mp3", "mp3",
       "szcouyyncij.mp3"},
      {"\xC8\x98\xC8\x9B.mp3", "mp3", "St.mp3"},
      // Accents written apart from their letter go too.
      {"e\xCC\x81t\xCC\xA7.mp3", "mp3", "et.mp3"},
      // Anything else is "_": a sign, a CJK character, an emoji (one each), a no-break space.
      {"2\xC3\x97"
       "3.mp3",
       "mp3", "2_3.mp3"},
      {"\xE6\x9B\xB2.mp3", "mp3", "_.mp3"},
      {"a\xF0\x9F\x98\x80"
       "b.mp3",
       "mp3", "a_b.mp3"},
      {"a\xC2\xA0"
       "b.mp3",
       "mp3", "a_b.mp3"},
      // The extension is spelled too; Safe's rules still hold and apply to the spelled result.
      {"a.fl\xC3\xA1"
       "c",
       "fl\xC3\xA1"
       "c",
       "a.flac"},
      {"a?\xFF.mp3", "mp3", "a__.mp3"},
      {"c\xC3\xB6n.mp3", "mp3", "con_.mp3"},
      {"ends\xE2\x80\x8B.mp3", "mp3", "ends_.mp3"},
      {"ends.\xCC\x81.mp3", "mp3", "ends.mp3"},
      {"a.\xCC\x81", "\xCC\x81", "a._"},
  };
  for (const auto& [Name, Extension, Expected] : Cases) {
    SCOPED_TRACE(Name);
    EXPECT_EQ(LandingName(Name, Extension, TNameForm::PlainAscii, 1, Bytes), Expected);
    EXPECT_EQ(LandingName(Name, Extension, TNameForm::PlainAscii, 1, Units), Expected);
  }
}

TEST(TargetNamesTest, PlainAsciiCoversLatinLettersInTheirCase) {
  // Every letter of U+00C0..U+017F has an ASCII spelling of letters only; the Latin-1 capitals
  // (U+00C0..U+00DE) start upper case and the small letters (U+00DF..U+00FF) lower case.
  for (char32_t C = 0xC0; C < 0x180; ++C) {
    SCOPED_TRACE(static_cast<unsigned>(C));
    const std::string Spelled = LandingName("-" + Utf8(C) + "-", "", TNameForm::PlainAscii, 1, Bytes);
    ASSERT_GE(Spelled.size(), 3u);
    ASSERT_EQ(Spelled.front(), '-');
    ASSERT_EQ(Spelled.back(), '-');
    const std::string Letters = Spelled.substr(1, Spelled.size() - 2);
    if (C == 0xD7 || C == 0xF7) {
      EXPECT_EQ(Letters, "_");
      continue;
    }
    for (char L : Letters)
      EXPECT_TRUE((L >= 'a' && L <= 'z') || (L >= 'A' && L <= 'Z')) << Letters;
    if (C <= 0xDE) {
      EXPECT_TRUE(Letters[0] >= 'A' && Letters[0] <= 'Z') << Letters;
    } else if (C <= 0xFF) {
      EXPECT_TRUE(Letters[0] >= 'a' && Letters[0] <= 'z') << Letters;
    }
  }
}

TEST(TargetNamesTest, CutsTheStemToTheLimit) {
  const std::string E = "\xC3\xA9";             // 2 bytes, 1 unit
  const std::string Emoji = "\xF0\x9F\x98\x80"; // 4 bytes, 2 units
  const std::string Long(251, 'e');
  const TNameForm Safe = TNameForm::Safe, Plain = TNameForm::PlainAscii;
  // Columns: name, extension, form, number, limit, landing name. " (2).mp3" is 8 long, leaving the
  // stem 247.
  const std::vector<std::tuple<std::string, std::string, TNameForm, int, TNameLimit, std::string>> Cases = {
      {A(249) + ".mp3", "mp3", Safe, 2, Bytes, A(247) + " (2).mp3"},
      {A(250) + ".mp3", "mp3", Safe, 2, Bytes, A(247) + " (2).mp3"},
      {A(251) + ".mp3", "mp3", Safe, 2, Bytes, A(247) + " (2).mp3"},
      {A(249) + ".mp3", "mp3", Safe, 2, Units, A(247) + " (2).mp3"},
      {A(250) + ".mp3", "mp3", Safe, 2, Units, A(247) + " (2).mp3"},
      {A(251) + ".mp3", "mp3", Safe, 2, Units, A(247) + " (2).mp3"},
      {A(249) + ".mp3", "mp3", Plain, 2, Bytes, A(247) + " (2).mp3"},
      {A(251) + ".mp3", "mp3", Plain, 2, Units, A(247) + " (2).mp3"},
      {A(245) + ".tar.gz", "tar.gz", Safe, 10, Bytes, A(243) + " (10).tar.gz"},
      // Names that fit are never shortened.
      {A(247) + ".mp3", "mp3", Safe, 2, Bytes, A(247) + " (2).mp3"},
      {A(251) + ".mp3", "mp3", Safe, 1, Bytes, A(251) + ".mp3"},
      {Repeat(Emoji, 100) + ".mp3", "mp3", Safe, 1, Units, Repeat(Emoji, 100) + ".mp3"},
      {Repeat(E, 251) + ".mp3", "mp3", Safe, 1, Units, Repeat(E, 251) + ".mp3"},
      // A character across the cut point goes whole; what it counts depends on the limit.
      {A(246) + E + "bbb.mp3", "mp3", Safe, 2, Bytes, A(246) + " (2).mp3"},
      {A(246) + E + "bbb.mp3", "mp3", Safe, 2, Units, A(246) + E + " (2).mp3"},
      {A(245) + Emoji + "b.mp3", "mp3", Safe, 2, Bytes, A(245) + " (2).mp3"},
      {A(245) + Emoji + "b.mp3", "mp3", Safe, 2, Units, A(245) + Emoji + " (2).mp3"},
      {A(246) + Emoji + "b.mp3", "mp3", Safe, 2, Units, A(246) + " (2).mp3"},
      {Repeat(Emoji, 100) + ".mp3", "mp3", Safe, 1, Bytes, Repeat(Emoji, 62) + ".mp3"},
      {Repeat(E, 251) + ".mp3", "mp3", Safe, 1, Bytes, Repeat(E, 125) + ".mp3"},
      // The cut counts the cleaned name: one byte per "_", two letters for "\xC3\x9F".
      {std::string(300, '\xFF') + ".mp3", "mp3", Safe, 1, Bytes, std::string(251, '_') + ".mp3"},
      {Repeat("\xC3\x9F", 130) + ".mp3", "mp3", Plain, 1, Units, std::string(251, 's') + ".mp3"},
      {Repeat(E, 300) + ".mp3", "mp3", Plain, 1, Bytes, std::string(251, 'e') + ".mp3"},
      // Dots and spaces the cut leaves at the end go too.
      {A(245) + ". bc.mp3", "mp3", Safe, 2, Bytes, A(245) + " (2).mp3"},
      {A(245) + " .bc.mp3", "mp3", Safe, 2, Units, A(245) + " (2).mp3"},
      // A cut down to a device name marks it within the limit.
      {"conxyz." + Long, Long, Safe, 1, Bytes, "co_." + Long},
      {"lpt1xyz." + Long.substr(1), Long.substr(1), Plain, 1, Units, "lpt_." + Long.substr(1)},
      {"lptxyz." + Long, Long, Plain, 1, Units, "lpt." + Long},
  };
  for (const auto& [Name, Extension, Form, Number, Limit, Expected] : Cases) {
    SCOPED_TRACE(std::to_string(Name.size()) + " bytes: " + Name.substr(0, 12) + "... " +
                 (Limit == Bytes ? "bytes" : "units") + " #" + std::to_string(Number));
    const std::string Landed = LandingName(Name, Extension, Form, Number, Limit);
    EXPECT_EQ(Landed, Expected);
    EXPECT_LE(Limit == Bytes ? Landed.size() : Utf16Units(Landed), 255u);
  }
}

// What a name refused for its length lands under: within the FUSE driver of FAT's 208 characters,
// then cut to 64, then an 8.3 name.
TEST(TargetNamesTest, ShorterFormsForANameRefusedForItsLength) {
  // Columns: name, extension, form, number, limit, landing name.
  const std::vector<std::tuple<std::string, std::string, TNameForm, int, TNameLimit, std::string>> Cases = {
      {A(250) + ".mp3", "mp3", TNameForm::PlainAscii, 1, TNameLimit::Units208, A(204) + ".mp3"},
      {A(250) + ".mp3", "mp3", TNameForm::PlainAscii, 2, TNameLimit::Units208, A(200) + " (2).mp3"},
      {A(250) + ".mp3", "mp3", TNameForm::Cut, 1, Units, A(60) + ".mp3"},
      {A(250) + ".mp3", "mp3", TNameForm::Cut, 2, Units, A(56) + " (2).mp3"},
      {"\xC3\x89t\xC3\xA9 " + A(100) + ".flac", "flac", TNameForm::Cut, 1, Bytes, "Ete " + A(55) + ".flac"},
      {"My Song, live!.mp3", "mp3", TNameForm::Short, 1, Units, "MYSONGLI.MP3"},
      {"My Song, live!.mp3", "mp3", TNameForm::Short, 2, Units, "MYSONG~2.MP3"},
      {"My Song, live!.mp3", "mp3", TNameForm::Short, 12345, Units, "MY~12345.MP3"},
      // A longer extension stays whole, so the next run's clearing still finds the copy.
      {"\xC3\xA9t\xC3\xA9.flac", "flac", TNameForm::Short, 1, Units, "ETE.flac"},
      {"!!!.ogg", "ogg", TNameForm::Short, 1, Units, "_.OGG"},
      {"README", "", TNameForm::Short, 3, Units, "README~3"},
  };
  for (const auto& [Name, Extension, Form, Number, Limit, Expected] : Cases) {
    SCOPED_TRACE(Name + " #" + std::to_string(Number));
    EXPECT_EQ(LandingName(Name, Extension, Form, Number, Limit), Expected);
  }
}

TEST(TargetNamesTest, AbsurdExtensionStillGivesAName) {
  // Columns: extension length, number, limit.
  const std::vector<std::tuple<std::size_t, int, TNameLimit>> Cases = {
      {254, 1, Bytes}, {300, 2, Bytes}, {300, 2, Units}, {1000, 123456, Units}};
  for (const auto& [Length, Number, Limit] : Cases) {
    SCOPED_TRACE(std::to_string(Length) + " #" + std::to_string(Number));
    const std::string Extension(Length, 'e');
    const std::string Lead = Number > 1 ? "_ (" + std::to_string(Number) + ")." : "_.";
    const std::string Landed = LandingName("song." + Extension, Extension, TNameForm::Safe, Number, Limit);
    EXPECT_EQ(Landed, Lead + std::string(255 - Lead.size(), 'e'));
  }
  // The extension's cut keeps whole characters and leaves no dot or space at the end.
  const std::string Straddling = std::string(252, 'e') + "\xC3\xA9x";
  EXPECT_EQ(LandingName("a." + Straddling, Straddling, TNameForm::Safe, 1, Bytes),
            "_." + std::string(252, 'e'));
  const std::string Spaced = std::string(251, 'e') + " .xyz";
  EXPECT_EQ(LandingName("a." + Spaced, Spaced, TNameForm::Safe, 1, Bytes), "_." + std::string(251, 'e'));
}

TEST(TargetNamesTest, NumbersFollowWhatLanded) {
  TNameNumbers Numbers;
  EXPECT_EQ(Numbers.First("a.mp3"), 1);
  Numbers.Landed("a.mp3", 1);
  EXPECT_EQ(Numbers.First("a.mp3"), 2);
  Numbers.Landed("a.mp3", 7);
  EXPECT_EQ(Numbers.First("a.mp3"), 8);
  // Keys differing only in ASCII case share a number; other keys, and non-ASCII case, do not.
  EXPECT_EQ(Numbers.First("A.MP3"), 8);
  Numbers.Landed("A.Mp3", 8);
  EXPECT_EQ(Numbers.First("a.mp3"), 9);
  EXPECT_EQ(Numbers.First("b.mp3"), 1);
  Numbers.Landed("\xC3\x89.mp3", 1);
  EXPECT_EQ(Numbers.First("\xC3\xA9.mp3"), 1);
  EXPECT_EQ(Numbers.First("\xC3\x89.mp3"), 2);
}

TEST(TargetNamesTest, ManyCopiesOfOneNameLandPastAnyCap) {
  // A target that refuses names it already holds, filled the way the worker does: first try from
  // the numbers, move on while taken.
  std::set<std::string> Target;
  TNameNumbers Numbers;
  const int Copies = 20000;
  int Tries = 0;
  std::string Last;
  for (int I = 0; I < Copies; ++I) {
    const std::string Key = LandingName("Song.mp3", "mp3", TNameForm::Safe, 1, Bytes);
    for (int N = Numbers.First(Key);; ++N) {
      ++Tries;
      const std::string Candidate = LandingName("Song.mp3", "mp3", TNameForm::Safe, N, Bytes);
      if (Target.insert(Candidate).second) {
        Numbers.Landed(Key, N);
        Last = Candidate;
        break;
      }
    }
  }
  EXPECT_EQ(Tries, Copies);
  EXPECT_EQ(Last, "Song (20000).mp3");
  EXPECT_EQ(Target.size(), static_cast<std::size_t>(Copies));
}

} // namespace

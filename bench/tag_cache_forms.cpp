// Which form the tag cache takes: our own file (fill/TagCache.h) against SQLite, for the work a warm
// run asks of it (open, then one look-up for each candidate) and a write of every entry.
//
//   tag_cache_forms COUNT FOLDER     prints write_ms, answer_ms and bytes of each form, best of 5
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "fill/TagCache.h"

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point Start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - Start).count();
}

// Entries shaped like a collection's: albums of 20 files with one artist, album and genre each, keys in
// the order a walk meets them (inodes made album after album).
struct TSample {
  // Reads[I] belongs to the file of Keys[I]; both forms pair the two vectors by index, so they
  // must stay equally long.
  std::vector<TTagKey> Keys;
  std::vector<TTagRead> Reads;
};

// The fixed seed makes the sample the same in each run, so timings of separate runs compare the
// same entries. AlbumArtist and Disc stay unset. A Count of 0 gives an empty sample, for which
// both forms then report that no genre was found.
TSample MakeSample(int Count) {
  static const char* const Genres[] = {"Rock", "Jazz", "Classical", "Pop", "Chanson", "Electronic", "Folk"};
  std::minstd_rand Random(20240601);
  TSample S;
  for (int I = 0; I < Count; ++I) {
    // Ten albums share an artist. For I = 205, Album is 10: "Artist 1", genre 10 % 7 = 3, "Pop",
    // track 6 and year 1980.
    const int Album = I / 20;
    TTagRead R;
    R.Read = true;
    R.Tags.Artist = "Artist " + std::to_string(Album / 10) + " Østergård";
    R.Tags.Album = "Album " + std::to_string(Album) + " été brûlant";
    R.Tags.Title = "Title " + std::to_string(I) + " nuit blanche d'amour";
    R.Tags.Genre = Genres[Album % std::size(Genres)];
    R.Tags.Track = I % 20 + 1;
    R.Tags.Year = 1970 + Album % 50;
    R.Tags.DurationMs = 180000 + static_cast<int>(Random() % 120000);
    S.Reads.push_back(R);
    // The inode grows by one with each entry, so no two keys are equal, as the primary key of the
    // SQLite table demands.
    S.Keys.push_back({2049, 1000000u + static_cast<std::uint64_t>(I), 4000000 + I, 1700000000000000000 + I});
  }
  return S;
}

struct TResult {
  // Starts above any real time, so that the first round's measurement replaces it in std::min.
  double WriteMs = 1e300;
  double AnswerMs = 1e300;
  std::uintmax_t Bytes = 0;
};

TResult OwnForm(const TSample& S, const std::string& Path) {
  TResult R;
  for (int Round = 0; Round < 5; ++Round) {
    Clock::time_point Start = Clock::now();
    std::vector<TTagEntry> Entries;
    for (std::size_t I = 0; I < S.Keys.size(); ++I)
      Entries.push_back({S.Keys[I], 20000, ViewOf(S.Reads[I])});
    // Building and sorting the entries counts as part of the write, since the image is serialized
    // from the sorted list.
    std::sort(Entries.begin(), Entries.end(),
              [](const TTagEntry& A, const TTagEntry& B) { return A.Key < B.Key; });
    const std::string Bytes = TTagCacheImage::Serialize(Entries);
    // The stream is a temporary, destroyed at the end of this statement: the file is closed, its
    // buffer handed to the system, before the time is taken. Nothing forces the data to the disk.
    std::ofstream(Path, std::ios::binary | std::ios::trunc)
        .write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
    R.WriteMs = std::min(R.WriteMs, MsSince(Start));

    Start = Clock::now();
    std::ifstream In(Path, std::ios::binary);
    const std::string Read((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    TTagCacheImage Image;
    std::string Why;
    if (!TTagCacheImage::Parse(Read, Image, Why)) std::fprintf(stderr, "tag_cache_forms: %s\n", Why.c_str());
    // Adding up the lengths uses each answer, so the look-ups cannot be optimized away, and a sum
    // of 0 shows that they found nothing.
    std::size_t Genres = 0;
    for (const TTagKey& Key : S.Keys) {
      const std::int64_t At = Image.Find(Key);
      if (At >= 0) Genres += Image.View(static_cast<std::size_t>(At)).Genre->size();
    }
    R.AnswerMs = std::min(R.AnswerMs, MsSince(Start));
    if (Genres == 0) std::fprintf(stderr, "tag_cache_forms: no genre found\n");
  }
  R.Bytes = std::filesystem::file_size(Path);
  return R;
}

// Runs all statements in Sql, stopping at the first that fails. A failure is only printed and the
// caller goes on; the message is SQLite's allocation, hence sqlite3_free.
void Exec(sqlite3* Db, const char* Sql) {
  char* Error = nullptr;
  if (sqlite3_exec(Db, Sql, nullptr, nullptr, &Error) != SQLITE_OK) {
    std::fprintf(stderr, "tag_cache_forms: %s\n", Error);
    sqlite3_free(Error);
  }
}

// SQLITE_STATIC makes SQLite keep the pointer instead of copying the text, so the string must stay
// unchanged until the statement has been stepped. The strings here belong to the sample, which
// outlives the statement. A missing text becomes NULL, not an empty string.
void BindText(sqlite3_stmt* St, int At, const std::optional<std::string>& Text) {
  if (Text)
    sqlite3_bind_text(St, At, Text->data(), static_cast<int>(Text->size()), SQLITE_STATIC);
  else
    sqlite3_bind_null(St, At);
}

TResult SqliteForm(const TSample& S, const std::string& Path) {
  TResult R;
  for (int Round = 0; Round < 5; ++Round) {
    // The table is created anew in each round, which would fail on the previous round's database.
    // Removing it before the clock starts keeps the deletion out of the time.
    std::filesystem::remove(Path);
    Clock::time_point Start = Clock::now();
    sqlite3* Db = nullptr;
    sqlite3_open(Path.c_str(), &Db);
    // WITHOUT ROWID stores the rows in the primary key's own tree, so a look-up needs no second
    // search. The closing BEGIN leaves a transaction open for the inserts; without it each would
    // be committed on its own.
    Exec(Db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
             "CREATE TABLE tags(dev INTEGER, ino INTEGER, size INTEGER, mtime INTEGER, seen INTEGER,"
             " artist TEXT, album_artist TEXT, album TEXT, title TEXT, genre TEXT, track INTEGER,"
             " disc INTEGER, year INTEGER, duration INTEGER, reason TEXT,"
             " PRIMARY KEY(dev, ino, size, mtime)) WITHOUT ROWID; BEGIN;");
    sqlite3_stmt* Insert = nullptr;
    sqlite3_prepare_v2(Db, "INSERT INTO tags VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)", -1, &Insert, nullptr);
    for (std::size_t I = 0; I < S.Keys.size(); ++I) {
      const TTagKey& K = S.Keys[I];
      const TTags& T = S.Reads[I].Tags;
      // SQLite's integers are signed 64-bit. The look-up below casts in the same way, so a key
      // still matches itself if the cast turns it negative.
      sqlite3_bind_int64(Insert, 1, static_cast<sqlite3_int64>(K.Device));
      sqlite3_bind_int64(Insert, 2, static_cast<sqlite3_int64>(K.Inode));
      sqlite3_bind_int64(Insert, 3, K.Size);
      sqlite3_bind_int64(Insert, 4, K.ModifiedNs);
      sqlite3_bind_int(Insert, 5, 20000);
      BindText(Insert, 6, T.Artist);
      BindText(Insert, 7, T.AlbumArtist);
      BindText(Insert, 8, T.Album);
      BindText(Insert, 9, T.Title);
      BindText(Insert, 10, T.Genre);
      // Missing numbers are stored as 0, unlike missing texts; with this sample, disc is 0 in each
      // row.
      sqlite3_bind_int(Insert, 11, T.Track.value_or(0));
      sqlite3_bind_int(Insert, 12, T.Disc.value_or(0));
      sqlite3_bind_int(Insert, 13, T.Year.value_or(0));
      sqlite3_bind_int64(Insert, 14, T.DurationMs.value_or(0));
      sqlite3_bind_null(Insert, 15);
      sqlite3_step(Insert);
      // A stepped statement must be reset before it takes new bindings. The old ones survive the
      // reset, which is why all fifteen parameters are bound again for each row.
      sqlite3_reset(Insert);
    }
    // Must come before the close: sqlite3_close refuses to close a connection that still has
    // unfinalized statements.
    sqlite3_finalize(Insert);
    Exec(Db, "COMMIT;");
    // Closing the last connection moves the write-ahead log into the database file, so that work
    // belongs to the write time and the file size taken at the end includes it.
    sqlite3_close(Db);
    R.WriteMs = std::min(R.WriteMs, MsSince(Start));

    Start = Clock::now();
    // A fresh connection, so that the answer time includes opening the database, as the other
    // form's includes reading and parsing its file.
    sqlite3_open_v2(Path.c_str(), &Db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* Find = nullptr;
    // The condition names the whole primary key, so one step gives the only possible row or none.
    sqlite3_prepare_v2(Db, "SELECT genre FROM tags WHERE dev=? AND ino=? AND size=? AND mtime=?", -1, &Find,
                       nullptr);
    std::size_t Genres = 0;
    for (const TTagKey& K : S.Keys) {
      sqlite3_bind_int64(Find, 1, static_cast<sqlite3_int64>(K.Device));
      sqlite3_bind_int64(Find, 2, static_cast<sqlite3_int64>(K.Inode));
      sqlite3_bind_int64(Find, 3, K.Size);
      sqlite3_bind_int64(Find, 4, K.ModifiedNs);
      // A key not found adds nothing. The length is in UTF-8 bytes, the same unit as the string
      // size summed in OwnForm.
      if (sqlite3_step(Find) == SQLITE_ROW) Genres += static_cast<std::size_t>(sqlite3_column_bytes(Find, 0));
      sqlite3_reset(Find);
    }
    sqlite3_finalize(Find);
    sqlite3_close(Db);
    R.AnswerMs = std::min(R.AnswerMs, MsSince(Start));
    if (Genres == 0) std::fprintf(stderr, "tag_cache_forms: no genre found\n");
  }
  R.Bytes = std::filesystem::file_size(Path);
  return R;
}

} // namespace

int main(int Argc, char** Argv) {
  if (Argc != 3) {
    std::fprintf(stderr, "usage: tag_cache_forms COUNT FOLDER\n");
    return 2;
  }
  // Both forms get this one sample, so their figures differ by form and not by data. FOLDER must
  // already exist, and both files stay in it afterwards.
  const TSample S = MakeSample(std::stoi(Argv[1]));
  const std::string Folder = Argv[2];
  const TResult Own = OwnForm(S, Folder + "/tags");
  const TResult Sql = SqliteForm(S, Folder + "/tags.sqlite");
  std::printf("form=own entries=%zu write_ms=%.1f answer_ms=%.1f bytes=%ju\n", S.Keys.size(), Own.WriteMs,
              Own.AnswerMs, Own.Bytes);
  std::printf("form=sqlite entries=%zu write_ms=%.1f answer_ms=%.1f bytes=%ju\n", S.Keys.size(), Sql.WriteMs,
              Sql.AnswerMs, Sql.Bytes);
  return 0;
}

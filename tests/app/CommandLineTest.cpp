// The command line end to end: the built program run as a subprocess with no display.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/ExitCodes.h"
#include "app/TerminalText.h"
#include "fill/SettingKeys.h"
#include "fill/SettingsTemplate.h"
#include "platform/Platform.h"
#include "tests/app/StickFixture.h"
#include "tests/support/Child.h"
#include "tests/support/FileContents.h"
#include "tests/support/Spawn.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Wait.h"

namespace fs = std::filesystem;

namespace {

// Runs the built program as a subprocess and checks what a user or a script would see: exit code,
// stdout, stderr, the JSON report and the files left on disk. Nearly all tests go through
// RunProgram, which gathers both output streams over pipes into a TOutcome, while RunWithStreams
// serves the tests that need a terminal or closed descriptors. The CommandLineTest fixture gives
// each test a music folder, a folder standing in for the stick and a settings path; a test writes
// files and settings first, then runs the program, then compares. JSON output passes through
// DocumentOf and CheckDocument before single fields are read, because those reads rely on the
// fields being there.
struct TOutcome {
  // Stays -1 when the pipes could not be made, a value no exit status or 128 + N can take, so a
  // run that never started cannot pass for one that ended.
  int ExitCode = -1; // 128 + N for a signal N, as a shell reports it
  std::string Out, Err;
  // Set when the 120 seconds ran out and the program was killed. The exit code then is that of the
  // kill, 128 + 9 = 137, so a test that cares about a hang asks this flag.
  bool TimedOut = false;
};

// Runs the program with Args, no DISPLAY and no platform set; While, when given, runs in the parent
// while the program runs, with its pid. Binary is the program to run.
// Env holds variables to set in the program's environment; Prepare, when given, runs last in the
// child before the program starts.
TOutcome RunProgram(const std::vector<std::string>& Args, const std::function<void(pid_t)>& While = nullptr,
                    const std::string& Binary = TROVAMEL_BINARY,
                    const std::vector<std::pair<std::string, std::string>>& Env = {},
                    const std::function<void()>& Prepare = nullptr) {
  TOutcome Outcome;
  // In each pair [0] is the read end, which the parent keeps, and [1] the write end, which the
  // child puts on its descriptor 1 or 2.
  int Out[2], Err[2];
  // With O_CLOEXEC the pipe's own descriptors vanish when the program starts, while the copies
  // dup2 makes on 1 and 2 do not carry the flag and stay. A write end left open in the program
  // under another number would hold back the end-of-file the loop below waits for.
  if (::pipe2(Out, O_CLOEXEC) != 0 || ::pipe2(Err, O_CLOEXEC) != 0) return Outcome;
  const pid_t Child = SpawnProgram(Binary, Args, [&] {
    ::dup2(Out[1], 1);
    ::dup2(Err[1], 2);
    // Standard input is empty, so a program that reads it meets end-of-file at once instead of
    // waiting for whoever started the tests.
    const int Null = ::open("/dev/null", O_RDONLY);
    ::dup2(Null, 0);
    ::unsetenv("QT_QPA_PLATFORM");
    // Comes after the unsetenv, so a caller can still hand in the variable just removed; the 1
    // lets a value replace one inherited from the test process.
    for (const auto& [Name, Value] : Env)
      ::setenv(Name.c_str(), Value.c_str(), 1);
    // Running this after the descriptors are set lets a caller replace them again: the test of
    // listed files puts a file on descriptor 0 here in place of /dev/null.
    if (Prepare) Prepare();
  });
  ::close(Out[1]);
  ::close(Err[1]);
  std::thread Watcher;
  // While gets a thread of its own because this one must keep emptying the pipes: a program whose
  // pipe is full stops in its write, and one that While waits for would then never get further.
  // The lambda holds While and Child by reference, which is sound because the thread is joined
  // before the function returns.
  if (While) Watcher = std::thread([&] { While(Child); });
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  pollfd Polls[2] = {{Out[0], POLLIN, 0}, {Err[0], POLLIN, 0}};
  // Counts the streams still open. Each ends when its last write end closes, which is why the
  // parent closed its own two above; with those open, read would never return 0 and the loop would
  // run until the deadline.
  int Open = 2;
  while (Open > 0) {
    // Asked on each pass, and poll below waits at most 200 ms, so a program that hangs without
    // writing a byte is still noticed soon after the deadline.
    if (std::chrono::steady_clock::now() > Deadline) {
      Outcome.TimedOut = true;
      ::kill(Child, SIGKILL);
      break;
    }
    // Zero is a wait that ran out and a negative value an interrupted or failed one; both go back
    // to the deadline check.
    if (::poll(Polls, 2, 200) <= 0) continue;
    for (pollfd& P : Polls) {
      // An entry whose descriptor is -1 has ended already. The test is for any event rather than
      // POLLIN, because the closing of the other end is reported as POLLHUP even though it was not
      // asked for.
      if (P.fd < 0 || P.revents == 0) continue;
      char Chunk[4096];
      const ssize_t Got = ::read(P.fd, Chunk, sizeof Chunk);
      // Zero is end-of-file and a negative result an error; either way this stream has no more to
      // give.
      if (Got <= 0) {
        ::close(P.fd);
        // poll skips an entry with a negative descriptor, and the clean-up after the loop sees by
        // the same mark that this one is closed.
        P.fd = -1;
        --Open;
        continue;
      }
      (P.fd == Out[0] ? Outcome.Out : Outcome.Err).append(Chunk, static_cast<std::size_t>(Got));
    }
  }
  // After a normal end both entries are -1 and nothing happens here; after a time-out one or both
  // pipes are still open.
  for (pollfd& P : Polls)
    if (P.fd >= 0) ::close(P.fd);
  // The wait comes after the streams are drained. Waiting first could deadlock: the program would
  // be stuck writing to a full pipe and the parent stuck waiting for its end.
  Outcome.ExitCode = WaitForExit(Child);
  // Joins without a limit, so a While that loops needs a deadline of its own; those in the tests
  // below give up after 60 seconds. What While wrote to the caller's variables may be read once
  // this returns.
  if (Watcher.joinable()) Watcher.join();
  return Outcome;
}

// Every regular file below Root with its size and last-write time: a run that changes nothing
// leaves this exactly as it was.
std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> State(const fs::path& Root) {
  // Keyed by path, so a file added, removed or renamed shows as well as one rewritten. Folders are
  // not entered: two states are equal even if an empty folder came or went.
  std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> Files;
  // The iterator does not descend through links to folders, so the link a later test puts into the
  // source folder does not bring the target's files into the source's state.
  for (const auto& E : fs::recursive_directory_iterator(Root))
    if (E.is_regular_file()) Files[E.path().string()] = {E.file_size(), E.last_write_time()};
  return Files;
}

// The rows of --list-drives by mount point, each its fields: columns are two blanks or more apart.
std::map<std::string, std::vector<std::string>> TableRows(const std::string& Table) {
  std::map<std::string, std::vector<std::string>> Rows;
  std::stringstream Lines(Table);
  for (std::string Line; std::getline(Lines, Line);) {
    std::vector<std::string> Fields;
    for (std::size_t At = 0; At < Line.size();) {
      // A single blank belongs to the field, two or more separate fields. For "a b   c" the gap is
      // found at 3, which gives "a b"; the search for a non-blank from there lands on 6, which
      // gives "c". Blanks at the end of a line make that search return npos, which also ends the
      // loop.
      const std::size_t Gap = Line.find("  ", At);
      Fields.push_back(Line.substr(At, Gap == std::string::npos ? std::string::npos : Gap - At));
      At = Gap == std::string::npos ? Line.size() : Line.find_first_not_of(' ', Gap);
    }
    // An empty line gives no fields and is left out, so Fields[0] exists here. A second row with
    // the same first field would replace the earlier one.
    if (!Fields.empty()) Rows[Fields[0]] = Fields;
  }
  return Rows;
}

using nlohmann::json;

// What a field of the --json document must be.
enum class TKind {
  // Follows the JSON library's own split of numbers: 5 is an integer, signed or unsigned, while
  // 5.0 is not and would fail here.
  Integer,
  Bool,
  String,
  StringOrNull,
  IntegerOrNull,
  // Takes whole and fractional numbers alike. The durations use it, as a length in seconds may
  // come out either way.
  NumberOrNull,
  Array,
  Object,
  ObjectOrNull
};

bool IsKind(const json& Value, TKind Kind) {
  // The switch has no default, so a compiler that warns of unhandled enumerators points here when
  // a kind is added. The return after it is reached by a value outside the enumeration.
  switch (Kind) {
  case TKind::Integer:
    return Value.is_number_integer();
  case TKind::Bool:
    return Value.is_boolean();
  case TKind::String:
    return Value.is_string();
  case TKind::StringOrNull:
    return Value.is_string() || Value.is_null();
  case TKind::IntegerOrNull:
    return Value.is_number_integer() || Value.is_null();
  case TKind::NumberOrNull:
    return Value.is_number() || Value.is_null();
  case TKind::Array:
    return Value.is_array();
  case TKind::Object:
    return Value.is_object();
  case TKind::ObjectOrNull:
    return Value.is_object() || Value.is_null();
  }
  return false;
}

// Object holds exactly these fields, each of its kind; Where names it in a failure.
void CheckFields(const json& Object, const std::vector<std::pair<std::string, TKind>>& Fields,
                 const std::string& Where) {
  // A failed ASSERT leaves this function but not its caller, which goes on running. CheckDocument
  // therefore asks for a fatal failure before it reads on.
  ASSERT_TRUE(Object.is_object()) << Where;
  // Equal counts together with the presence of each name below make the match exact: a field added
  // to the program's document without being listed here fails, as 19 against 18 for the document
  // itself.
  EXPECT_EQ(Object.size(), Fields.size()) << Where << ": fields beyond the described ones: " << Object.dump();
  for (const auto& [Name, Kind] : Fields) {
    // Has to come before Object[Name]: on a const json object the library's operator[] requires
    // the key to exist.
    ASSERT_TRUE(Object.contains(Name)) << Where << " has no " << Name;
    EXPECT_TRUE(IsKind(Object[Name], Kind)) << Where << "." << Name << " is " << Object[Name].type_name();
  }
}

// The document as the man page describes it, nested objects and array elements included.
void CheckDocument(const json& Document) {
  CheckFields(Document,
              {{"version", TKind::Integer},
               {"dry_run", TKind::Bool},
               {"end", TKind::String},
               {"exit_code", TKind::Integer},
               {"message", TKind::StringOrNull},
               {"target", TKind::String},
               {"seed", TKind::String},
               {"seed_given", TKind::Bool},
               {"plan", TKind::ObjectOrNull},
               {"deleted", TKind::Array},
               {"clearing_failure", TKind::ObjectOrNull},
               {"copies", TKind::Array},
               {"playlist", TKind::StringOrNull},
               {"failures", TKind::Array},
               {"warnings", TKind::Array},
               {"unreadable_folders", TKind::Integer},
               {"eject", TKind::ObjectOrNull},
               {"totals", TKind::Object}},
              "the document");
  // After a fatal failure the value may be no object or may lack a field, and the const lookups
  // below would then be undefined. The question covers the whole running test, so a fatal failure
  // from before this call stops here too.
  if (::testing::Test::HasFatalFailure()) return;
  // The version pins the shape checked here. Whoever changes the document's fields has the number
  // and the lists in this function to change together.
  EXPECT_EQ(Document["version"], 4);
  if (Document["eject"].is_object())
    CheckFields(Document["eject"],
                {{"asked", TKind::String},
                 {"device", TKind::StringOrNull},
                 {"unmounted", TKind::Bool},
                 {"powered_off", TKind::Bool},
                 {"text", TKind::StringOrNull}},
                "eject");
  const std::vector<std::pair<std::string, TKind>> PathAndBytes{{"path", TKind::String},
                                                                {"bytes", TKind::Integer}};
  // The plan is null for a run refused before it had one, as the Size=0 run in a later test
  // expects. Its parts are checked just when it is there.
  if (Document["plan"].is_object()) {
    CheckFields(Document["plan"],
                {{"root", TKind::String},
                 {"file_system", TKind::String},
                 {"budget", TKind::Integer},
                 {"duration_budget", TKind::NumberOrNull},
                 {"candidates", TKind::Integer},
                 {"candidate_bytes", TKind::Integer},
                 {"room", TKind::IntegerOrNull},
                 {"deletions", TKind::Array},
                 {"deletion_bytes", TKind::Integer},
                 {"kept", TKind::ObjectOrNull},
                 {"other_histories", TKind::Array},
                 {"folder_digits", TKind::IntegerOrNull},
                 {"fresh", TKind::ObjectOrNull},
                 {"excluded", TKind::Array},
                 {"tags", TKind::ObjectOrNull},
                 {"settings", TKind::Object}},
                "plan");
    if (Document["plan"]["tags"].is_object())
      CheckFields(Document["plan"]["tags"],
                  {{"read", TKind::Integer},
                   {"from_cache", TKind::Integer},
                   {"failed", TKind::Integer},
                   {"excluded_by_genre", TKind::Integer},
                   {"without_duration", TKind::Integer}},
                  "plan.tags");
    // Every key beyond the basic ones, as the run took it.
    if (Document["plan"]["settings"].is_object()) {
      // Walks the program's own table of keys, so a key added there is demanded of the report
      // without a change here; the names in the report and in the settings file have to be the
      // same.
      for (const TSettingKey& Key : SettingKeys())
        EXPECT_TRUE(Document["plan"]["settings"].contains(Key.Name)) << Key.Name;
    }
    if (Document["plan"]["fresh"].is_object())
      CheckFields(Document["plan"]["fresh"],
                  {{"round", TKind::Integer},
                   {"fresh_candidates", TKind::Integer},
                   {"history", TKind::String},
                   {"set_aside", TKind::StringOrNull}},
                  "plan.fresh");
    // Each planned deletion names its reason from a closed set of four, so a fifth reason fails
    // until it is added here. The files actually deleted, further down, carry no reason.
    for (const json& D : Document["plan"]["deletions"]) {
      CheckFields(D, {{"path", TKind::String}, {"bytes", TKind::Integer}, {"reason", TKind::String}},
                  "plan.deletions[]");
      EXPECT_TRUE(D["reason"] == "pattern" || D["reason"] == "recorded-copy" ||
                  D["reason"] == "recorded-playlist" || D["reason"] == "temporary-file")
          << D.dump();
    }
  }
  for (const json& D : Document["deleted"])
    CheckFields(D, PathAndBytes, "deleted[]");
  for (const json& C : Document["copies"])
    CheckFields(C,
                {{"source", TKind::String},
                 {"landed", TKind::String},
                 {"bytes", TKind::Integer},
                 {"folder", TKind::StringOrNull},
                 {"play_number", TKind::IntegerOrNull},
                 {"artist", TKind::StringOrNull},
                 {"album", TKind::StringOrNull},
                 {"title", TKind::StringOrNull},
                 {"duration", TKind::NumberOrNull},
                 {"converted_from", TKind::StringOrNull},
                 {"foreseen_bytes", TKind::IntegerOrNull}},
                "copies[]");
  // What gave an error number: the errno's name, the call, the side; null where none did.
  const std::vector<std::pair<std::string, TKind>> Cause{
      {"errno", TKind::StringOrNull}, {"call", TKind::StringOrNull}, {"side", TKind::StringOrNull}};
  // Built up in two steps because failures, warnings and the clearing's failure share the fields
  // of Cause at their end; a change to Cause reaches all three.
  std::vector<std::pair<std::string, TKind>> Failure{{"error", TKind::Integer},
                                                     {"text", TKind::String},
                                                     {"count", TKind::Integer},
                                                     {"example", TKind::String}};
  Failure.insert(Failure.end(), Cause.begin(), Cause.end());
  for (const json& F : Document["failures"])
    CheckFields(F, Failure, "failures[]");
  std::vector<std::pair<std::string, TKind>> Warning{{"kind", TKind::String},
                                                     {"path", TKind::StringOrNull},
                                                     {"key", TKind::StringOrNull},
                                                     {"text", TKind::String}};
  Warning.insert(Warning.end(), Cause.begin(), Cause.end());
  for (const json& W : Document["warnings"])
    CheckFields(W, Warning, "warnings[]");
  // Null when the clearing met no failure. Unlike an entry of failures it names one path and has
  // no count, since it describes a single event.
  if (Document["clearing_failure"].is_object()) {
    std::vector<std::pair<std::string, TKind>> Clearing{
        {"path", TKind::String}, {"error", TKind::Integer}, {"text", TKind::String}};
    Clearing.insert(Clearing.end(), Cause.begin(), Cause.end());
    CheckFields(Document["clearing_failure"], Clearing, "clearing_failure");
  }
  CheckFields(Document["totals"],
              {{"files", TKind::Integer},
               {"bytes", TKind::Integer},
               {"failed", TKind::Integer},
               {"deleted", TKind::Integer},
               {"misses", TKind::Integer},
               {"duration", TKind::NumberOrNull}},
              "totals");
}

// Stdout as one JSON document and nothing else; null when it is not.
json DocumentOf(const std::string& Out) {
  try {
    // The parser also rejects text after the document, so a summary line or a progress line that
    // strayed onto stdout fails here.
    return json::parse(Out);
  } catch (const json::exception& E) {
    // ADD_FAILURE instead of an ASSERT, because an ASSERT returns without a value and this
    // function has to return one. The null it returns then fails the is_object check of
    // CheckDocument.
    ADD_FAILURE() << "stdout is not one JSON document: " << E.what() << "\n" << Out;
    return nullptr;
  }
}

// The fixture shared by nearly all tests. GoogleTest makes a new object for each test, so files
// and settings of one test are not seen by the next. The target is a plain folder which the
// settings map to the letter F, so most tests need neither a real stick nor root.
class CommandLineTest : public ::testing::Test {
protected:
  void SetUp() override {
    Source = Temp / "music";
    Target = Temp / "stick";
    fs::create_directories(Source + "/sub");
    fs::create_directories(Target);
    // The blank in the name checks along the way that the path travels as one argument and comes
    // out whole in messages. The file is not made here: a test that fills writes it first, and one
    // row of a later test runs without it on purpose.
    Settings = Temp / "my settings.ini";
  }
  // Default is appended inside [Default] after Directory and Letter, so a test gives just the keys
  // it is about. Each call writes the file anew, so lines of an earlier call do not linger.
  void WriteSettings(const std::string& Default) {
    WriteFile(Settings,
              "[Drives]\nF=" + Target + "\n[Default]\nDirectory=" + Source + "\nLetter=F\n" + Default);
  }

  // A --json fill by an unprivileged user who owns every file (root reads every folder), with the
  // folders Locked unreadable meanwhile: stdout, "\n--\n", stderr.
  TChildOutcome FillAsTheOwner(const std::vector<std::string>& Locked) {
    // Root passes over permission bits, so locked folders would stay readable to it. Run as root,
    // the files are handed to the user the fill will run as; run as anyone else, they belong to
    // that user already.
    if (::geteuid() == 0) {
      // lchown changes a link itself and not what it leads to, which may lie outside the temporary
      // folder.
      for (const auto& Entry : fs::recursive_directory_iterator(Temp.Path()))
        EXPECT_EQ(::lchown(Entry.path().c_str(), TestNobody, TestNobody), 0);
      // The iterator gives what lies below the folder and not the folder itself, so that one is
      // handed over separately.
      EXPECT_EQ(::chown(Temp.Path().c_str(), TestNobody, TestNobody), 0);
    }
    // Comes after the change of owner, because walking the tree needs folders that can still be
    // read.
    for (const std::string& Folder : Locked)
      ::chmod(Folder.c_str(), 0);
    // The fill runs inside a child that has become the other user. Its outcome travels back as
    // text and a child exit code; ChildFailed stands for a fill that did not exit 0, and the text
    // is there in either case to explain it.
    const TChildOutcome Outcome = RunInChild(
        [&](std::string& Output) {
          const TOutcome Fill = RunProgram({"--fill", "--json", "--settings", Settings});
          Output = Fill.Out + "\n--\n" + Fill.Err;
          return Fill.ExitCode == 0 ? ChildOk : ChildFailed;
        },
        TChildUser::Nobody);
    // Unlocks the folders again whatever the fill gave, as a user other than root could not look
    // into them, or empty them, otherwise.
    for (const std::string& Folder : Locked)
      ::chmod(Folder.c_str(), 0755);
    return Outcome;
  }

  TTempDir Temp;
  std::string Source, Target, Settings;
};

TEST_F(CommandLineTest, HelpVersionAndUsageErrors) {
  // Needed by the runs below that name the settings file: the help that prints its path and the
  // fill that ends its options with "--".
  WriteSettings("Size=1\nExt0=mp3\n");
  const TOutcome Help = RunProgram({"--help"});
  EXPECT_EQ(Help.ExitCode, 0);
  for (const char* Option :
       {"--fill", "--dry-run", "--quiet", "--settings", "-h, --help", "-V, --version", "--  ",
        "Exit codes:", "  4        another run", "--list-drives", "--all", "--json", "--seed"})
    EXPECT_NE(Help.Out.find(Option), std::string::npos) << Option;
  // It names the file a run would read now: the one given, or the usual one.
  const TOutcome Given = RunProgram({"--settings", Settings, "-h"});
  // The newline in the sought text means the path must stand there in full up to the end of its
  // line. For the run without --settings just the file name is checked, as the folder depends on
  // where the tests run.
  EXPECT_NE(Given.Out.find("Settings file: " + Settings + "\n"), std::string::npos) << Given.Out;
  EXPECT_NE(Help.Out.find("/trovamel.ini\n"), std::string::npos) << Help.Out;

  for (const char* Asked : {"--version", "-V"}) {
    SCOPED_TRACE(Asked);
    const TOutcome Version = RunProgram({Asked});
    EXPECT_EQ(Version.ExitCode, 0);
    // rfind with position 0 can match at the very start and nowhere else, so comparing with 0 asks
    // whether the text begins so. The tests below use the same form for prefixes of messages and
    // file names.
    EXPECT_EQ(Version.Out.rfind("trovamel ", 0), 0u) << Version.Out;
    EXPECT_NE(Version.Out.find("\nCopyright (C) "), std::string::npos) << Version.Out;
    EXPECT_NE(Version.Out.find("\nLicense: MIT"), std::string::npos) << Version.Out;
  }

  // "--" ends the options, and no operand is taken before or after it.
  WriteFile(Source + "/a.mp3", "song");
  // The closing "--" has nothing after it, which is allowed; the error rows below show that
  // anything after it is an operand and refused.
  const TOutcome Ended = RunProgram({"--fill", "--settings", Settings, "--"});
  EXPECT_EQ(Ended.ExitCode, 0) << Ended.Err;

  // Columns: arguments, what stderr must say.
  const std::pair<std::vector<std::string>, std::string> Errors[] = {
      {{"--bogus"}, "unknown option --bogus"},
      {{"--fill", "--settings"}, "--settings needs a file"},
      {{"--dry-run"}, "--dry-run goes with --fill"},
      {{"--fill", "-style", "Fusion"}, "does not go with --fill"},
      {{"--fill", "extra"}, "unexpected operand 'extra'"},
      {{"--fill", "-"}, "unexpected operand '-'"},
      {{"--fill", "--", "--quiet"}, "unexpected operand '--quiet'"},
      {{"--fill", "--", "song.mp3"}, "unexpected operand 'song.mp3'"},
      {{"--", "--"}, "unexpected operand '--'"},
      {{"--all"}, "--all goes with --list-drives"},
      {{"--json"}, "--json goes with --fill or --list-drives"},
      {{"--list-drives", "--fill"}, "--list-drives does not go with --fill"},
      {{"--list-drives", "-style", "Fusion"}, "does not go with --list-drives"},
      {{"--seed", "5"}, "--seed goes with --fill"},
      {{"--list", "car.m3u"}, "--list goes with --fill"},
      {{"--fill", "--list"}, "--list needs a file, or - for standard input"},
      {{"--fill", "--list="}, "--list needs a file, or - for standard input"},
      {{"--fill", "--seed", "-1"}, "--seed needs a whole number"},
      {{"--fill", "--seed=18446744073709551616"}, "--seed needs a whole number"},
      {{"--fill", "--seed"}, "--seed needs a whole number"},
  };
  // Each row must exit with 2, explain itself on stderr and leave stdout empty, so a script that
  // reads stdout gets no half answer. Among the seeds, 18446744073709551616 is 2 to the power 64,
  // one more than an unsigned 64-bit number holds: it has to be refused and not wrap round to 0.
  for (const auto& [Args, Says] : Errors) {
    SCOPED_TRACE(Args.back());
    const TOutcome Wrong = RunProgram(Args);
    EXPECT_EQ(Wrong.ExitCode, 2);
    EXPECT_EQ(Wrong.Err.rfind("trovamel: ", 0), 0u) << Wrong.Err;
    EXPECT_NE(Wrong.Err.find(Says), std::string::npos) << Wrong.Err;
    EXPECT_EQ(Wrong.Out, "");
  }

  // The window with nowhere to show: one line, exit 1, never an abort.
  const TOutcome Window = RunProgram({});
  EXPECT_EQ(Window.ExitCode, 1);
  EXPECT_NE(Window.Err.find("cannot open the window"), std::string::npos) << Window.Err;
  // Counting the newlines keeps further output, such as a toolkit's own complaints about the
  // missing display, from joining the one line.
  EXPECT_EQ(std::count(Window.Err.begin(), Window.Err.end(), '\n'), 1) << Window.Err;
#if !TROVAMEL_WITH_WINDOW
  EXPECT_NE(Window.Err.find("built without it"), std::string::npos) << Window.Err;
#endif
}

TEST_F(CommandLineTest, ADryRunListsTheClearingAndChangesNothing) {
  fs::create_directories(Target + "/sub");
  for (const char* Old : {"old.mp3", "sub/OLD.MP3", ".trovamel-abc-1.part"})
    WriteFile(Target + "/" + Old, std::string(1000, 'o'));
  // Has neither the extension nor the form of a temporary copy, so it must not show up in the
  // listing, which is compared whole below.
  WriteFile(Target + "/keep.txt", "keep");
  WriteFile(Source + "/a.mp3", std::string(3000, 'a'));
  WriteFile(Source + "/sub/b.mp3", std::string(5000, 'b'));
  WriteSettings("Size=10\nExt0=mp3\n");
  // Both states are taken before the first run and compared after the runs, so a file touched by a
  // dry run shows by its time even if its size is the same.
  const auto TargetBefore = State(Target);
  const auto SourceBefore = State(Source);

  const TOutcome Dry = RunProgram({"--fill", "--dry-run", "--settings", Settings});
  EXPECT_EQ(Dry.ExitCode, 0) << Dry.Err;
  // The listing is exact, order included: the two songs, then the temporary file. OLD.MP3 shows
  // that the extension matches in either case. The sizes are 3 times 1000 bytes to delete and 3000
  // + 5000 bytes of candidates, both far below a tenth of a MiB, hence 0.0.
  const std::string Listing = Target + "/old.mp3\n" + Target + "/sub/OLD.MP3\n" + Target +
                              "/.trovamel-abc-1.part\n"
                              "The clearing would delete 3 files, 0.0 MiB.\n"
                              "Candidates: 2 files, 0.0 MiB.\n"
                              "Budget: 10.0 MiB.\n";
  ASSERT_EQ(Dry.Out.substr(0, Listing.size()), Listing);
  // Then the seed it drew, so that the run can be replayed.
  const std::string Seed = Dry.Out.substr(Listing.size());
  // "Seed: " is 6 characters long and ".\n" takes 2, so more than 8 means at least one digit. The
  // first non-digit from position 6 on must be the full stop: in "Seed: 42.\n", 10 characters
  // long, it stands at 8, which is 10 - 2.
  EXPECT_TRUE(Seed.size() > 8 && Seed.rfind("Seed: ", 0) == 0 && Seed.substr(Seed.size() - 2) == ".\n" &&
              Seed.find_first_not_of("0123456789", 6) == Seed.size() - 2)
      << Dry.Out;
  EXPECT_EQ(State(Target), TargetBefore);
  EXPECT_EQ(State(Source), SourceBefore);

  const TOutcome Quiet = RunProgram({"--fill", "--dry-run", "--quiet", "--settings", Settings});
  EXPECT_EQ(Quiet.ExitCode, 0);
  EXPECT_EQ(Quiet.Out, "");

  // With a seed, each copy it foresees under its landing name, in the order of the picks.
  const TOutcome Seeded = RunProgram({"--fill", "--dry-run", "--seed", "3", "--settings", Settings});
  EXPECT_EQ(Seeded.ExitCode, 0) << Seeded.Err;
  const std::string Head = Listing + "Seed: 3.\n";
  ASSERT_EQ(Seeded.Out.substr(0, Head.size()), Head) << Seeded.Out;
  // The source in sub lands straight in the target's root: the source's folders are not repeated
  // there.
  const std::string A = Source + "/a.mp3 -> " + Target + "/a.mp3\n";
  const std::string B = Source + "/sub/b.mp3 -> " + Target + "/b.mp3\n";
  const std::string Tail = "The fill would copy 2 files, 0.0 MiB.\nCopies that fail are not foreseen.\n";
  const std::string Copies = Seeded.Out.substr(Head.size());
  // Either order of the two copies is accepted, because which one seed 3 picks first is left to
  // the program; that equal seeds give equal orders is checked in other tests.
  EXPECT_TRUE(Copies == A + B + Tail || Copies == B + A + Tail) << Seeded.Out;
  EXPECT_EQ(State(Target), TargetBefore);
}

TEST_F(CommandLineTest, AFillPrintsItsSummaryAndErrorsTheirMessageAndCode) {
  // Each file is filled with a letter of its own, so the comparison of contents below notices a
  // copy that landed under another file's name.
  for (int I = 0; I < 6; ++I)
    WriteFile(Source + "/s" + std::to_string(I) + ".mp3", std::string(300000, static_cast<char>('a' + I)));
  WriteSettings("Size=1\nExt0=mp3\n");
  const TOutcome Fill = RunProgram({"--fill", "--settings", Settings});
  EXPECT_EQ(Fill.ExitCode, 0) << Fill.Err;
  int Files = 0;
  std::uintmax_t Bytes = 0;
  for (const auto& E : fs::directory_iterator(Target)) {
    ++Files;
    Bytes += E.file_size();
    EXPECT_EQ(ReadFile(E.path()), ReadFile(Source + "/" + E.path().filename().string()));
  }
  // Three whatever the picks: the budget is 1048576 bytes, three files take 900000 and a fourth
  // would make it 1200000.
  EXPECT_EQ(Files, 3);
  char Summary[64];
  // 1048576 is the number of bytes in a MiB. The three files give 900000 / 1048576, printed as
  // 0.9.
  std::snprintf(Summary, sizeof Summary, "Trovamel - 3 files, %.1f MiB; 0 old files deleted\n",
                static_cast<double>(Bytes) / 1048576.0);
  EXPECT_EQ(Fill.Out, Summary);
  EXPECT_EQ(Fill.Err, "");

  // Columns: the [Default] lines, the exit code, stderr.
  const std::tuple<std::string, int, std::string> Errors[] = {
      {"Size=250 MB\nExt0=mp3\n", 1,
       "trovamel: The setting Size=\"250 MB\" in " + Settings +
           " is neither a whole number of MiB nor all.\n"},
      {"Size=1\nExt0=*\n", 1,
       "trovamel: The setting Ext0=\"*\" in " + Settings +
           " holds a wildcard (* or ?); nothing was deleted.\n"},
  };
  for (const auto& [Lines, Code, Says] : Errors) {
    SCOPED_TRACE(Lines);
    WriteSettings(Lines);
    const TOutcome Wrong = RunProgram({"--fill", "--settings", Settings});
    EXPECT_EQ(Wrong.ExitCode, Code);
    EXPECT_EQ(Wrong.Err, Says);
    EXPECT_EQ(Wrong.Out, "");
  }
  // Directory is left out as well, yet the expected answer is the missing disk with exit code 3:
  // the drive is tested before the source folders are asked for.
  WriteFile(Settings, "[Drives]\nF=" + Temp / "unplugged" + "\n[Default]\nLetter=F\nSize=1\nExt0=mp3\n");
  const TOutcome NoDisk = RunProgram({"--fill", "--settings", Settings});
  EXPECT_EQ(NoDisk.ExitCode, 3);
  EXPECT_EQ(NoDisk.Err, "trovamel: Pas de disque dans le lecteur \nDrive F: is " + Temp / "unplugged" +
                            ", which does not exist.\n");
}

TEST_F(CommandLineTest, EachEndGivesTheExitCodeOfTheTableAndASummaryOnlyOnSuccess) {
  WriteFile(Source + "/a.mp3", "song");
  const std::string Stick = Target;
  const std::string Unplugged = Temp / "unplugged";
  const std::string ReadOnly = Temp / "read-only";
  fs::create_directories(ReadOnly);
  // The && keeps the mount from being tried without root. Where it cannot be had, the row that
  // needs it is passed over and the others still run.
  const bool Mounted =
      ::geteuid() == 0 && ::mount("tmpfs", ReadOnly.c_str(), "tmpfs", MS_RDONLY, "size=1M") == 0;
  // This lambda hides the fixture's member of the same name, which is why the path is written
  // this->Settings in this test. It differs from WriteSettings in taking the folder of F: as an
  // argument.
  const auto Settings = [this](const std::string& Stick, const std::string& Default) {
    WriteFile(this->Settings,
              "[Drives]\nF=" + Stick + "\n[Default]\nDirectory=" + Source + "\nLetter=F\n" + Default);
  };
  // Holds the target as another run would, for as long as the row runs.
  std::unique_ptr<TDeviceLock> Held;
  // Columns: what the row sets up, the arguments, the exit code, what stderr must hold, whether
  // stdout holds the summary.
  struct Row {
    // Name labels the row in a failure, and one name is also compared in the loop below to pass
    // over the row that needs the mount; renaming that row means changing both places.
    const char* Name;
    std::function<void()> SetUp;
    std::vector<std::string> Args;
    int Code;
    std::string Says;
    bool Summary;
  };
  const std::vector<std::string> Fill{"--fill", "--settings", this->Settings};
  // The rows share one source and one stick and run in this order. "Nothing to copy" needs a
  // source without any ogg file, so it has to come before the row that writes big.ogg. That file
  // is 1048576 bytes, exactly the budget of 1 MiB, and is refused all the same: a file must be
  // smaller than the budget to be a candidate that fits.
  const Row Rows[] = {
      {"filled", [&] { Settings(Stick, "Size=1\nExt0=mp3\n"); }, Fill, kExitFilled, "", true},
      {"a dry run that would run",
       [&] { Settings(Stick, "Size=1\nExt0=mp3\n"); },
       {"--fill", "--dry-run", "--settings", this->Settings},
       kExitFilled,
       "",
       true},
      {"a settings error", [&] { Settings(Stick, "Size=x\nExt0=mp3\n"); }, Fill, kExitError,
       "is neither a whole number", false},
      {"refused: nothing to copy", [&] { Settings(Stick, "Size=1\nExt0=ogg\n"); }, Fill, kExitError,
       "Nothing to copy", false},
      {"refused: every candidate over the budget",
       [&] {
         WriteFile(Source + "/big.ogg", std::string(1048576, 'b'));
         WriteFile(Stick + "/old.ogg", "old");
         Settings(Stick, "Size=1\nExt0=ogg\n");
       },
       Fill, kExitError, "Nothing to copy: the smallest file is 1.0 MiB, the budget 1.0 MiB.\n", false},
      {"nothing landed after failures", [&] { Settings(ReadOnly, "Size=1\nExt0=mp3\n"); }, Fill, kExitError,
       "No file could be copied to F:.", false},
      {"usage", [] {}, {"--fill", "extra"}, kExitUsage, "unexpected operand 'extra'", false},
      {"not ready", [&] { Settings(Unplugged, "Size=1\nExt0=mp3\n"); }, Fill, kExitNotReady,
       "Pas de disque dans le lecteur", false},
      {"another run",
       [&] {
         Settings(Stick, "Size=1\nExt0=mp3\n");
         Held = std::make_unique<TDeviceLock>();
         // The lock is taken under L: while the program fills F:, both leading to the same folder.
         // The run still has to be refused, so the lock goes by what a letter leads to and not by
         // the letter.
         MapDrive('L', Stick);
         ASSERT_EQ(Held->TryLock("L:\\"), TLockState::Taken);
       },
       Fill, kExitLocked, "Another run is filling F: now.", false},
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.Name);
    if (std::string(R.Name) == "nothing landed after failures" && !Mounted) continue;
    R.SetUp();
    const TOutcome Run = RunProgram(R.Args);
    // Gives up the lock as soon as the run is over; for the rows that took none this does nothing.
    Held.reset();
    EXPECT_EQ(Run.ExitCode, R.Code) << Run.Err;
    // An empty text is found in anything, so the rows with an empty Says make no claim about
    // stderr here beyond the prefix checked next.
    EXPECT_NE(Run.Err.find(R.Says), std::string::npos) << Run.Err;
    // Whatever goes wrong says whose message it is.
    if (!Run.Err.empty()) {
      EXPECT_EQ(Run.Err.rfind("trovamel: ", 0), 0u) << Run.Err;
    }
    EXPECT_EQ(!Run.Out.empty(), R.Summary) << Run.Out;
  }
  // Refused before the clearing: the stick keeps its old file.
  EXPECT_EQ(ReadFile(Stick + "/old.ogg"), "old");
  // MNT_DETACH takes the mount out of the tree at once, even if something still uses it. The skip
  // stands at the end so that a failure in one of the other rows is reported before it.
  if (Mounted)
    ::umount2(ReadOnly.c_str(), MNT_DETACH);
  else
    GTEST_SKIP()
        << "cannot mount a read-only tmpfs here, which the row \"nothing landed after failures\" needs";
}

TEST_F(CommandLineTest, SettingsThatCannotWorkAreToldByTheirKey) {
  WriteFile(Source + "/a.mp3", "song");
  // A program of its own, with the example beside it as the portable archive has it.
  const std::string Bin = Temp / "portable";
  fs::create_directories(Bin);
  // The program is copied because the message about a missing settings file names the example
  // beside the running program; from the build folder the path would be a different one.
  fs::copy_file(TROVAMEL_BINARY, Bin + "/trovamel");
  WriteFile(Bin + "/trovamel.ini.example", "[Default]\n");
  const std::string Home = Temp / "home";
  fs::create_directories(Home + "/music");
  // The single song of the row that uses ~/; the candidate count of that row shows that HOME was
  // taken from the environment the test sets.
  WriteFile(Home + "/music/h.mp3", "home song");
  // Exactly at the limit, a file is still read; one byte over, it is refused unread.
  const auto Padded = [](const std::string& Text, std::size_t Size) {
    // The padding is one comment line: ";" and the newline take 2 characters, the x's take the
    // rest, so the result is exactly Size long. Text.size() + 2 must not exceed Size, or the
    // unsigned subtraction would wrap to a huge count.
    return Text + ";" + std::string(Size - Text.size() - 2, 'x') + "\n";
  };
  const std::string Valid =
      "[Drives]\nF=" + Target + "\n[Default]\nDirectory=" + Source + "\nLetter=F\nSize=1\nExt0=mp3\n";
  const std::string Warning = "Warning: The setting ";
  const std::string In = " in " + Settings;
  const std::string DryReport = "The clearing would delete 0 files, 0.0 MiB.\nCandidates: 1 files, 0.0 MiB.\n"
                                "Budget: 1.0 MiB.\n";
  struct Row {
    const char* Name;
    std::string File; // the settings file's content; "" leaves no file
    int Code;
    std::string Err; // stderr, whole; stdout is the dry run's report where it ran
  };
  // Like Valid but without Directory and Ext0, so that a row can give source folders and
  // extensions of its own.
  const std::string Default = "[Drives]\nF=" + Target + "\n[Default]\nLetter=F\nSize=1\n";
  // Among the sizes, 2147483647 is the largest 32-bit signed number; 99999999999 and the
  // hexadecimal $1FFFFFFFF, which is 8589934591, lie beyond it and must be called too large and
  // not be cut to 32 bits. The large negative one is told that it leaves no room, as any negative
  // budget does.
  const Row Rows[] = {
      {"no file", "", 1,
       "No settings file at " + Settings +
           ". To make one, click Parameters in Trovamel's window: it writes a "
           "commented template there; or copy " +
           Bin + "/trovamel.ini.example there and edit it.\n"},
      {"1 MiB", Padded(Valid, 1048576), 0, ""},
      {"1 MiB and a byte", Padded(Valid, 1048577), 1,
       "The settings file " + Settings +
           " is larger than 1 MiB: it cannot be a settings file; nothing was "
           "read.\n"},
      {"Size too large", "[Default]\nSize=99999999999\n", 1,
       "The setting Size=\"99999999999\"" + In + " is too large: the budget goes up to 2147483647 MiB.\n"},
      {"Size too large, hexadecimal", "[Default]\nDirectory=" + Source + "\nLetter=F\nSize=$1FFFFFFFF\n", 1,
       "The setting Size=\"$1FFFFFFFF\"" + In + " is too large: the budget goes up to 2147483647 MiB.\n"},
      {"Size far below", "[Default]\nSize=-99999999999\n", 1,
       "The setting Size=\"-99999999999\"" + In + " leaves no room to fill; nothing was deleted.\n"},
      {"leading dot", Default + "Directory=" + Source + "\nExt0=mp3\nExt1=.ogg\n", 0,
       Warning + "Ext1=\".ogg\"" + In +
           " starts with a dot: it matches only names ending in \"..ogg\". "
           "Write Ext1=ogg.\n"},
      {"a list", Default + "Directory=" + Source + "\nExt0=mp3\nExt1=mp3,.ogg\n", 0,
       Warning + "Ext1=\"mp3,.ogg\"" + In +
           " holds a list, but a value is one extension, matched as written: "
           "it matches no file. Give each extension a key of its own: Ext1=mp3, Ext2=ogg.\n"},
      {"a blank", Default + "Directory=" + Source + "\nExt0=mp3\nExt1=\"ogg wav\"\n", 0,
       Warning + "Ext1=\"ogg wav\"" + In +
           " holds a list, but a value is one extension, matched as written: "
           "it matches no file. Give each extension a key of its own: Ext1=ogg, Ext2=wav.\n"},
      {"a pattern's look", Default + "Directory=" + Source + "\nExt0=mp3\nExt1=[mM]p3\n", 0,
       Warning + "Ext1=\"[mM]p3\"" + In +
           " looks like a pattern, but it is matched as written: [ ] { } are "
           "no wildcards here.\n"},
      {"one source folder missing", Default + "Directory=" + Source + ";" + Temp / "gone" + "\nExt0=mp3\n", 0,
       "Warning: The source folder \"" + Temp / "gone" + "\" of Directory" + In +
           " does not exist; it is left out.\n"},
      {"every source folder missing",
       Default + "Directory=" + Temp / "gone" + ";" + Temp / "lost" + "\nExt0=mp3\n", 1,
       "None of the source folders of Directory=\"" + Temp / "gone" + ";" + Temp / "lost" + "\"" + In +
           " exists; nothing was deleted.\n"},
      // ~/ is the home folder in both places; the candidate is the home's song, the target its stick.
      {"home folder", "[Drives]\nF=~/stick\n[Default]\nDirectory=~/music\nLetter=F\nSize=1\nExt0=mp3\n", 0,
       ""},
  };
  fs::create_directories(Home + "/stick");
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.Name);
    // Removes the file of the row before, without which the row for a missing file would read that
    // one. Removing a file that is not there is no error.
    fs::remove(Settings);
    if (!R.File.empty()) WriteFile(Settings, R.File);
    // HOME is set in the child alone, through Env, so the test process and the other runs keep
    // theirs.
    const TOutcome Dry = RunProgram({"--fill", "--dry-run", "--settings", Settings}, nullptr,
                                    Bin + "/trovamel", {{"HOME", Home}});
    // An error is a message of the program's; a warning is told as it is.
    EXPECT_EQ(Dry.Err, R.Code == 0 ? R.Err : "trovamel: " + R.Err);
    // The seed the run drew comes last, a number of its own each time.
    std::string Out = Dry.Out;
    // Cuts from the last "Seed: " to the end, because the number drawn differs from run to run;
    // what is left can be compared whole.
    if (const auto Seed = Out.rfind("Seed: "); Seed != std::string::npos) Out.erase(Seed);
    // One report fits each row that runs: there is a single song to find, nothing on the target to
    // clear and a budget of 1 MiB. A warning about Ext1 therefore also has to leave the candidates
    // unchanged.
    EXPECT_EQ(Out, R.Code == 0 ? DryReport : "");
    EXPECT_EQ(Dry.ExitCode, R.Code);
  }
}

TEST_F(CommandLineTest, FurtherKeysAreTakenAsReadRefusedWhenBadAndWarnedOfWhenUnknown) {
  WriteFile(Source + "/a.mp3", "song");
  WriteFile(Target + "/old.mp3", "old");
  // An unknown key is told on stderr and the run goes on; the dry run lists the keys given, as read.
  WriteSettings("Size=1\nExt0=mp3\nClera=own\nFresh=1\nFilesPerFolder=010\n");
  const TOutcome Dry = RunProgram({"--fill", "--dry-run", "--settings", Settings});
  EXPECT_EQ(Dry.ExitCode, 0) << Dry.Err;
  EXPECT_EQ(Dry.Err, "Warning: The setting Clera=\"own\" in " + Settings +
                         " is not one Trovamel knows, so it does nothing; is its name mistyped?\n");
  // FilesPerFolder=010 is read as 10, not as the octal 8. The keys come in an order other than the
  // file's, where Fresh stands first, and the unknown key is not among them.
  EXPECT_NE(Dry.Out.find("\nSettings: FilesPerFolder=10, Fresh=1.\nSeed: "), std::string::npos) << Dry.Out;
  const json Document = DocumentOf(RunProgram({"--fill", "--dry-run", "--json", "--settings", Settings}).Out);
  CheckDocument(Document);
  // Compares the whole object, so a key that is added, dropped or given another default fails
  // here. It also fixes the types: Fresh=1 is reported as true, FilesPerFolder as a number, and
  // several unset keys as null. The order of the names does not matter, as JSON objects compare by
  // key.
  EXPECT_EQ(Document["plan"]["settings"],
            json::parse(R"({"FilesPerFolder": 10, "Numbered": false, "Playlist": null, "Fresh": true,
                            "Clear": "all", "TargetFolder": null, "Reserve": 0, "Duration": null,
                            "ExcludeGenre": null, "Exclude0": [], "List": null, "Eject": "0", "Pick": null,
                            "Balance": null, "Spacing": null, "ID3": null, "CoverMax": 0, "Convert": null,
                            "Bitrate": 192, "ConvertFrom": "flac;ogg;opus;wav;aiff"})"));

  // A bad value of a further key is refused before the clearing, naming the key and the value.
  WriteSettings("Size=1\nExt0=mp3\nFresh=maybe\n");
  const TOutcome Refused = RunProgram({"--fill", "--settings", Settings});
  EXPECT_EQ(Refused.ExitCode, 1);
  EXPECT_EQ(Refused.Err, "trovamel: The setting Fresh=\"maybe\" in " + Settings +
                             " is neither 0 nor 1; nothing was deleted.\n");
  // The refusal has to come before anything is deleted, which the untouched old file shows.
  EXPECT_EQ(ReadFile(Target + "/old.mp3"), "old");
}

// What landed on Target: each file's contents.
std::set<std::string> LandedContents(const std::string& Target) {
  // Works by contents and not by names, so the tests using it give each source a text of its own;
  // equal texts would fold into one entry. It looks at the top folder alone and expects files
  // there, not folders.
  std::set<std::string> Landed;
  for (const auto& Entry : fs::directory_iterator(Target))
    Landed.insert(ReadFile(Entry.path().string()));
  return Landed;
}

TEST_F(CommandLineTest, NothingAnExcludeMaskMatchesLandsAndTheDryRunCountsEachMask) {
  WriteFile(Source + "/Rock/Audiobooks - Live.mp3", "live");
  WriteFile(Source + "/Rock/a.mp3", "a");
  WriteFile(Source + "/AudioBooks/Book/01.mp3", "book1");
  WriteFile(Source + "/Talk/audiobooks/02.mp3", "book2");
  WriteFile(Source + "/Demo/b.mp3", "demo");
  WriteFile(Target + "/old.mp3", "old");
  WriteSettings("Size=1\nExt0=mp3\nExclude0=*/Audiobooks/*\nExclude1=" + Source +
                "/Demo/?.mp3\nExclude2=*.ogg\n");
  // Five songs are in the source and three are left out. The first mask takes two, as letter case
  // does not matter and it needs a folder of that name: "Audiobooks - Live.mp3" has no slash after
  // the word and stays. The second takes Demo/b.mp3, its "?" standing for the b. The third matches
  // nothing and is still reported, with 0.
  const TOutcome Dry = RunProgram({"--fill", "--dry-run", "--settings", Settings});
  EXPECT_EQ(Dry.ExitCode, 0) << Dry.Err;
  EXPECT_NE(
      Dry.Out.find("Candidates: 2 files, 0.0 MiB.\nExclude0=*/Audiobooks/* left out 2 files.\nExclude1=" +
                   Source + "/Demo/?.mp3 left out 1 files.\nExclude2=*.ogg left out 0 files.\n"),
      std::string::npos)
      << Dry.Out;
  const json Document = DocumentOf(RunProgram({"--fill", "--dry-run", "--json", "--settings", Settings}).Out);
  CheckDocument(Document);
  // The entries stand in the order of the masks' keys, so index 0 is Exclude0 and index 1 is
  // Exclude1.
  EXPECT_EQ(Document["plan"]["excluded"][0],
            json::parse(R"({"key": "Exclude0", "mask": "*/Audiobooks/*", "files": 2})"));
  EXPECT_EQ(Document["plan"]["excluded"][1]["files"], 1);

  const TOutcome Fill = RunProgram({"--fill", "--settings", Settings});
  ASSERT_EQ(Fill.ExitCode, 0) << Fill.Err;
  // The old song of the target is not in the set: the masks hold back sources and do not shield
  // files from the clearing.
  EXPECT_EQ(LandedContents(Target), (std::set<std::string>{"live", "a"}));
}

TEST_F(CommandLineTest, ExactlyTheListedExistingFilesOfTheExtensionsLand) {
  const std::string Elsewhere = Temp / "elsewhere";
  const std::string Lists = Temp / "lists";
  WriteFile(Source + "/Rock/a.mp3", "a");
  WriteFile(Source + "/Rock/f.mp3", "f");
  WriteFile(Source + "/Jazz/b.mp3", "b");
  WriteFile(Source + "/Jazz/c d.mp3", "cd");
  WriteFile(Source + "/e.ogg", "e");
  WriteFile(Elsewhere + "/g.mp3", "g");
  // A playlist as players write it: a byte-order mark, CRLF, comments, "\" between names, relative,
  // absolute and file:// entries, one missing and one of another extension.
  const std::string Playlist = Lists + "/car.m3u8";
  // Six entries, of which "..\music\Rock\a.mp3" is resolved from the playlist's own folder and
  // "c%20d" stands for "c d". Without Directory, missing.mp3 and e.ogg drop out and four land;
  // with Directory, g.mp3 lies outside it as well, which makes three left out and three landed.
  WriteFile(Playlist, "\xEF\xBB\xBF#EXTM3U\r\n#EXTINF:123,Artist - A\r\n..\\music\\Rock\\a.mp3\r\n"
                      "#EXTINF:1,B\r\n" +
                          Source + "/Jazz/b.mp3\r\n\r\nfile://" + Source +
                          "/Jazz/c%20d.mp3\r\nmissing.mp3\r\n" + Source + "/e.ogg\r\n" + Elsewhere +
                          "/g.mp3\r\n");
  // Leaves out Directory, because whether it is set is one of the things the cases differ in.
  const std::string Head = "[Drives]\nF=" + Target + "\n[Default]\nLetter=F\nSize=1\nExt0=mp3\n";
  struct TCase {
    std::string Lines;                  // [Default] beyond Letter, Size and Ext0
    std::vector<std::string> Arguments; // beyond --fill and --settings
    std::string List;                   // standard input's text for "--list -"
    std::set<std::string> Landed;
    std::string Warning; // on stderr, "" for none
  };
  const std::vector<TCase> Cases = {
      // Without Directory every listed file is a candidate.
      {"List=" + Playlist + "\n",
       {},
       "",
       {"a", "b", "cd", "g"},
       "Warning: The list of files " + Playlist +
           ": 2 entries left out (1 missing, 1 of other extensions).\n"},
      // With it, only those below it.
      {"Directory=" + Source + "\nList=" + Playlist + "\n",
       {},
       "",
       {"a", "b", "cd"},
       "Warning: The list of files " + Playlist +
           ": 3 entries left out (1 missing, 1 of other extensions, 1 outside Directory).\n"},
      // A plain list on the command line stands in for the settings' one; and standard input does.
      {"List=" + Playlist + "\n", {"--list", Lists + "/plain.txt"}, "", {"f"}, ""},
      {"", {"--list", "-"}, Source + "/Rock/f.mp3\n" + Source + "/Jazz/b.mp3\n", {"f", "b"}, ""},
  };
  WriteFile(Lists + "/plain.txt", Source + "/Rock/f.mp3\n");
  WriteFile(Lists + "/stdin.txt", "");
  for (const TCase& Case : Cases) {
    // Arguments is either empty or holds exactly two entries, --list and its value, so index 1
    // exists whenever it is read.
    SCOPED_TRACE(Case.Lines + (Case.Arguments.empty() ? "" : Case.Arguments[1]));
    // Empties the target between the cases, so that the landed set is the work of one run. The old
    // song written next must be gone afterwards, as no case lists it among the landed.
    for (const auto& Entry : fs::directory_iterator(Target))
      fs::remove(Entry.path());
    WriteFile(Target + "/old.mp3", "old");
    WriteFile(Settings, Head + Case.Lines);
    // Rewritten for each case and put on the program's standard input for all of them, although
    // just the last one reads its list from there.
    WriteFile(Lists + "/stdin.txt", Case.List);
    std::vector<std::string> Args = {"--fill", "--settings", Settings};
    Args.insert(Args.end(), Case.Arguments.begin(), Case.Arguments.end());
    const std::string Stdin = Lists + "/stdin.txt";
    // Runs in the child after RunProgram has put /dev/null on descriptor 0, and replaces it with
    // the list.
    const TOutcome Fill = RunProgram(Args, nullptr, TROVAMEL_BINARY, {}, [&Stdin] {
      const int Fd = ::open(Stdin.c_str(), O_RDONLY);
      ::dup2(Fd, 0);
    });
    ASSERT_EQ(Fill.ExitCode, 0) << Fill.Err;
    EXPECT_EQ(Fill.Err, Case.Warning);
    EXPECT_EQ(LandedContents(Target), Case.Landed);
  }

  // The warning is a value of the report, with its own kind.
  WriteFile(Settings, Head + "List=" + Playlist + "\n");
  const json Document = DocumentOf(RunProgram({"--fill", "--dry-run", "--json", "--settings", Settings}).Out);
  CheckDocument(Document);
  ASSERT_EQ(Document["warnings"].size(), 1u);
  EXPECT_EQ(Document["warnings"][0]["kind"], "list-entries-skipped");
  EXPECT_EQ(Document["plan"]["settings"]["List"], Playlist);
  // The candidates come in the list's order: a seed replays the same picks.
  const TOutcome First = RunProgram({"--fill", "--dry-run", "--seed", "7", "--settings", Settings});
  EXPECT_EQ(First.ExitCode, 0) << First.Err;
  // Makes sure that copies are foreseen at all; without it the two runs compared next could agree
  // on a report without any pick.
  EXPECT_NE(First.Out.find(" -> "), std::string::npos) << First.Out;
  EXPECT_EQ(RunProgram({"--fill", "--dry-run", "--seed", "7", "--settings", Settings}).Out, First.Out);
}

TEST_F(CommandLineTest, AListThatCannotBeReadOrNamesATargetFileIsRefusedBeforeTheClearing) {
  const std::string Lists = Temp / "lists";
  WriteFile(Source + "/a.mp3", "a");
  // The NUL is added through the count-and-character constructor, because a string literal turned
  // into a std::string would end at it.
  WriteFile(Lists + "/binary.m3u", Source + "/a.mp3\n" + std::string(1, '\0') + "\n");
  // A lone E9 byte followed by a full stop is no valid UTF-8; the file is what an editor writing
  // Latin-1 would leave for an accented letter.
  WriteFile(Lists + "/latin1.m3u", Source + "/caf\xE9.mp3\n");
  // A listed file on the target would be in the clearing's way: it could be deleted before it is
  // copied. The whole run is refused for it, although the other entry is a good one.
  WriteFile(Lists + "/target.m3u", Source + "/a.mp3\n" + Target + "/old.mp3\n");
  WriteFile(Lists + "/folder.m3u", "");
  fs::remove(Lists + "/folder.m3u");
  fs::create_directories(Lists + "/folder.m3u");
  // Columns: the list, the start of the refusal.
  const std::vector<std::pair<std::string, std::string>> Rows = {
      {Lists + "/binary.m3u", "The list of files " + Lists + "/binary.m3u is not text: it holds a NUL byte"},
      {Lists + "/latin1.m3u", "The list of files " + Lists + "/latin1.m3u is not text: it holds a byte that"},
      {Lists + "/missing.m3u", "The list of files " + Lists + "/missing.m3u cannot be read: "},
      {Lists + "/folder.m3u", "The list of files " + Lists + "/folder.m3u cannot be read: "},
      {Lists + "/target.m3u", "The listed file " + Target + "/old.mp3 lies on the target drive F:"},
  };
  WriteFile(Target + "/old.mp3", "old");
  for (const auto& [List, Refusal] : Rows) {
    SCOPED_TRACE(List);
    WriteSettings("Size=1\nExt0=mp3\nList=" + List + "\n");
    const TOutcome Run = RunProgram({"--fill", "--settings", Settings});
    EXPECT_EQ(Run.ExitCode, 1);
    // Just the beginning is compared, because for the missing file and the folder the system's own
    // wording follows.
    EXPECT_EQ(Run.Err.rfind("trovamel: " + Refusal, 0), 0u) << Run.Err;
    EXPECT_NE(Run.Err.find("; nothing was deleted.\n"), std::string::npos) << Run.Err;
    EXPECT_EQ(ReadFile(Target + "/old.mp3"), "old");
  }
}

TEST_F(CommandLineTest, EveryWarningIsInTheReportWithWhatGaveIt) {
  WriteFile(Source + "/a.mp3", "song");
  // A folder in the playlist's way, and a history that is no history.
  fs::create_directories(Target + "/car.m3u");
  WriteFile(Target + "/.trovamel-history", "not a history\n");
  // Sets up three warnings in one run that still ends with 0: the dot before ogg, a folder where
  // the playlist should go, and a history file that cannot be read as one.
  WriteSettings("Size=1\nExt0=mp3\nExt1=.ogg\nPlaylist=car.m3u\nFresh=1\n");
  const TOutcome Fill = RunProgram({"--fill", "--json", "--settings", Settings});
  EXPECT_EQ(Fill.ExitCode, 0) << Fill.Err;
  const json Document = DocumentOf(Fill.Out);
  CheckDocument(Document);
  if (::testing::Test::HasFatalFailure()) return;
  EXPECT_EQ(Document["totals"]["files"], 1);
  // Columns: kind, key, path, errno, call: in the order the run met them.
  const std::vector<std::vector<json>> Want = {
      {"setting", "Ext1", Settings, nullptr, nullptr},
      {"playlist-not-written", nullptr, Target + "/car.m3u", "EEXIST", "renameat2"},
      {"history-damaged", nullptr, Target + "/.trovamel-history", nullptr, nullptr},
  };
  const json& Warnings = Document["warnings"];
  // Has to be fatal: the loop below indexes the warnings by the number of expected rows.
  ASSERT_EQ(Warnings.size(), Want.size()) << Warnings.dump(1);
  for (std::size_t I = 0; I < Want.size(); ++I) {
    SCOPED_TRACE(Want[I][0].dump());
    EXPECT_EQ(Warnings[I]["kind"], Want[I][0]);
    EXPECT_EQ(Warnings[I]["key"], Want[I][1]);
    EXPECT_EQ(Warnings[I]["path"], Want[I][2]);
    EXPECT_EQ(Warnings[I]["errno"], Want[I][3]);
    EXPECT_EQ(Warnings[I]["call"], Want[I][4]);
  }
  // On stderr too, as the window's boxes would say them, each once.
  for (const json& W : Warnings) {
    const std::string Text = W["text"];
    // The text is looked for once and then again from one place further on; the second search must
    // fail, which is how a warning printed twice is caught.
    const std::size_t At = Fill.Err.find(Text);
    EXPECT_NE(At, std::string::npos) << Text << "\n" << Fill.Err;
    EXPECT_EQ(Fill.Err.find(Text, At + 1), std::string::npos) << Fill.Err;
  }
  // This one begins with the program's name, as something the run was asked for did not happen,
  // whereas the warnings about settings elsewhere begin with "Warning: ".
  EXPECT_NE(Fill.Err.find("trovamel: The playlist " + Target + "/car.m3u could not be written: "),
            std::string::npos)
      << Fill.Err;
}

// A source folder the search cannot read, and a folder of the stick the clearing cannot look into (the
// lost+found of an ext4 stick its user fills): each one warning, counted once whatever the searches
// and the patterns that met it, and no failed delete.
TEST_F(CommandLineTest, FoldersThatCannotBeReadAreEachOneWarning) {
  WriteFile(Source + "/a.mp3", "song");
  WriteFile(Source + "/locked/b.mp3", "hidden");
  WriteFile(Source + "/locked/c.ogg", "hidden");
  WriteFile(Target + "/old.mp3", "old");
  fs::create_directories(Target + "/lost+found");
  // Three extensions give the source and the target three patterns to be searched for, so a folder
  // that is reported once a pattern would show up here as three warnings.
  WriteSettings("Size=1\nExt0=mp3\nExt1=ogg\nExt2=wav\n");
  // The locked folder in the source hides two songs, and lost+found stands in the target; both are
  // unreadable while the fill runs and opened again before this returns.
  const TChildOutcome Outcome = FillAsTheOwner({Source + "/locked", Target + "/lost+found"});
  if (Outcome.ExitCode == ChildSkip) GTEST_SKIP() << Outcome.Output;
  ASSERT_EQ(Outcome.ExitCode, ChildOk) << Outcome;
  const std::size_t Cut = Outcome.Output.find("\n--\n");
  const json Document = DocumentOf(Outcome.Output.substr(0, Cut));
  CheckDocument(Document);
  if (::testing::Test::HasFatalFailure()) return;
  // Counts the source's folder alone: the one on the target has a warning but does not add to this
  // number. The old song is still deleted and a.mp3 still copied.
  EXPECT_EQ(Document["unreadable_folders"], 1);
  EXPECT_EQ(Document["totals"]["deleted"], 1);
  EXPECT_EQ(Document["totals"]["files"], 1);
  // Columns: kind, path, call; each with EACCES, in the order the run met them.
  const std::vector<std::vector<std::string>> Want = {
      {"unreadable-folder", Source + "/locked", "openat", "source"},
      {"folder-not-listed", Target + "/lost+found", "openat", "target"},
  };
  const json& Warnings = Document["warnings"];
  ASSERT_EQ(Warnings.size(), Want.size()) << Warnings.dump(1);
  for (std::size_t I = 0; I < Want.size(); ++I) {
    SCOPED_TRACE(Want[I][0]);
    EXPECT_EQ(Warnings[I]["kind"], Want[I][0]);
    EXPECT_EQ(Warnings[I]["path"], Want[I][1]);
    EXPECT_EQ(Warnings[I]["errno"], "EACCES");
    EXPECT_EQ(Warnings[I]["call"], Want[I][2]);
    EXPECT_EQ(Warnings[I]["side"], Want[I][3]);
  }
  // The separator is four characters long, so the rest is the whole of stderr. The text names the
  // target's folder by its drive letter, while the warning's path field above holds the path on
  // this system.
  EXPECT_EQ(Outcome.Output.substr(Cut + 4),
            "Warning: The source folder " + Source +
                "/locked could not be read: Access is denied. Its files are left out.\n"
                "Warning: The clearing could not look into F:\\lost+found: Access is denied.\n");
}

TEST_F(CommandLineTest, AnUntouchedTemplateNamesTheKeyStillToSetAndRunsOnceAllAre) {
  std::string Template = SettingsTemplateText();
  // Uncomments one line of the template as a user would. The search includes the newline, so a
  // line that merely begins with the text does not count, and the replacement leaves that newline
  // alone. The assertion makes a changed template fail here with the line it no longer has.
  const auto Set = [&Template](const std::string& Commented, const std::string& Line) {
    const std::size_t At = Template.find(Commented + "\n");
    ASSERT_NE(At, std::string::npos) << Commented;
    Template.replace(At, Commented.size(), Line);
  };
  const std::string Still = "The setting %s in " + Settings +
                            " is still to set: remove the \";\" in front of "
                            "its line and give it a value; nothing was deleted.\n";
  // The "%s" is a plain marker replaced by hand, and no format function sees it, so a percent sign
  // in the settings path does no harm.
  const auto StillToSet = [&Still](const std::string& Key) {
    std::string Text = Still;
    Text.replace(Text.find("%s"), 2, Key);
    return Text;
  };
  WriteFile(Source + "/a.mp3", "song");
  WriteFile(Target + "/old.mp3", "old");
  // Columns: the commented line the user sets, its new line, what the next run says.
  const std::tuple<std::string, std::string, std::string> Steps[] = {
      {"", "", StillToSet("Directory")},
      {";Directory=~/Music", "Directory=" + Source, StillToSet("Letter")},
      {";Letter=F", "Letter=F", StillToSet("Size")},
      {";Size=1000", "Size=1", StillToSet("Ext0")},
      {";Ext0=mp3", "Ext0=mp3",
       "The drive F: that Letter=F names is still to set in [Drives] of " + Settings +
           ": remove the \";\" in front of a line F=... and name the stick there; nothing was deleted.\n"},
  };
  // The steps build on each other: each changes the one template that the earlier steps already
  // changed, so the messages lead through Directory, Letter, Size, Ext0 and at last the drive. The
  // first row changes nothing and shows the untouched template.
  for (const auto& [Commented, Line, Says] : Steps) {
    SCOPED_TRACE(Commented);
    if (!Commented.empty()) Set(Commented, Line);
    WriteFile(Settings, Template);
    const TOutcome Run = RunProgram({"--fill", "--settings", Settings});
    EXPECT_EQ(Run.ExitCode, 1);
    EXPECT_EQ(Run.Err, "trovamel: " + Says);
    EXPECT_EQ(ReadFile(Target + "/old.mp3"), "old");
  }
  // The last missing piece. From here on the template has to run without any warning, so each line
  // it ships uncommented must be one the program accepts.
  Set(";F=/media/you/PLAYER", "F=" + Target);
  WriteFile(Settings, Template);
  const TOutcome Fill = RunProgram({"--fill", "--settings", Settings});
  EXPECT_EQ(Fill.ExitCode, 0) << Fill.Err;
  EXPECT_EQ(Fill.Err, "");
  // The template's TargetFolder=Music holds the copies, and its Clear=own keeps what no fill recorded.
  EXPECT_EQ(ReadFile(Target + "/Music/a.mp3"), "song");
  EXPECT_FALSE(fs::exists(Target + "/a.mp3"));
  EXPECT_EQ(ReadFile(Target + "/old.mp3"), "old");
}

TEST_F(CommandLineTest, ARunOrADryRunThatWouldReachTheSourcesIsRefusedAsTheWindowRefusesIt) {
  // A source folder that shows a folder of the stick through a link: its songs are the clearing's.
  WriteFile(Target + "/Music/song.mp3", std::string(3000, 's'));
  WriteFile(Source + "/a.mp3", std::string(3000, 'a'));
  fs::create_directory_symlink(Target + "/Music", Source + "/stick-music");
  const std::string Refused = "The source folder \"" + Source + "\" reaches the target drive F: at \"" +
                              Source + "/stick-music\"; nothing was deleted.\n";
  // Columns: the folder of F:, the options, exit code, stderr.
  const std::tuple<std::string, std::vector<std::string>, int, std::string> Rows[] = {
      {Target, {"--fill", "--dry-run"}, 1, Refused},
      {Target, {"--fill"}, 1, Refused},
      {"/proc",
       {"--fill", "--dry-run"},
       3,
       "Pas de disque dans le lecteur \nDrive F: is /proc, on one of the kernel's pseudo file systems, not a "
       "disk.\n"},
      {"/proc",
       {"--fill"},
       3,
       "Pas de disque dans le lecteur \nDrive F: is /proc, on one of the kernel's pseudo file systems, not a "
       "disk.\n"},
  };
  // Taken once before all rows, so any row that deletes or copies something fails its own
  // comparison and those after it.
  const auto TargetBefore = State(Target);
  const auto SourceBefore = State(Source);
  for (const auto& [Folder, Options, Code, Says] : Rows) {
    SCOPED_TRACE(Folder + " " + Options.back());
    // Written out here instead of through WriteSettings, because the folder of F: differs between
    // the rows.
    WriteFile(Settings, "[Drives]\nF=" + Folder + "\n[Default]\nDirectory=" + Source +
                            "\nLetter=F\nSize=10\nExt0=mp3\n");
    std::vector<std::string> Args = Options;
    Args.insert(Args.end(), {"--settings", Settings});
    const TOutcome Run = RunProgram(Args);
    EXPECT_EQ(Run.ExitCode, Code);
    EXPECT_EQ(Run.Err, "trovamel: " + Says);
    EXPECT_EQ(Run.Out, "");
    EXPECT_EQ(State(Target), TargetBefore);
    EXPECT_EQ(State(Source), SourceBefore);
  }
}

TEST_F(CommandLineTest, JsonGivesTheWholeReportAsDescribedForEveryKindOfRun) {
  // A name that is no UTF-8 comes out with U+FFFD in its place.
  WriteFile(Source + "/a.mp3", "aa");
  WriteFile(Source + "/sub/b\xff.mp3", "bbb");
  WriteFile(Target + "/old.mp3", "old");
  WriteSettings("Size=1\nExt0=mp3\n");

  // The seed is given so that the dry run below can repeat the picks of this fill.
  const TOutcome Fill = RunProgram({"--fill", "--seed", "9", "--json", "--settings", Settings});
  EXPECT_EQ(Fill.ExitCode, 0) << Fill.Err;
  const json Filled = DocumentOf(Fill.Out);
  CheckDocument(Filled);
  // Stops on any failure so far, since the lines below read fields that a failed check may have
  // found missing.
  if (HasFailure()) return;
  EXPECT_EQ(Filled["dry_run"], false);
  EXPECT_EQ(Filled["end"], "all-picked");
  EXPECT_EQ(Filled["exit_code"], 0);
  EXPECT_EQ(Filled["seed"], "9");
  EXPECT_EQ(Filled["seed_given"], true);
  // The path is spliced into the JSON text as it is, which works because it holds no quote or
  // backslash. The 3 is the length of "old".
  EXPECT_EQ(Filled["deleted"], json::parse(R"([{"path": ")" + Target + R"(/old.mp3", "bytes": 3}])"));
  ASSERT_EQ(Filled["copies"].size(), 2u);
  // Sets, because the order of the copies is the seed's and not known here.
  std::set<std::string> Sources, Landed;
  for (const json& Copy : Filled["copies"]) {
    Sources.insert(Copy["source"].get<std::string>());
    Landed.insert(Copy["landed"].get<std::string>());
  }
  EXPECT_EQ(Sources, (std::set<std::string>{Source + "/a.mp3", Source + "/sub/b\xEF\xBF\xBD.mp3"}));
  std::set<std::string> OnTarget;
  for (const auto& E : fs::directory_iterator(Target))
    OnTarget.insert(Target + "/" + fs::path(E.path()).filename().string());
  // Just a.mp3 is compared by path. The other copy keeps its raw byte on disk, if the file system
  // takes it, while the document shows a replacement character, so for that one the numbers have
  // to do.
  EXPECT_EQ(Landed.size(), 2u);
  EXPECT_TRUE(Landed.count(Target + "/a.mp3")) << Fill.Out;
  EXPECT_EQ(OnTarget.size(), 2u);
  // The bytes are those of "aa" and "bbb", 2 + 3. The duration is null, as nothing in these
  // settings asks for the songs to be measured.
  EXPECT_EQ(
      Filled["totals"],
      json::parse(R"({"files": 2, "bytes": 5, "failed": 0, "deleted": 1, "misses": 0, "duration": null})"));

  // The dry run with the same seed foresees the same copies, clearing the ones just made.
  const TOutcome Dry = RunProgram({"--fill", "--dry-run", "--seed", "9", "--json", "--settings", Settings});
  EXPECT_EQ(Dry.ExitCode, 0) << Dry.Err;
  const json Planned = DocumentOf(Dry.Out);
  CheckDocument(Planned);
  if (HasFailure()) return;
  EXPECT_EQ(Planned["dry_run"], true);
  EXPECT_EQ(Planned["end"], "planned");
  // Compares sources, landing names, sizes and order in one go. It holds because the dry run
  // counts the earlier copies as cleared: if they were taken as staying, the new ones would need
  // other names.
  EXPECT_EQ(Planned["copies"], Filled["copies"]);
  // The dry run lists what it would delete under plan.deletions, here the two copies of the fill,
  // and leaves the list of deleted files empty because none was.
  EXPECT_EQ(Planned["deleted"], json::array());
  EXPECT_EQ(Planned["plan"]["deletions"].size(), 2u);
  EXPECT_EQ(Planned["plan"]["candidates"], 2);
  EXPECT_EQ(Planned["plan"]["budget"], 1048576);

  // A refused run still gives its document, with what it got to and why it ended.
  WriteSettings("Size=0\nExt0=mp3\n");
  const TOutcome Refused = RunProgram({"--fill", "--json", "--settings", Settings});
  EXPECT_EQ(Refused.ExitCode, kExitError);
  const json Document = DocumentOf(Refused.Out);
  CheckDocument(Document);
  if (HasFailure()) return;
  EXPECT_EQ(Document["end"], "refused");
  EXPECT_EQ(Document["exit_code"], kExitError);
  EXPECT_EQ(Document["seed_given"], false);
  // Size=0 is refused before a plan is made, so the document has none; the reason stands in its
  // message as well as on stderr.
  EXPECT_TRUE(Document["plan"].is_null());
  EXPECT_NE(Document["message"].get<std::string>().find("leaves no room to fill"), std::string::npos);
  EXPECT_NE(Refused.Err.find("leaves no room to fill"), std::string::npos) << Refused.Err;

  // Failed copies, each reason typed as described.
  const std::string ReadOnly = Temp / "read-only";
  fs::create_directories(ReadOnly);
  // Skipping here loses just the part on failed copies, since all checks above have run by now.
  if (::geteuid() != 0 || ::mount("tmpfs", ReadOnly.c_str(), "tmpfs", MS_RDONLY, "size=1M") != 0)
    GTEST_SKIP() << "cannot mount a read-only tmpfs here, which the failed copies need";
  WriteFile(Settings, "[Drives]\nF=" + ReadOnly + "\n[Default]\nDirectory=" + Source +
                          "\nLetter=F\nSize=1\nExt0=mp3\n");
  const TOutcome Failed = RunProgram({"--fill", "--json", "--settings", Settings});
  ::umount2(ReadOnly.c_str(), MNT_DETACH);
  EXPECT_EQ(Failed.ExitCode, kExitError);
  const json WithFailures = DocumentOf(Failed.Out);
  CheckDocument(WithFailures);
  if (HasFailure()) return;
  ASSERT_EQ(WithFailures["failures"].size(), 1u);
  // Two sources but 16 failed copies, in one entry: failures with the same cause are folded
  // together and counted. A change to how long the program goes on after failures shows in this
  // number and in the totals below.
  EXPECT_EQ(WithFailures["failures"][0]["count"], 16);
  // The copy's creation on the read-only target: its call, its errno and its side.
  EXPECT_EQ(WithFailures["failures"][0]["errno"], "EROFS");
  EXPECT_EQ(WithFailures["failures"][0]["call"], "open");
  EXPECT_EQ(WithFailures["failures"][0]["side"], "target");
  EXPECT_TRUE(WithFailures["clearing_failure"].is_null());
  EXPECT_EQ(WithFailures["totals"]["failed"], 16);
}

TEST_F(CommandLineTest, WithoutSettingsNamedTheFileBesideTheProgramIsRead) {
  const std::string Bin = Temp / "portable";
  fs::create_directories(Bin);
  fs::copy_file(TROVAMEL_BINARY, Bin + "/trovamel");
  WriteSettings("Size=1\nExt0=mp3\n");
  // The program is started without --settings, and this copy in its own folder is what it has to
  // find. The settings' paths are absolute, so it does not matter where the file lies.
  fs::copy_file(Settings, Bin + "/trovamel.ini");
  WriteFile(Source + "/a.mp3", "song");
  const TOutcome Fill = RunProgram({"--fill"}, nullptr, Bin + "/trovamel");
  EXPECT_EQ(Fill.ExitCode, 0) << Fill.Err;
  EXPECT_EQ(Fill.Out, "Trovamel - 1 files, 0.0 MiB; 0 old files deleted\n");
  EXPECT_EQ(ReadFile(Target + "/a.mp3"), "song");
}

TEST_F(CommandLineTest, ASettingsFileWithABackslashInAFolderNameIsTheOneRead) {
  // Points the fixture's own member at the new path, so WriteSettings writes there. In the source
  // text "\\" is one backslash: the folder is called a\b and is no folder b inside a.
  Settings = Temp / "a\\b/trovamel.ini";
  WriteSettings("Size=1\nExt0=mp3\n");
  // The file a "\" taken for a separator would name: a run reading it is refused.
  WriteFile(Temp / "a/b/trovamel.ini", "[Default]\n");
  WriteFile(Source + "/a.mp3", "song");
  // Checks that the path is shown unchanged. The fill after it passes the file in the joined form,
  // --settings=FILE, so both spellings of the option are covered.
  const TOutcome Help = RunProgram({"--settings", Settings, "--help"});
  EXPECT_NE(Help.Out.find(Settings + "\n"), std::string::npos) << Help.Out;
  const TOutcome Fill = RunProgram({"--fill", "--settings=" + Settings});
  EXPECT_EQ(Fill.ExitCode, 0) << Fill.Err;
  EXPECT_EQ(ReadFile(Target + "/a.mp3"), "song");
}

#if TROVAMEL_WITH_WINDOW
TEST_F(CommandLineTest, TheWindowProgramTakesTheProcessWithTheSettingsFound) {
  // A local of the same name as the fixture's member, which this test does not use. The window is
  // closed before it does anything, so an almost empty file is enough.
  const std::string Settings = Temp / "elsewhere.ini";
  WriteFile(Settings, "[Default]\n");
  const std::string Slashed = Temp / "a\\b/trovamel.ini";
  WriteFile(Slashed, "[Default]\n");
  // Columns: the layout's name, the program's folder, the window program's folder (or "" for none),
  // the arguments, the settings file the window must be given as a host path (below Temp, or in full).
  const std::tuple<std::string, std::string, std::string, std::vector<std::string>, std::string> Layouts[] = {
      {"build tree", "build", "build", {}, "build/trovamel.ini"},
      {"installed", "bin", TROVAMEL_WINDOW_INSTALL_DIR, {}, "bin/trovamel.ini"},
      {"settings named",
       "named/bin",
       "named/" TROVAMEL_WINDOW_INSTALL_DIR,
       {"--settings", Settings},
       Settings},
      {"a backslash in a name",
       "slashed/bin",
       "slashed/" TROVAMEL_WINDOW_INSTALL_DIR,
       {"--settings", Slashed},
       Slashed},
      {"no window program", "alone/bin", "", {}, ""},
  };
  // Each layout gets folders of its own below the temporary one, as the program looks for the
  // window program and the settings from where it lies itself.
  for (const auto& [Name, BinFolder, WindowFolder, Args, Expected] : Layouts) {
    SCOPED_TRACE(Name);
    const std::string Bin = Temp / BinFolder;
    fs::create_directories(Bin);
    fs::copy_file(TROVAMEL_BINARY, Bin + "/trovamel");
    WriteFile(Bin + "/trovamel.ini", "[Default]\n");
    std::string Window;
    if (!WindowFolder.empty()) {
      fs::create_directories(Temp / WindowFolder);
      Window = Temp / WindowFolder + "/trovamel-window";
      fs::copy_file(TROVAMEL_WINDOW_BINARY, Window);
    }
    // With Qt's offscreen platform the window opens without a display. These options are the
    // window's, so they also have to come through the hand-over unchanged.
    std::vector<std::string> Line{"-platform", "offscreen"};
    Line.insert(Line.end(), Args.begin(), Args.end());
    // Written by the thread RunProgram starts and read after RunProgram has returned; it joins
    // that thread first, so no lock is needed.
    std::string Exe, Cmdline;
    const TOutcome Run = RunProgram(
        Line,
        [&](pid_t Child) {
          // Without a window program the process ends by itself with an error, so there is nothing
          // to wait for or to signal.
          if (Window.empty()) return;
          const std::string Proc = "/proc/" + std::to_string(Child);
          const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
          // Up once the window program runs and catches SIGTERM, which closes the window as its own close
          // button does; a program that never gets there is killed.
          bool Up = false;
          while (!Up && std::chrono::steady_clock::now() < Deadline) {
            std::error_code Error;
            // The link names the file the process runs now. It changes when trovamel is replaced
            // by the window program under the same process id, and it cannot be read once the
            // process has ended.
            Exe = fs::read_symlink(Proc + "/exe", Error).string();
            if (Error) break; // it ended
            const std::string Status = ReadFile(Proc + "/status");
            const std::size_t Caught = Status.find("SigCgt:");
            // SigCgt is a hexadecimal mask of caught signals in which signal N has bit N - 1;
            // SIGTERM is 15, so its bit is 14, or 0x4000. The 7 skips the length of "SigCgt:". A
            // SIGTERM sent before the handler stands would end the process by the signal, with 143
            // and not 0.
            Up = Exe == Window && Caught != std::string::npos &&
                 (std::stoull(Status.substr(Caught + 7), nullptr, 16) & (1ull << (SIGTERM - 1))) != 0;
            if (!Up) std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
          Cmdline = ReadFile(Proc + "/cmdline");
          // The kernel ends each argument with a NUL, the last one too. Turned into blanks they
          // give one line to compare, which is why the expected text below ends with a blank.
          std::replace(Cmdline.begin(), Cmdline.end(), '\0', ' ');
          ::kill(Child, Up ? SIGTERM : SIGKILL);
        },
        Bin + "/trovamel");
    EXPECT_FALSE(Run.TimedOut);
    // For the layout without a window program the message has to name the place beside trovamel
    // where it was looked for.
    if (Window.empty()) {
      EXPECT_EQ(Run.ExitCode, 1);
      EXPECT_NE(Run.Err.find("cannot open the window: no " + Bin + "/trovamel-window"), std::string::npos)
          << Run.Err;
      continue;
    }
    // One process: the same id, now running the window program with the settings file found beside
    // trovamel, or the one named, in full.
    EXPECT_EQ(Exe, Window);
    // The first two layouts give their file below the temporary folder, the others a full path,
    // told apart by the leading slash.
    const std::string Given = Expected.starts_with("/") ? Expected : Temp / Expected;
    // The first argument still names trovamel although the window program runs. The settings are
    // put in front as --settings with a full path, whether they were found or named, and appear
    // just once.
    EXPECT_EQ(Cmdline, Bin + "/trovamel --settings " + Given + " -platform offscreen ") << Run.Err;
    EXPECT_EQ(Run.ExitCode, 0) << Run.Err;
  }
}
#endif

TEST_F(CommandLineTest, QuitSignalsDuringACopyLeaveOnlyWholeCopies) {
  // Large sparse sources: quick to make, and each copy writes every byte, so one is under way when
  // the signal comes.
  constexpr std::uintmax_t Size = 400u << 20;
  for (int I = 0; I < 4; ++I) {
    // The unnamed stream creates the file empty and closes it at the end of the statement; the
    // resize then gives it its 400 MiB without writing them.
    std::ofstream(Source + "/big" + std::to_string(I) + ".mp3");
    fs::resize_file(Source + "/big" + std::to_string(I) + ".mp3", Size);
  }
  // The budget of 10000 MiB is far above the 1600 MiB of the four sources, so the fill does not
  // run out of room before the signal.
  WriteSettings("Size=10000\nExt0=mp3\n");
  // Columns: the signal, the exit code it must give.
  for (const auto& [Signal, Code] :
       {std::pair{SIGINT, 130}, std::pair{SIGHUP, 129}, std::pair{SIGTERM, 143}}) {
    // The codes follow 128 + N: SIGINT is 2 and gives 130, SIGHUP is 1 and gives 129, SIGTERM is
    // 15 and gives 143.
    SCOPED_TRACE(Signal);
    bool Sent = false;
    const std::string Stick = Target;
    const TOutcome Stopped =
        RunProgram({"--fill", "--settings", Settings}, [&, Signal = Signal](pid_t Child) {
          const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
          while (std::chrono::steady_clock::now() < Deadline && !Sent) {
            // A file with the temporary prefix and some bytes in it means that a copy has begun
            // and has not got its final name yet, which is the moment the signal has to hit.
            // Looking each millisecond keeps that moment from being missed.
            for (const auto& E : fs::directory_iterator(Stick))
              if (E.path().filename().string().rfind(".trovamel-", 0) == 0 && E.file_size() > 0) {
                Sent = ::kill(Child, Signal) == 0;
                break;
              }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        });
    // Fatal, because without a signal sent in time the exit code and the files below would say
    // nothing about stopping.
    ASSERT_TRUE(Sent) << "no copy was seen under way; the run said: " << Stopped.Err;
    EXPECT_FALSE(Stopped.TimedOut);
    EXPECT_EQ(Stopped.ExitCode, Code) << Stopped.Err;
    // Whatever stays must be a whole copy: no temporary name left and each file at the full size.
    // No file at all is also fine, as the signal may come during the first copy.
    for (const auto& E : fs::directory_iterator(Target)) {
      EXPECT_NE(E.path().filename().string().rfind(".trovamel-", 0), 0u)
          << "a partial copy stayed: " << E.path();
      EXPECT_EQ(E.file_size(), Size) << E.path();
    }
  }
}

} // namespace

namespace {

// Runs the program with Args, its standard descriptors set up in the child by Streams (which may
// close them); its exit code as a shell reports it, -1 on a time-out.
int RunWithStreams(const std::vector<std::string>& Args, const std::function<void()>& Streams) {
  // There are no pipes here: the output goes wherever Streams puts it, and a caller that wants to
  // see it arranges that itself.
  const pid_t Child = SpawnProgram(TROVAMEL_BINARY, Args, Streams);
  if (Child < 0) return -1;
  int Status = 0;
  for (int Waited = 0; ::waitpid(Child, &Status, WNOHANG) == 0; ++Waited) {
    // 1200 rounds of 100 ms are 120 seconds, the same limit as in RunProgram. The killed child is
    // still waited for, so it does not stay behind as a zombie.
    if (Waited == 1200) {
      ::kill(Child, SIGKILL);
      ::waitpid(Child, &Status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // A normal end gives the exit status; an end by a signal gives 128 plus its number, as in
  // TOutcome.
  return WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
}

} // namespace

TEST(TerminalTextTest, ControlsAndInvalidBytesBecomeEscapesAndTheRestStays) {
  // Columns: the text, as the terminal must be given it.
  const std::pair<std::string, std::string> Rows[] = {
      {"a\nb", "a\\nb"},
      {"tab\there", "tab\\there"},
      {"\x1b]0;title\x07", "\\x1b]0;title\\x07"},
      {"cr\rdel\x7f", "cr\\x0ddel\\x7f"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"c1 \xc2\x9b"
       "2J",
       "c1 \\xc2\\x9b2J"},
      {"\xc2\xa0 no-break space and \xc3\xa9", "\xc2\xa0 no-break space and \xc3\xa9"},
      {"lone \xff, cut \xc3, overlong \xc0\xaf", "lone \\xff, cut \\xc3, overlong \\xc0\\xaf"},
      {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
      {"C:\\My Music\\a b.mp3", "C:\\My Music\\a b.mp3"},
      {"emoji \xf0\x9f\x8e\xb5", "emoji \xf0\x9f\x8e\xb5"},
  };
  // The rows draw the line between what stays and what is escaped. A newline and a tab get their
  // short forms, other controls become \x and two digits. The C1 control c2 9b is valid UTF-8 and
  // still escaped byte by byte, while c2 a0 and the emoji pass. Overlong forms and surrogates
  // count as invalid bytes. A backslash is not doubled, so a path stays readable.
  for (const auto& [Text, Shown] : Rows) {
    SCOPED_TRACE(Shown);
    EXPECT_EQ(TerminalText(Text), Shown);
  }
  // A cut never splits a character.
  EXPECT_EQ(TerminalHead("ab\xc3\xa9", 3), "ab");
  // The limit counts bytes. The emoji takes four after the two letters, so it would need 6; at 5
  // it is left out whole, and the result is shorter than the limit. In the next line the two-byte
  // letter ends exactly at 4 and is kept.
  EXPECT_EQ(TerminalHead("ab\xf0\x9f\x8e\xb5z", 5), "ab");
  EXPECT_EQ(TerminalHead("ab\xc3\xa9", 4), "ab\xc3\xa9");
}

// Names on disk reach a terminal as escapes: none can run a terminal's command or forge a line.
TEST_F(CommandLineTest, NamesThatCouldRewriteTheTerminalArePrintedEscaped) {
  // A title-setting sequence, a newline that would begin a line of its own, an erase command
  // together with a C1 control, and a byte that is no UTF-8. One literal is split before "2J",
  // because the hexadecimal escape would otherwise take the 2 as a further digit.
  const std::string Evil[] = {"title\x1b]0;PWNED\x07.mp3", "forged\nFake line.mp3",
                              "erase\x1b[2K\xc2\x9b"
                              "2J.mp3",
                              "bad \xff byte.mp3"};
  for (const std::string& Name : Evil)
    WriteFile(Target + "/" + Name, "old");
  // Large enough for the progress line to be drawn while it copies.
  WriteFile(Source + "/now \x1b]0;OWNED\x07.mp3", std::string(64 << 20, 's'));
  WriteSettings("Size=100\nExt0=mp3\n");

  // The dry run has to come first: it lists these names for deletion, and the fill then really
  // deletes them.
  for (const bool Dry : {true, false}) {
    SCOPED_TRACE(Dry ? "dry run" : "fill");
    int Master = -1, Slave = -1;
    // A pseudo-terminal makes the program see a terminal on its descriptors, as for a user at a
    // prompt; with the pipes of RunProgram it could tell the difference.
    ASSERT_EQ(::openpty(&Master, &Slave, nullptr, nullptr, nullptr), 0);
    std::vector<std::string> Args{"--fill", "--settings", Settings};
    if (Dry) Args.push_back("--dry-run");
    std::string Shown;
    // Started before the program and reading all the while, because a terminal's buffer is small
    // and a program writing to a full one would wait for good.
    std::thread Reader([&] {
      char Chunk[4096];
      for (ssize_t Got; (Got = ::read(Master, Chunk, sizeof Chunk)) > 0;)
        Shown.append(Chunk, static_cast<std::size_t>(Got));
    });
    // In the child: setsid starts a session without a terminal, which the ioctl needs to make this
    // one its controlling terminal. The slave then goes on all three standard descriptors, and the
    // child lets go of the master, which belongs to the test.
    const int Code = RunWithStreams(Args, [&] {
      ::setsid();
      ::ioctl(Slave, TIOCSCTTY, 0);
      for (int Fd = 0; Fd <= 2; ++Fd)
        ::dup2(Slave, Fd);
      ::close(Master);
    });
    ::close(Slave);
    // The parent's own slave is closed just before, as the reader sees the end when no one holds
    // that side any more; with it open this join would not return.
    Reader.join(); // the master reads EIO once no one holds the terminal
    ::close(Master);
    EXPECT_EQ(Code, 0) << Shown;
    // Only the progress line's own "\r\x1b[K" may move the cursor.
    std::string Rest = Shown;
    // Takes out each occurrence of the four bytes the progress line begins with: carriage return,
    // escape, "[" and "K". What is left is checked without exceptions for them.
    for (std::size_t At; (At = Rest.find("\r\x1b[K")) != std::string::npos;)
      Rest.erase(At, 4);
    for (const char C : Rest) {
      const auto B = static_cast<unsigned char>(C);
      // Newline and carriage return stay allowed, as the terminal itself turns each line end into
      // both. 0xff is named because it occurs raw in one of the file names and in no valid UTF-8
      // text.
      EXPECT_FALSE((B < 0x20 && C != '\n' && C != '\r') || B == 0x7f || B == 0xff) << Format("0x%02x", B);
    }
    // The loop above passes these two bytes, as neither is below 0x20; together they are a control
    // that some terminals obey like escape and "[".
    EXPECT_EQ(Rest.find("\xc2\x9b"), std::string::npos);
    if (Dry) {
      // One line a name, each escaped; the terminal ends lines with CR LF.
      for (const char* Line : {"/title\\x1b]0;PWNED\\x07.mp3\r\n", "/forged\\nFake line.mp3\r\n",
                               "/erase\\x1b[2K\\xc2\\x9b2J.mp3\r\n", "/bad \\xff byte.mp3\r\n"})
        EXPECT_NE(Shown.find(Target + Line), std::string::npos) << Line << " in " << Shown;
      EXPECT_EQ(Shown.find("\nFake line"), std::string::npos);
    } else {
      EXPECT_NE(Shown.find("now \\x1b]0;OWNED\\x07.mp3"), std::string::npos) << "no progress line: " << Shown;
      // The escapes are for the display: the source on disk keeps its name.
      EXPECT_TRUE(fs::exists(Source + "/now \x1b]0;OWNED\x07.mp3"));
    }
  }
}

// Closed standard descriptors are opened on /dev/null, so no pipe of the program takes their
// numbers; output that cannot be written is an error.
TEST_F(CommandLineTest, ClosedStreamsStillFillAndAFullStdoutIsAnError) {
  WriteFile(Source + "/a.mp3", "song");
  WriteSettings("Size=1\nExt0=mp3\n");
  // All three descriptors are closed in the child, so the lowest free numbers are 0, 1 and 2, and
  // the next files opened would get them. The fill has to end as usual and the copy hold nothing
  // but the song.
  EXPECT_EQ(RunWithStreams({"--fill", "--settings", Settings},
                           [] {
                             ::close(0);
                             ::close(1);
                             ::close(2);
                           }),
            kExitFilled);
  EXPECT_EQ(ReadFile(Target + "/a.mp3"), "song");

  const std::string Errors = Temp / "errors.txt";
  for (const std::vector<std::string>& Args :
       {std::vector<std::string>{"--fill", "--dry-run", "--settings", Settings},
        {"--fill", "--settings", Settings},
        {"--help"}}) {
    SCOPED_TRACE(Args[Args.size() > 1 ? 1 : 0]);
    const int Code = RunWithStreams(Args, [&] {
      // Each write to /dev/full fails as on a full disk, which makes the failure sure to happen
      // without filling anything.
      const int Full = ::open("/dev/full", O_WRONLY);
      // Opened before descriptor 0 is closed and emptied for each row, so what is read back is the
      // message of this run alone.
      const int Err = ::open(Errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(Full, 1);
      ::dup2(Err, 2);
      ::close(0);
    });
    // The fill itself may have worked, but its summary could not be delivered, and a script has to
    // learn of that: the code is the one for errors, for --help as well.
    EXPECT_EQ(Code, kExitError);
    // The expected reason is made with the program's own message function, so the test does not
    // fix the wording of a full disk.
    EXPECT_EQ(ReadFile(Errors),
              "trovamel: cannot write to standard output: " + SysErrorMessage(WinError::DiskFull) + "\n");
  }
}

TEST_F(CommandLineTest, AFailedDriveTestSaysItsCauseOnASecondLineWithItsExitCode) {
  // Columns: the [Drives] lines, the Letter, the exit code, the second line.
  const std::tuple<std::string, std::string, int, std::string> Cases[] = {
      {"F=" + Target, "Q", 1, "Drive Q: is not in [Drives] of " + Settings + "; it names F:."},
      {"F=" + Target, "", 1,
       "The setting Letter in " + Settings + " is empty: it names the target drive, as Letter=F."},
      {"F=" + Target, "F-", 1, "The setting Letter=\"F-\" in " + Settings + " is not one drive letter."},
      {"F=LABEL=NO SUCH LABEL", "F", 3,
       "Drive F: is LABEL=NO SUCH LABEL in " + Settings +
           ", but no file system mounted now has the label NO SUCH "
           "LABEL; "},
  };
  // The first three rows are mistakes in the settings and give 1; in the last the settings are
  // well formed but no such stick is there, which gives 3. All four share the first line and
  // differ in the second.
  for (const auto& [Drives, Letter, Code, Says] : Cases) {
    SCOPED_TRACE(Drives + " / " + Letter);
    WriteFile(Settings, "[Drives]\n" + Drives + "\n[Default]\nDirectory=" + Source + "\nLetter=" + Letter +
                            "\nSize=1\nExt0=mp3\n");
    const TOutcome Run = RunProgram({"--fill", "--settings", Settings});
    EXPECT_EQ(Run.ExitCode, Code);
    // A prefix is compared because the last row's message goes on after the semicolon, with what
    // depends on the file systems mounted here.
    EXPECT_EQ(Run.Err.rfind("trovamel: Pas de disque dans le lecteur \n" + Says, 0), 0u) << Run.Err;
    EXPECT_EQ(Run.Out, "");
  }
}

// In the program's child: a mount namespace of its own where udev's links are gone, then another
// user, who cannot read the loop devices either. Exits 77 where either cannot be had.
void WithoutUdevAsNobody() {
  // The new namespace begins as a copy whose mounts may still be shared with the original. Making
  // the whole tree private keeps the tmpfs mounted next from appearing on the machine that runs
  // the tests.
  const bool Private =
      ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  // If /dev/disk does not exist there are no links to hide; otherwise an empty tmpfs is put over
  // it.
  const bool NoLinks = Private && (::access("/dev/disk", F_OK) != 0 ||
                                   ::mount("tmpfs", "/dev/disk", "tmpfs", 0, nullptr) == 0);
  const gid_t Groups[] = {TestNobody};
  // The order matters: groups first, then the group id, the user id last, because a process that
  // has given up root may no longer change its groups. Replacing the supplementary groups also
  // drops any that would let the user read the devices.
  if (!NoLinks || ::setgroups(1, Groups) != 0 || ::setresgid(TestNobody, TestNobody, TestNobody) != 0 ||
      ::setresuid(TestNobody, TestNobody, TestNobody) != 0)
    ::_exit(77);
}

TEST_F(CommandLineTest, WithoutUdevAUserIsToldTheStickFolderAndOfferedNoRefusedTarget) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a stick and to become another user";
  // Where a desktop mounts a user's stick.
  const std::string Label = "N" + std::to_string(::getpid() % 1000000);
  const fs::path User = "/media/trovamel-" + std::to_string(::getpid());
  std::error_code Error;
  if (!fs::create_directories(User, Error)) GTEST_SKIP() << "cannot make " << User << ": " << Error.message();
  // Removes the folder on every way out of the test, the skips included. It is declared before
  // Stick, and locals are destroyed in reverse order, so the stick goes first and this folder
  // after it.
  struct TRemove {
    fs::path Folder;
    ~TRemove() {
      std::error_code Ignored;
      fs::remove_all(Folder, Ignored);
    }
  } RemoveUser{User};
  const std::string Folder = (User / Label).string();
  TStick Stick;
  MAKE_STICK_OR_SKIP(Stick, TStickKind::ExFat, Temp / "n.img", Folder, 16, TStickNames{Label, ""});
  WriteFile(Settings, "[Drives]\nF=LABEL=" + Label + "\n[Default]\nDirectory=" + Source +
                          "\nLetter=F\nSize=1\nExt0=mp3\n");
  // The other user has to get through the temporary folder to the settings file, so it is opened
  // for reading and passing, not for writing.
  fs::permissions(Temp.Path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);

  // Root reads the device: its label names it, and its type is the device's, through FUSE.
  const auto Root = TableRows(RunProgram({"--list-drives", "--settings", Settings}).Out);
  ASSERT_EQ(Root.count(Folder), 1u);
  // Column 3 is the type and the last column the line to paste into [Drives]. Root can probe the
  // device and gets the real type and a line by label; the same stick looks different to the other
  // user below.
  EXPECT_EQ(Root.at(Folder)[3], "exfat (FUSE)");
  EXPECT_EQ(Root.at(Folder).back(), "F=LABEL=" + Label);

  // The child changes its namespace and its user in Prepare, after its streams are set up, so the
  // pipes to the test keep working.
  const auto AsNobody = [&](const std::vector<std::string>& Args) {
    return RunProgram(Args, nullptr, TROVAMEL_BINARY, {}, WithoutUdevAsNobody);
  };
  const TOutcome Fill = AsNobody({"--fill", "--settings", Settings});
  // 77 is what the set-up function exits with when it fails. It is asked about once, as the later
  // runs go through the same steps.
  if (Fill.ExitCode == 77) GTEST_SKIP() << "cannot hide udev's links or become another user here";
  EXPECT_EQ(Fill.ExitCode, 3) << Fill.Err;
  EXPECT_NE(Fill.Err.find("cannot be told here"), std::string::npos) << Fill.Err;
  EXPECT_NE(Fill.Err.find(" Name a stick among them by its folder instead: F=" + Folder + "."),
            std::string::npos)
      << Fill.Err;

  // The stick is listed where the desktop mounted it, by its folder, its type as the kernel tells it.
  const TOutcome Sticks = AsNobody({"--list-drives", "--settings", Settings});
  const auto Listed = TableRows(Sticks.Out);
  ASSERT_EQ(Listed.count(Folder), 1u) << Sticks.Out;
  // Without access to the device, label and UUID are "-" and the type is the kernel's. Size and
  // free space, columns 4 and 5, are filled in from the row itself, so they are not checked here.
  EXPECT_EQ(Listed.at(Folder), (std::vector<std::string>{Folder, "-", "-", "fuseblk", Listed.at(Folder)[4],
                                                         Listed.at(Folder)[5], "F=" + Folder}));

  // Every drive: the whole file system, where it is on a block device, is offered no line.
  const TOutcome All = AsNobody({"--list-drives", "--all", "--settings", Settings});
  EXPECT_EQ(All.ExitCode, 0) << All.Err;
  // Goes through the drives of the machine the test runs on, whatever they are. No row may offer
  // F=/, and where the root is listed its last column must be "-".
  for (const auto& [Point, Fields] : TableRows(All.Out)) {
    SCOPED_TRACE(Point);
    EXPECT_NE(Fields.back(), "F=/");
    if (Point == "/") {
      EXPECT_EQ(Fields.back(), "-");
    }
  }
  const TOutcome Json = AsNobody({"--list-drives", "--all", "--json", "--settings", Settings});
  for (const json& Drive : json::parse(Json.Out)) {
    SCOPED_TRACE(Drive.dump());
    if (Drive["mountPoint"] == "/") {
      EXPECT_TRUE(Drive["drivesLine"].is_null());
    }
    if (Drive["mountPoint"] == Folder) {
      EXPECT_EQ(Drive["type"], "fuseblk");
      // What the device holds cannot be read by this user, so the field is null, in contrast to
      // the kernel's type beside it.
      EXPECT_TRUE(Drive["probedType"].is_null());
    }
  }
}

// Every end the terminal explains on stderr has that same text as the document's message.
TEST_F(CommandLineTest, TheJsonMessageIsWhatTheTerminalSaysAtTheEnd) {
  // Columns: what ends the run, its end, its exit code.
  std::vector<std::tuple<std::string, std::string, int>> Ends = {{"no stick with the label", "not-ready", 3},
                                                                 {"a setting refused", "refused", 1}};
  TStick Stick;
  // An empty result means that the stick was made. Without one the other two ends are still
  // tested, and the skip at the end tells what was left out.
  const bool HaveStick = Stick.Make(TStickKind::ExFat, Temp / "a.img", Temp / "gone", 64).empty();
  // Added last, as the stick is of no use once its driver has been killed.
  if (HaveStick) Ends.emplace_back("the stick's driver killed in mid-fill", "target-gone", 1);
  // Many small copies: a stick's driver answers each in its own time, so the fill outlasts the kill.
  for (int I = 0; I < 2000; ++I)
    WriteFile(Source + "/s" + std::to_string(I) + ".mp3",
              std::string(16384, static_cast<char>('a' + I % 26)));
  for (const auto& [What, End, Code] : Ends) {
    SCOPED_TRACE(What);
    // Stays empty for the first two ends, and RunProgram then starts no thread.
    std::function<void(pid_t)> While;
    if (End == "not-ready") {
      WriteFile(Settings, "[Drives]\nF=LABEL=NO SUCH LABEL\n[Default]\nDirectory=" + Source +
                              "\nLetter=F\nSize=1\nExt0=mp3\n");
    } else if (End == "refused") {
      WriteSettings("Size=250 MB\nExt0=mp3\n");
    } else {
      WriteFile(Settings, "[Drives]\nF=" + Temp / "gone" + "\n[Default]\nDirectory=" + Source +
                              "\nLetter=F\nSize=60\nExt0=mp3\n");
      // Once the first copy has landed.
      While = [&](pid_t) {
        // Waits for a file with its final extension, so the kill comes after a copy has landed and
        // the fill is under way. The error_code form of the iterator keeps a folder that cannot be
        // opened from throwing in this thread.
        WaitUntil(
            [&] {
              std::error_code Error;
              for (const auto& E : fs::directory_iterator(Temp / "gone", Error))
                if (E.path().extension() == ".mp3") return true;
              return false;
            },
            std::chrono::seconds(60));
        ::kill(Stick.DaemonPid(), SIGKILL);
      };
    }
    const TOutcome Run = RunProgram({"--fill", "--json", "--settings", Settings}, While);
    EXPECT_EQ(Run.ExitCode, Code) << Run.Err;
    const json Document = DocumentOf(Run.Out);
    ASSERT_TRUE(Document.is_object());
    EXPECT_EQ(Document["end"], End);
    ASSERT_TRUE(Document["message"].is_string()) << Run.Err;
    // Compares the whole of stderr, so nothing else may be printed there, neither a warning nor a
    // rest of the progress line.
    EXPECT_EQ("trovamel: " + Document["message"].get<std::string>() + "\n", Run.Err);
    if (End == "target-gone") continue; // the stick's driver is gone: a second run would find no stick
    // --quiet with --json: the same document, and stderr left empty.
    const TOutcome Quiet = RunProgram({"--fill", "--json", "--quiet", "--settings", Settings});
    EXPECT_EQ(Quiet.ExitCode, Code);
    EXPECT_EQ(Quiet.Err, "");
    const json QuietDocument = DocumentOf(Quiet.Out);
    ASSERT_TRUE(QuietDocument.is_object());
    EXPECT_EQ(QuietDocument["end"], End);
    EXPECT_EQ(QuietDocument["message"], Document["message"]);
  }
  if (!HaveStick) GTEST_SKIP() << "no exFAT stick here: the target gone was not tried";
}

TEST_F(CommandLineTest, ListDrivesGivesEachStickItsLineAndTwoWithOneLabelAreRefused) {
  // Labels from the process id, two sticks sharing one of them on purpose; the first letters keep
  // the shared and the single label apart.
  const std::string Twin = "T" + std::to_string(::getpid() % 1000000),
                    Single = "S" + std::to_string(::getpid() % 1000000);
  TStick Sticks[3];
  MAKE_STICK_OR_SKIP(Sticks[0], TStickKind::ExFat, Temp / "a.img", Temp / "a", 16, TStickNames{Twin, ""});
  MAKE_STICK_OR_SKIP(Sticks[1], TStickKind::Fat32, Temp / "b.img", Temp / "b", 40,
                     TStickNames{Twin, "1234ABCD"});
  MAKE_STICK_OR_SKIP(Sticks[2], TStickKind::Fat32, Temp / "c.img", Temp / "my stick", 40,
                     TStickNames{Single, ""});
  // The lines to paste use the settings' own letter.
  WriteFile(Settings, "[Drives]\nG=LABEL=" + Twin + "\n[Default]\nDirectory=" + Source +
                          "\nLetter=G\nSize=1\nExt0=mp3\n");

  // Loop devices are no removable drives: only --all lists them.
  const TOutcome Removable = RunProgram({"--list-drives", "--settings", Settings});
  EXPECT_EQ(Removable.ExitCode, 0);
  // The sticks are files behind loop devices, so none of their mount points below the temporary
  // folder may appear in the plain list.
  EXPECT_EQ(Removable.Out.find(Temp.Path()), std::string::npos) << Removable.Out;

  const TOutcome All = RunProgram({"--list-drives", "--all", "--settings", Settings});
  EXPECT_EQ(All.ExitCode, 0) << All.Err;
  // Columns: mount point, label, UUID, type, size, free, the [Drives] line.
  std::map<std::string, std::vector<std::string>> Rows; // by mount point's name
  // The rows are looked up by mount point, which leaves out the drives of the machine itself. "my
  // stick" also shows that a single blank in a path does not split a column.
  const auto Table = TableRows(All.Out);
  for (const char* Name : {"a", "b", "my stick"})
    if (Table.count(Temp / Name) != 0) Rows[Name] = Table.at(Temp / Name);
  // Fatal, along with the count of seven columns below, because the checks that follow index into
  // these rows.
  ASSERT_EQ(Rows.size(), 3u) << All.Out;
  for (const auto& [Name, Fields] : Rows)
    ASSERT_EQ(Fields.size(), 7u) << Name;
  // A label two sticks share cannot name one: the UUID does.
  EXPECT_EQ(Rows["b"], (std::vector<std::string>{Temp / "b", Twin, "1234-ABCD", "vfat (FUSE)", Rows["b"][4],
                                                 Rows["b"][5], "G=UUID=1234-ABCD"}));
  EXPECT_EQ(Rows["a"][1], Twin);
  EXPECT_EQ(Rows["a"][3], "exfat (FUSE)");
  // This stick was given no serial number, so its UUID is not known beforehand: the line has to
  // repeat the one in column 2, and the next check makes sure that there is one and not just "-".
  EXPECT_EQ(Rows["a"][6], "G=UUID=" + Rows["a"][2]);
  EXPECT_NE(Rows["a"][2], "-");
  EXPECT_EQ(Rows["a"][4], "16.0 MiB");
  EXPECT_EQ(Rows["my stick"][1], Single);
  // Its label is held by no other stick, so it is enough to name this one, and the easier line is
  // offered.
  EXPECT_EQ(Rows["my stick"][6], "G=LABEL=" + Single);

  const TOutcome Json = RunProgram({"--list-drives", "--all", "--json", "--settings", Settings});
  EXPECT_EQ(Json.ExitCode, 0);
  EXPECT_EQ(Json.Out.front(), '[');
  EXPECT_NE(
      Json.Out.find("\"mountPoint\": \"" + Temp / "my stick" + "\",\n    \"label\": \"" + Single + "\""),
      std::string::npos)
      << Json.Out;
  EXPECT_NE(Json.Out.find("\"drivesLine\": \"G=LABEL=" + Single + "\""), std::string::npos) << Json.Out;
  // The kernel's type, and beside it what the device holds.
  EXPECT_NE(Json.Out.find("\"type\": \"fuse.fusefat\",\n    \"probedType\": \"vfat\""), std::string::npos)
      << Json.Out;

  const TOutcome Fill = RunProgram({"--fill", "--settings", Settings});
  // Gives 1 and not 3: sticks with the label are there, and it is the settings that do not say
  // which one is meant. The message names both folders so that the user can choose.
  EXPECT_EQ(Fill.ExitCode, 1);
  EXPECT_EQ(Fill.Err.rfind("trovamel: Pas de disque dans le lecteur \nDrive G: is LABEL=" + Twin + " in " +
                               Settings + ", and 2 file systems mounted now have it: " + Temp / "a" +
                               " and " + Temp / "b" + "; name one of them by its UUID.\n",
                           0),
            0u)
      << Fill.Err;
}

TEST_F(CommandLineTest, InitWritesTheTemplateOnceWhereTheSettingsAreRead) {
  // Neither of the two folders exists, so the run also has to make them.
  const std::string Fresh = Temp / "new/folder/trovamel.ini";
  const TOutcome Init = RunProgram({"--init", "--settings", Fresh});
  EXPECT_EQ(Init.ExitCode, 0) << Init.Err;
  // Stdout holds the path and nothing more, so a script can use it as it is.
  EXPECT_EQ(Init.Out, Fresh + "\n");
  EXPECT_EQ(ReadFile(Fresh), SettingsTemplateText());
  // A file there is never touched, the template's own neither.
  WriteFile(Fresh, "[Default]\nmine\n");
  // The content is changed before the second run, so a template written over it would show, which
  // it would not if the file were still the template.
  const TOutcome Again = RunProgram({"--init", "--settings", Fresh});
  EXPECT_EQ(Again.ExitCode, 1);
  EXPECT_EQ(Again.Err, "trovamel: " + Fresh + " exists already; --init leaves it as it is.\n");
  EXPECT_EQ(ReadFile(Fresh), "[Default]\nmine\n");
  EXPECT_EQ(RunProgram({"--init", "--fill"}).ExitCode, kExitUsage);
  EXPECT_NE(RunProgram({"--help"}).Out.find("trovamel --init [--settings FILE]"), std::string::npos);
}

// A stick its user keeps files on: each fill deletes only the copies of the fills before it.
TEST_F(CommandLineTest, ClearOwnDeletesOnlyTheCopiesEarlierFillsRecordedAndStillAsRecorded) {
  // Lengths from 1000 to 1005 bytes, so no two songs are alike in size or content.
  for (int I = 0; I < 6; ++I)
    WriteFile(Source + "/song" + std::to_string(I) + ".mp3", std::string(1000 + I, 's'));
  // One file in the root, one in a folder of the user's and one inside 001, a folder the numbered
  // fill itself uses: being in such a folder must not make a file the program's.
  std::map<std::string, std::string> User = {{"x.mp3", "user's x"},
                                             {"Podcasts/ep.mp3", "user's episode"},
                                             {"001/mine.mp3", "user's own in a numbered folder"}};
  for (const auto& [Path, Text] : User)
    WriteFile(Target + "/" + Path, Text);
  WriteSettings("Size=1\nExt0=mp3\nClear=own\nFilesPerFolder=2\n");
  const auto FilesOfTheExtension = [this] {
    std::set<std::string> Files;
    for (const auto& E : fs::recursive_directory_iterator(Target))
      if (E.path().extension() == ".mp3") Files.insert(fs::relative(E.path(), Target).string());
    return Files;
  };
  // The first fill deletes nothing: no fill recorded anything yet.
  const TOutcome Dry = RunProgram({"--fill", "--dry-run", "--settings", Settings});
  EXPECT_EQ(Dry.ExitCode, 0) << Dry.Err;
  EXPECT_NE(Dry.Out.find("The clearing would delete 0 files"), std::string::npos) << Dry.Out;
  EXPECT_NE(Dry.Out.find("Clear=own keeps 3 files of the extensions"), std::string::npos) << Dry.Out;
  std::set<std::string> Before;
  // The first fill finds nothing recorded, the second replaces the copies of the first, and the
  // third meets a copy the user has changed in between.
  for (int Fill = 0; Fill < 3; ++Fill) {
    SCOPED_TRACE(Fill);
    nlohmann::json Report;
    if (Fill == 2) {
      // The user's change makes a copy the user's: kept, and named.
      const std::string Changed = *std::find_if(Before.begin(), Before.end(),
                                                [&](const std::string& P) { return User.count(P) == 0; });
      WriteFile(Target + "/" + Changed, "changed by the user");
      const TOutcome Json = RunProgram({"--fill", "--dry-run", "--json", "--settings", Settings});
      Report = nlohmann::json::parse(Json.Out);
      std::set<std::string> Reasons;
      for (const auto& D : Report["plan"]["deletions"])
        Reasons.insert(D["reason"].get<std::string>() + " " +
                       fs::relative(D["path"].get<std::string>(), Target).string());
      // Of the six recorded copies five are expected, each with its reason; the changed one must
      // not be among them.
      std::set<std::string> Want;
      for (const std::string& P : Before)
        if (User.count(P) == 0 && P != Changed) Want.insert("recorded-copy " + P);
      EXPECT_EQ(Reasons, Want);
      // Still the user's three files: the changed copy is not counted here but told by the warning
      // checked next.
      EXPECT_EQ(Report["plan"]["kept"]["files"], 3);
      ASSERT_EQ(Report["warnings"].size(), 1u) << Json.Out;
      EXPECT_EQ(Report["warnings"][0]["kind"], "changed-copy-kept");
      EXPECT_EQ(Report["warnings"][0]["text"],
                Target + "/" + Changed + " changed since a fill copied it: Clear=own keeps it as yours.");
      // From now on the changed copy counts as the user's, so the checks after the fill demand
      // that its content stays and that it is there beside the new copies.
      User.emplace(Changed, "changed by the user");
    }
    const TOutcome Run = RunProgram({"--fill", "--json", "--settings", Settings});
    ASSERT_EQ(Run.ExitCode, 0) << Run.Err;
    Report = nlohmann::json::parse(Run.Out);
    std::set<std::string> Copies;
    for (const auto& Copy : Report["copies"])
      Copies.insert(fs::relative(Copy["landed"].get<std::string>(), Target).string());
    // All six songs are copied again in each round, the one whose earlier copy was changed
    // included, which then has to land under another path.
    EXPECT_EQ(Copies.size(), 6u);
    // The user's files are whole, and beside them only this fill's copies.
    std::set<std::string> Want = Copies;
    for (const auto& [Path, Text] : User) {
      EXPECT_EQ(ReadFile(Target + "/" + Path), Text) << Path;
      Want.insert(Path);
    }
    EXPECT_EQ(FilesOfTheExtension(), Want);
    // Handed to the next round, where the third fill takes its copy to change from the files the
    // second one left.
    Before = Want;
  }
}

TEST_F(CommandLineTest, ClearOwnRefusesAPlaylistNameTheUsersFileHoldsAndClearOnwIsRefused) {
  WriteFile(Source + "/a.mp3", "song");
  WriteFile(Target + "/car.m3u", "the user's list\n");
  WriteFile(Target + "/old.mp3", "old");
  // Columns: the settings' lines, stderr.
  const std::vector<std::pair<std::string, std::string>> Cases = {
      {"Clear=own\nPlaylist=car.m3u\n",
       "trovamel: The file " + Target +
           "/car.m3u is on the target and no fill recorded it: Clear=own keeps it, and the setting "
           "Playlist=\"car.m3u\" in " +
           Settings + " would write over it; move it, or set Clear=all. Nothing was deleted.\n"},
      {"Clear=onw\n", "trovamel: The setting Clear=\"onw\" in " + Settings +
                          " is neither own nor all; nothing was deleted.\n"},
      {"TargetFolder=../x\n",
       "trovamel: The setting TargetFolder=\"../x\" in " + Settings +
           " has a part \"..\": only folders below the stick's root; nothing was deleted.\n"},
      {"TargetFolder=/abs\n",
       "trovamel: The setting TargetFolder=\"/abs\" in " + Settings +
           " starts at the top of the disk, not below the stick's root; nothing was deleted.\n"},
  };
  for (const auto& [Lines, Err] : Cases) {
    SCOPED_TRACE(Lines);
    WriteSettings("Size=1\nExt0=mp3\n" + Lines);
    // The refusal must be the same for a dry run and for a real fill; --quiet stands for the
    // latter and shows that an error is still printed then.
    for (const char* DryRun : {"--dry-run", "--quiet"}) {
      const TOutcome Run = RunProgram({"--fill", DryRun, "--settings", Settings});
      EXPECT_EQ(Run.ExitCode, 1);
      EXPECT_EQ(Run.Err, Err);
    }
    EXPECT_EQ(ReadFile(Target + "/car.m3u"), "the user's list\n");
    EXPECT_EQ(ReadFile(Target + "/old.mp3"), "old");
    // Neither run may have copied the song, whatever the order in which the program checks its
    // settings.
    EXPECT_FALSE(fs::exists(Target + "/a.mp3"));
  }
}

// A stick the user keeps files on: the fill writes only in its folder, and its clearing reaches only it.
TEST_F(CommandLineTest, TargetFolderHoldsAllThatAFillWritesAndItsClearingReachesOnlyIt) {
  WriteFile(Source + "/a.mp3", "song a");
  WriteFile(Source + "/b.mp3", "song b");
  WriteFile(Target + "/x.mp3", "user's x");
  WriteFile(Target + "/Podcasts/ep.mp3", "user's episode");
  // Looks like what a fill into another folder would have left: it lets the dry run below mention
  // that folder, and its content is compared after each fill.
  WriteFile(Target + "/Old/.trovamel-history", "trovamel-history 2\n");
  // A fill refused once the plan stands makes no folder either.
  WriteSettings("Size=all\nReserve=2147483647\nExt0=mp3\nTargetFolder=Music/Car\n");
  const TOutcome Refused = RunProgram({"--fill", "--settings", Settings});
  EXPECT_EQ(Refused.ExitCode, 1);
  EXPECT_NE(Refused.Err.find("Reserve"), std::string::npos) << Refused.Err;
  EXPECT_FALSE(fs::exists(Target + "/Music"));
  WriteSettings("Size=1\nExt0=mp3\nClear=all\nTargetFolder=Music/Car\nFilesPerFolder=1\nPlaylist=car.m3u\n");
  // A dry run makes nothing, and names the folders of earlier fills.
  const TOutcome Dry = RunProgram({"--fill", "--dry-run", "--settings", Settings});
  EXPECT_EQ(Dry.ExitCode, 0) << Dry.Err;
  EXPECT_FALSE(fs::exists(Target + "/Music"));
  EXPECT_NE(Dry.Out.find("The clearing would delete 0 files"), std::string::npos) << Dry.Out;
  EXPECT_NE(Dry.Out.find("A history of fills is also in " + Target +
                         "/Old/; the fill leaves that folder as it is."),
            std::string::npos)
      << Dry.Out;
  // Two rounds, because the second has the copies, the playlist and the history of the first to
  // clear or replace; the files left are the same in number.
  for (int Fill = 0; Fill < 2; ++Fill) {
    SCOPED_TRACE(Fill);
    const TOutcome Run = RunProgram({"--fill", "--settings", Settings});
    ASSERT_EQ(Run.ExitCode, 0) << Run.Err;
    EXPECT_EQ(ReadFile(Target + "/x.mp3"), "user's x");
    EXPECT_EQ(ReadFile(Target + "/Podcasts/ep.mp3"), "user's episode");
    EXPECT_EQ(ReadFile(Target + "/Old/.trovamel-history"), "trovamel-history 2\n");
    std::set<std::string> Written;
    for (const auto& E : fs::recursive_directory_iterator(Target + "/Music/Car"))
      if (E.is_regular_file()) Written.insert(fs::relative(E.path(), Target + "/Music/Car").string());
    // Both songs in its numbered folders, beside its playlist and its history; nothing else.
    std::set<std::string> Songs;
    // One file per folder puts the two songs into 001 and 002. Which song goes where is the draw's
    // choice, so the contents are collected in a set.
    for (const std::string& Name : Written)
      if (Name.size() > 4 && (Name.rfind("001/", 0) == 0 || Name.rfind("002/", 0) == 0))
        Songs.insert(ReadFile(Target + "/Music/Car/" + Name));
    EXPECT_EQ(Songs, (std::set<std::string>{"song a", "song b"}));
    EXPECT_EQ(Written.size(), 4u);
    // Each count is 0 or 1, so 2 means that both are there. With the two songs that makes the four
    // files counted above.
    EXPECT_EQ(Written.count("car.m3u") + Written.count(".trovamel-history"), 2u);
    // The playlist's paths go from its own folder.
    for (const std::string& Line : {std::string("001/"), std::string("002/")})
      EXPECT_NE(ReadFile(Target + "/Music/Car/car.m3u").find(Line), std::string::npos);
    // A player reads the entries from the playlist's folder, so an entry that named Music again
    // would lead to a folder that does not exist.
    EXPECT_EQ(ReadFile(Target + "/Music/Car/car.m3u").find("Music"), std::string::npos);
  }
  // A link in its place is never followed, in a dry run neither.
  fs::remove_all(Target + "/Music");
  fs::create_directories(Temp / "elsewhere/Car");
  // The link's goal has the folder Car that the setting asks for, so following the link would work
  // without an error; the refusal has to come from the check for links.
  fs::create_directory_symlink(Temp / "elsewhere", Target + "/Music");
  for (const char* Mode : {"--dry-run", "--quiet"}) {
    const TOutcome Linked = RunProgram({"--fill", Mode, "--settings", Settings});
    EXPECT_EQ(Linked.ExitCode, 1);
    EXPECT_EQ(Linked.Err, "trovamel: The setting TargetFolder=\"Music/Car\" in " + Settings +
                              " leads through a link on the target, which a fill never follows; nothing was "
                              "deleted.\n");
  }
  // Shows for the real fill that nothing was written behind the link before it was refused.
  EXPECT_TRUE(fs::is_empty(Temp / "elsewhere/Car"));
}

// The report as JSON: every field always there, null where the run never got to it.
#include "app/FillJson.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <type_traits>
#include <variant>

// Fields in the order the man page gives them.
using json = nlohmann::ordered_json;

namespace {

// A path for the document: the host's form, which scripts can open.
std::string HostForm(const std::string& WindowsPath) {
  // An empty result means the path has no host form; the Windows form is then shown, so that the
  // document still names the file.
  const std::string Host = ToHostPath(WindowsPath);
  return Host.empty() ? WindowsPath : Host;
}

// Both branches are wrapped in json because the conditional needs one common type. For fields
// where an empty text means "none".
json OrNull(const std::string& Text) {
  return Text.empty() ? json(nullptr) : json(Text);
}

json FreshJson(const TFillPlan& Plan) {
  // Round 0 stands for a run without fresh picks, and the whole object is null rather than filled
  // with zeros.
  if (Plan.FreshRound == 0) return nullptr;
  const char* History = Plan.FreshHistory == THistoryState::Read      ? "read"
                        : Plan.FreshHistory == THistoryState::Damaged ? "damaged"
                                                                      : "missing";
  return {{"round", Plan.FreshRound},
          {"fresh_candidates", Plan.FreshCandidates},
          {"history", History},
          {"set_aside", OrNull(Plan.FreshSetAside)}};
}

// Each key beyond the basic ones as the run took it: a count, a switch, or a name (null for none).
json SettingsJson(const TFillPlan& Plan) {
  // Made an object up front, so that a run without such settings gives {} and not null.
  json Settings = json::object();
  for (const TParsedSetting& Setting : Plan.Settings)
    std::visit(
        [&](const auto& Value) {
          using T = std::decay_t<decltype(Value)>;
          // Chosen at compile time for each type the variant can hold: only a string can be empty
          // and become null, while a count or a switch keeps its JSON type, 0 and false included.
          if constexpr (std::is_same_v<T, std::string>)
            Settings[Setting.Key] = Value.empty() ? json(nullptr) : json(Value);
          else
            Settings[Setting.Key] = Value;
        },
        Setting.Value);
  return Settings;
}

// Each Exclude mask with the candidates it left out.
json ExclusionsJson(const TFillPlan& Plan) {
  // An explicit array, so that no exclusions give [] rather than null; the other lists of the
  // document start the same way.
  json Exclusions = json::array();
  for (const TFillPlan::TExclusion& Exclusion : Plan.Exclusions)
    Exclusions.push_back({{"key", Exclusion.Key}, {"mask", Exclusion.Mask}, {"files", Exclusion.Files}});
  return Exclusions;
}

// Seconds, to the millisecond.
json SecondsJson(std::int64_t Milliseconds) {
  // Divides as a double to keep the fraction: 215500 becomes 215.5, where integer division would
  // give 215.
  return static_cast<double>(Milliseconds) / 1000.0;
}

// Unlike OrNull, this keeps a text that is present but empty as "", and gives null only where
// there is no value.
json TextOrNull(const std::optional<std::string>& Text) {
  return Text ? json(*Text) : json(nullptr);
}

// What the run read of the candidates' tags; null when no setting asked for them.
json TagsJson(const TTagCounts& Tags) {
  if (!Tags.Asked) return nullptr;
  return {{"read", Tags.Read},
          {"from_cache", Tags.FromCache},
          {"failed", Tags.Failed},
          {"excluded_by_genre", Tags.ExcludedByGenre},
          {"without_duration", Tags.WithoutDuration}};
}

// "recorded-copy": a deletion's reason as a word of the document.
std::string DeletionReasonName(TDeletionReason Reason) {
  // The document's word is derived from the text shown to people, so rewording DeletionReasonText
  // also changes what scripts read here.
  std::string Name = DeletionReasonText(Reason);
  std::replace(Name.begin(), Name.end(), ' ', '-');
  return Name;
}

json PlanJson(const TFillReport& Report) {
  // An empty Root marks a run that ended before it had a plan.
  if (Report.Plan.Root.empty()) return nullptr;
  const TFillPlan& Plan = Report.Plan;
  json Deletions = json::array();
  for (const TPlannedDeletion& D : Plan.Deletions)
    Deletions.push_back(
        {{"path", D.File.HostPath}, {"bytes", D.File.Size}, {"reason", DeletionReasonName(D.Reason)}});
  // What Clear=own keeps that Clear=all would delete.
  json Kept = Plan.ClearOwn ? json{{"files", Plan.KeptFiles}, {"bytes", Plan.KeptBytes}} : json(nullptr);
  // Null marks what does not apply or is not known: no duration budget, room that could not be
  // told, no numbered folders. A plain 0 in those places would read as a real amount. The tags
  // come from the report, not from the plan.
  return {{"root", HostForm(Plan.Root)},
          {"file_system", Plan.FileSystemType},
          {"budget", Plan.Budget},
          {"duration_budget", Plan.DurationMs > 0 ? SecondsJson(Plan.DurationMs) : json(nullptr)},
          {"candidates", Plan.Candidates},
          {"candidate_bytes", Plan.CandidateBytes},
          {"room", Plan.Room.Known ? json(Plan.Room.Bytes) : json(nullptr)},
          {"deletions", std::move(Deletions)},
          {"deletion_bytes", Plan.DeletionBytes},
          {"kept", std::move(Kept)},
          {"other_histories", Plan.OtherHistories},
          {"folder_digits", Plan.Layout.FilesPerFolder > 0 ? json(Plan.FolderNumberWidth) : json(nullptr)},
          {"fresh", FreshJson(Plan)},
          {"excluded", ExclusionsJson(Plan)},
          {"tags", TagsJson(Report.Tags)},
          {"settings", SettingsJson(Plan)}};
}

json CopiesJson(const TFillReport& Report) {
  json Copies = json::array();
  // A play number of 0 means none. ConvertedFrom decides two fields: for a copy that was not
  // converted, foreseen_bytes is null as well, whatever ForeseenBytes holds.
  for (const TLandedCopy& Copy : Report.Copies)
    Copies.push_back(
        {{"source", HostForm(Copy.Source)},
         {"landed", LandedHostPath(Report.Plan, Copy.Landed)},
         {"bytes", Copy.Bytes},
         {"folder", Copy.Folder.empty() ? json(nullptr) : json(Copy.Folder)},
         {"play_number", Copy.PlayNumber > 0 ? json(Copy.PlayNumber) : json(nullptr)},
         {"artist", TextOrNull(Copy.Artist)},
         {"album", TextOrNull(Copy.Album)},
         {"title", TextOrNull(Copy.Title)},
         {"duration", Copy.DurationMs ? SecondsJson(*Copy.DurationMs) : json(nullptr)},
         {"converted_from", Copy.ConvertedFrom.empty() ? json(nullptr) : json(Copy.ConvertedFrom)},
         {"foreseen_bytes", Copy.ConvertedFrom.empty() ? json(nullptr) : json(Copy.ForeseenBytes)}});
  return Copies;
}

// What gave an error number: the errno's name, the failing call, the side it concerns.
void AddCause(json& Object, const TSysError& Cause) {
  // The three keys are added even where the cause is unknown, as null, so that each failure and
  // warning has the same fields.
  Object["errno"] = OrNull(Cause.ErrnoName());
  Object["call"] = OrNull(Cause.CallName());
  Object["side"] = OrNull(Cause.SideName());
}

json FailuresJson(const TFillReport& Report) {
  json Failures = json::array();
  // One entry for each reason, not for each file: Count says how many copies failed that way and
  // Example names one of them.
  for (const TFailureReason& F : Report.Failures) {
    json Failure = {{"error", F.Error},
                    {"text", SysErrorMessage(F.Error)},
                    {"count", F.Count},
                    {"example", HostForm(F.Example)}};
    AddCause(Failure, F.Cause);
    Failures.push_back(std::move(Failure));
  }
  return Failures;
}

json ClearingFailureJson(const TFillReport& Report) {
  // The name, not the error number, tells whether the clearing failed.
  if (Report.ClearingFailedName.empty()) return nullptr;
  json Failure = {{"path", HostForm(Report.ClearingFailedName)},
                  {"error", Report.ClearingFailure.Number},
                  {"text", SysErrorMessage(Report.ClearingFailure.Number)}};
  AddCause(Failure, Report.ClearingFailure);
  return Failure;
}

// These words are part of the document's format, and scripts compare them. The switch has no
// default, so compilers that check enum switches can point out a kind without a name; "unknown" is
// what such a kind would give.
const char* WarningKindName(TWarningKind Kind) {
  switch (Kind) {
  case TWarningKind::Setting:
    return "setting";
  case TWarningKind::PlaylistNotWritten:
    return "playlist-not-written";
  case TWarningKind::HistoryDamaged:
    return "history-damaged";
  case TWarningKind::HistoryNotWritten:
    return "history-not-written";
  case TWarningKind::NotDeleted:
    return "not-deleted";
  case TWarningKind::FolderNotListed:
    return "folder-not-listed";
  case TWarningKind::UnreadableFolder:
    return "unreadable-folder";
  case TWarningKind::LockThisMountOnly:
    return "lock-this-mount-only";
  case TWarningKind::SizeBeyondRoom:
    return "size-beyond-room";
  case TWarningKind::ListEntriesSkipped:
    return "list-entries-skipped";
  case TWarningKind::Tags:
    return "tags";
  case TWarningKind::NotEjected:
    return "not-ejected";
  case TWarningKind::NotRewritten:
    return "not-rewritten";
  case TWarningKind::ChangedCopyKept:
    return "changed-copy-kept";
  case TWarningKind::NotConverted:
    return "not-converted";
  }
  return "unknown";
}

// What Eject did; null where nothing was tried.
json EjectJson(const TFillReport& Report) {
  const TEjectOutcome& Eject = Report.Eject;
  if (Eject.Asked == TEjectMode::None) return nullptr;
  // None has returned above, and whatever is not PowerOff is reported as "unmount". The two
  // booleans then tell what was achieved, which can be less than what was asked.
  return {{"asked", Eject.Asked == TEjectMode::PowerOff ? "poweroff" : "unmount"},
          {"device", OrNull(Eject.Device)},
          {"unmounted", Eject.Unmounted},
          {"powered_off", Eject.PoweredOff},
          {"text", OrNull(UnpluggedText(Report))}};
}

json WarningsJson(const TFillReport& Report) {
  json Warnings = json::array();
  for (const TFillWarning& W : Report.Warnings) {
    // The path is tested before HostForm, so an empty one gives null without going through the
    // conversion.
    json Warning = {{"kind", WarningKindName(W.Kind)},
                    {"path", W.Path.empty() ? json(nullptr) : json(HostForm(W.Path))},
                    {"key", OrNull(W.Key)},
                    {"text", W.Text}};
    AddCause(Warning, W.Cause);
    Warnings.push_back(std::move(Warning));
  }
  return Warnings;
}

} // namespace

// Public, unlike WarningKindName, but under the same rule: a new end needs its word here, or it
// comes out as "unknown".
const char* FillEndName(TFillEnd End) {
  switch (End) {
  case TFillEnd::Running:
    return "running";
  case TFillEnd::BudgetReached:
    return "budget-reached";
  case TFillEnd::MissLimit:
    return "miss-limit";
  case TFillEnd::AllPicked:
    return "all-picked";
  case TFillEnd::RootFull:
    return "root-full";
  case TFillEnd::TargetGone:
    return "target-gone";
  case TFillEnd::Stopped:
    return "stopped";
  case TFillEnd::Planned:
    return "planned";
  case TFillEnd::NotReady:
    return "not-ready";
  case TFillEnd::Locked:
    return "locked";
  case TFillEnd::Refused:
    return "refused";
  case TFillEnd::Error:
    return "error";
  }
  return "unknown";
}

// The exit code is passed in because the report does not hold it: it also depends on the signal
// that stopped the run, as ExitCodeFor shows.
std::string FillReportJson(const TFillReport& Report, int ExitCode) {
  json Deleted = json::array();
  // What was really deleted, as against the plan's "deletions", which are what the clearing
  // intended.
  for (const TDeletedFile& D : Report.Deleted)
    Deleted.push_back({{"path", D.HostPath}, {"bytes", D.Bytes}});
  // Built as pairs that start with a string, which the library turns into an object; the ordered
  // type keeps them in the order written here. A change to these fields goes with a new
  // kFillJsonVersion.
  const json Document = {
      {"version", kFillJsonVersion},
      {"dry_run", Report.DryRun},
      {"end", FillEndName(Report.End)},
      {"exit_code", ExitCode},
      {"message", OrNull(FillEndText(Report))},
      {"target", Report.Letter},
      // As a string: a 64-bit seed does not survive readers that hold numbers as doubles.
      {"seed", std::to_string(Report.Seed)},
      {"seed_given", Report.SeedGiven},
      {"plan", PlanJson(Report)},
      {"deleted", std::move(Deleted)},
      {"clearing_failure", ClearingFailureJson(Report)},
      {"copies", CopiesJson(Report)},
      // The playlist written, a stopped fill's too; null for none.
      {"playlist",
       Report.Playlist.empty() ? json(nullptr) : json(LandedHostPath(Report.Plan, Report.Playlist))},
      {"failures", FailuresJson(Report)},
      {"warnings", WarningsJson(Report)},
      {"unreadable_folders", Report.UnreadableFolders},
      {"eject", EjectJson(Report)},
      {"totals",
       {{"files", Report.LandedFiles()},
        {"bytes", Report.LandedBytes},
        {"failed", Report.FailedCopies},
        {"deleted", Report.Deleted.size()},
        {"misses", Report.Misses},
        {"duration", Report.Tags.Asked ? SecondsJson(Report.LandedDurationMs) : json(nullptr)}}},
  };
  // Indented by two, with non-ASCII text left as it is. The library's default handler throws on
  // invalid UTF-8, which a file name may contain, and one such name would then cost the whole
  // report.
  return Document.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

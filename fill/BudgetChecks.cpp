// The budget beside the room: Size=all's refusal, and a Size larger than the room's warning.
#include "fill/BudgetChecks.h"

#include "platform/Platform.h"

namespace {

// Bytes as MiB to one decimal: 1572864 gives "1.5 MiB".
std::string MiBText(std::int64_t Bytes) {
  return Format("%.1f MiB", static_cast<double>(Bytes) / 1048576.0);
}

} // namespace

std::string RoomBudgetRefusal(const TFillPlan& Plan, const std::string& Letter,
                              const std::string& ReserveText, const std::string& Shown) {
  // A budget of exactly 0 is refused too; a Size given in MiB is never refused here.
  if (!Plan.BudgetIsRoom || Plan.Budget > 0) return "";
  // Room.Bytes is quoted only when the room is known; otherwise the wording carries no figure.
  const std::string Room =
      Plan.Room.Known ? "the " + MiBText(Plan.Room.Bytes) + " of room on " + Letter + ": after the clearing"
                      : "the room on " + Letter + ":, which cannot be read,";
  // An absent Reserve is shown as "0".
  return Format("The setting Reserve=\"%s\" in %s leaves nothing of %s for Size=all to fill; nothing was "
                "deleted.",
                ReserveText.empty() ? "0" : ReserveText.c_str(), Shown.c_str(), Room.c_str());
}

std::string SizeOverRoomWarning(const TFillPlan& Plan, const std::string& Letter, const std::string& SizeText,
                                const std::string& Shown) {
  // Without a known room there is nothing to compare, and a budget equal to the room passes: 1024
  // MiB on 1024 MiB gives no warning.
  if (Plan.BudgetIsRoom || !Plan.Room.Known || Plan.Budget <= Plan.Room.Bytes) return "";
  // The temporary strings behind c_str() live until this whole call has returned.
  return Format(
      "The setting Size=\"%s\" in %s is %s, more than the %s of room on %s: after the clearing; the "
      "fill goes on until the stick is full.",
      SizeText.c_str(), Shown.c_str(), MiBText(Plan.Budget).c_str(), MiBText(Plan.Room.Bytes).c_str(),
      Letter.c_str());
}

// The landing's room ledger: what the settings keep free stays off the room, read again or not.
#include <gtest/gtest.h>

#include "fill/RoomLedger.h"
#include "tests/support/TempFolder.h"

namespace {

TEST(RoomLedgerTest, TheReserveStaysOffTheRoomReadAgain) {
  const TTree Tree;
  const TFreeSpace Room = FreeSpaceOf(Win(""));
  if (!Room.Known) GTEST_SKIP() << "the test folder's file system tells no free space";
  // Half of it: whatever else writes on this disk meanwhile moves the room by far less.
  const std::int64_t Reserve = Room.Bytes / 2;
  const std::int64_t Slack = std::min<std::int64_t>(Reserve / 4, std::int64_t{1} << 30);
  TRoomLedger Ledger(Room, Reserve);
  EXPECT_LE(Ledger.Largest(INT64_MAX), Room.Bytes - Reserve);
  Ledger.ReadAgain(Win(""));
  EXPECT_LE(Ledger.Largest(INT64_MAX), FreeSpaceOf(Win("")).Bytes - Reserve + Slack);
  EXPECT_GE(Ledger.Largest(INT64_MAX), FreeSpaceOf(Win("")).Bytes - Reserve - Slack);
}

} // namespace

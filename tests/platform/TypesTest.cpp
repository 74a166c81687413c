// platform/Types.h: component ownership and the destroying state; Format.
#include "platform/Types.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Records its destruction, and what it saw of itself and of a sibling at that moment.
class TProbe : public TComponent {
public:
  TProbe(TComponent* Owner, std::string Name, std::vector<std::string>& Log)
      : TComponent(Owner), FName(std::move(Name)), FLog(Log) {}
  ~TProbe() override {
    const bool OwnerGoing = Owner() && Owner()->Destroying();
    MarkDestroying();
    std::string Entry = FName + (Destroying() ? "" : " not-destroying") + (OwnerGoing ? " owner-going" : "");
    if (Watched) Entry += Watched->Destroying() ? " sibling-marked" : " sibling-unmarked";
    FLog.push_back(Entry);
  }
  TComponent* Watched = nullptr;

private:
  std::string FName;
  std::vector<std::string>& FLog;
};

class TFailing : public TComponent {
public:
  explicit TFailing(TComponent* Owner) : TComponent(Owner) { throw std::runtime_error("no"); }
};

TEST(ComponentTest, OwnerDeletesChildrenNewestFirstAfterMarkingThemAll) {
  std::vector<std::string> Log;
  auto Owner = std::make_unique<TProbe>(nullptr, "owner", Log);
  auto* A = new TProbe(Owner.get(), "a", Log);
  new TProbe(Owner.get(), "b", Log);
  auto* C = new TProbe(Owner.get(), "c", Log);
  auto* Grandchild = new TProbe(C, "c.1", Log);
  C->Watched = A; // A is still alive when C goes, and must already be marked
  EXPECT_FALSE(A->Destroying());
  EXPECT_EQ(Owner->ComponentCount(), 3);
  EXPECT_EQ(Owner->Components(2), C);
  EXPECT_EQ(Grandchild->Owner(), C);

  Owner.reset();
  const std::vector<std::string> Expected = {"owner", "c owner-going sibling-marked", "c.1 owner-going",
                                             "b owner-going", "a owner-going"};
  EXPECT_EQ(Log, Expected);
}

TEST(ComponentTest, DeletingAnOwnedChildTakesItOffTheList) {
  std::vector<std::string> Log;
  auto Owner = std::make_unique<TProbe>(nullptr, "owner", Log);
  auto* A = new TProbe(Owner.get(), "a", Log);
  auto* B = new TProbe(Owner.get(), "b", Log);
  auto* C = new TProbe(Owner.get(), "c", Log);
  delete B;
  ASSERT_EQ(Owner->ComponentCount(), 2);
  EXPECT_EQ(Owner->Components(0), A);
  EXPECT_EQ(Owner->Components(1), C);

  // A child whose construction fails leaves no trace in its owner either.
  EXPECT_THROW(new TFailing(Owner.get()), std::runtime_error);
  EXPECT_EQ(Owner->ComponentCount(), 2);

  Owner.reset(); // each remaining child once: a double delete would show here
  const std::vector<std::string> Expected = {"b", "owner", "c owner-going", "a owner-going"};
  EXPECT_EQ(Log, Expected);
}

TEST(FormatTest, FormatsAnyLength) {
  EXPECT_EQ(Format("%s\n\rInvalid filename specified", "a\\b.mp3"), "a\\b.mp3\n\rInvalid filename specified");
  EXPECT_EQ(Format("%d-%05.1f-%c", 42, 3.25, 'x'), "42-003.2-x");
  EXPECT_EQ(Format("%s", ""), "");
  const std::string Long(100000, 'q');
  EXPECT_EQ(Format("<%s|%d>", Long.c_str(), 7), "<" + Long + "|7>");
}

} // namespace

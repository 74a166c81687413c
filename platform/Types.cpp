// The object model's behaviour: component ownership and printf-style formatting.
#include "platform/Types.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

TComponent::TComponent(TComponent* Owner) : FOwner(Owner) {
  if (FOwner) FOwner->FComponents.emplace_back(this);
}

TComponent::~TComponent() {
  FDestroying = true;
  // Every child learns first that its owner is going, so none raises events at a half-destroyed owner.
  for (auto& Child : FComponents)
    Child->FDestroying = true;
  // Newest first, as children may refer to older siblings. Each is taken off the list before it is
  // deleted, so its own destructor finds nothing to release.
  while (!FComponents.empty()) {
    std::unique_ptr<TComponent> Child = std::move(FComponents.back());
    FComponents.pop_back();
    Child.reset();
  }
  if (FOwner) {
    // Deleted directly (not by the owner): give up the owner's pointer so it is not deleted twice.
    auto& Siblings = FOwner->FComponents;
    auto It =
        std::find_if(Siblings.begin(), Siblings.end(), [this](const auto& P) { return P.get() == this; });
    if (It != Siblings.end()) {
      It->release();
      Siblings.erase(It);
    }
  }
}

std::string Format(const char* Fmt, ...) {
  char Small[256];
  va_list Args;
  va_start(Args, Fmt);
  va_list Again;
  va_copy(Again, Args);
  const int Length = std::vsnprintf(Small, sizeof Small, Fmt, Args);
  va_end(Args);
  std::string Result;
  if (Length < 0) {
    va_end(Again);
    return Result;
  }
  if (static_cast<std::size_t>(Length) < sizeof Small) {
    Result.assign(Small, static_cast<std::size_t>(Length));
  } else {
    Result.resize(static_cast<std::size_t>(Length));
    // vsnprintf writes the terminating zero too; std::string keeps room for it past size().
    std::vsnprintf(Result.data(), Result.size() + 1, Fmt, Again);
  }
  va_end(Again);
  return Result;
}

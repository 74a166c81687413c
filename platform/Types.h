// Basic object model shared by every layer: objects, components with owners, string lists, exceptions.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Days since 1899-12-30; the integral part is the date, the fraction the time of day.
using TDateTime = double;

// A Windows error number (0 is success). The platform turns errno into one of these in one place.
using TOSError = std::int32_t;

class TObject {
public:
  virtual ~TObject() = default;
};

using TNotifyEvent = std::function<void(TObject* Sender)>;

// A component created with an owner belongs to it: the owner deletes it when it is destroyed.
// Deleting an owned component first takes it off its owner's list. A component without owner
// is held by whoever created it (a std::unique_ptr).
class TComponent : public TObject {
public:
  explicit TComponent(TComponent* Owner = nullptr);
  ~TComponent() override;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const { return FOwner; }
  int Tag() const { return FTag; }
  void SetTag(int Value) { FTag = Value; }
  // True from the start of destruction: derived destructors call MarkDestroying() first.
  bool Destroying() const { return FDestroying; }
  int ComponentCount() const { return static_cast<int>(FComponents.size()); }
  TComponent* Components(int Index) const { return FComponents.at(Index).get(); }

protected:
  void MarkDestroying() { FDestroying = true; }

private:
  TComponent* FOwner; // not owned: the owner holds us
  std::vector<std::unique_ptr<TComponent>> FComponents;
  int FTag = 0;
  bool FDestroying = false;
};

// Ordered list of strings; duplicates allowed, unsorted.
class TStringList : public TObject {
public:
  int Count() const { return static_cast<int>(FItems.size()); }
  const std::string& Strings(int Index) const { return FItems.at(Index); }
  const std::string& operator[](int Index) const { return FItems.at(Index); }
  int Add(std::string S) {
    FItems.push_back(std::move(S));
    return Count() - 1;
  }
  void Clear() { FItems.clear(); }
  void Assign(const TStringList& Source) { FItems = Source.FItems; }

private:
  std::vector<std::string> FItems;
};

class Exception : public std::exception {
public:
  explicit Exception(std::string Msg) : FMessage(std::move(Msg)) {}
  std::string Message() const { return FMessage; }
  const char* what() const noexcept override { return FMessage.c_str(); }

private:
  std::string FMessage;
};

// printf-style formatting into a std::string: Format("%s\n\rInvalid", s.c_str()).
std::string Format(const char* Fmt, ...) __attribute__((format(printf, 1, 2)));

// The names copies land under: the target's forms of the source's name, each numbered apart within a
// folder, foreseen by a dry run and tried by a real one in one loop.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "fill/TargetNames.h"
#include "fill/TargetRules.h"
#include "platform/Errors.h"
#include "platform/Types.h"

class TLandingNamer {
public:
  TLandingNamer() = default;
  TLandingNamer(const TTargetRules& Rules, const TStringList& Extensions)
      : FRules(Rules), FExtensions(Extensions) {}

  // One try of a landing name (Folder and all): WinError::Success takes it; WinError::FileExists
  // moves on to the next number; WinError::NameRefused to the next form; anything else ends the
  // naming with that answer.
  using TTry = std::function<TOSError(const std::string& Name)>;

  // Names the copy of Source (its Windows path) in Folder ("F:\001\"), Prefix opening each name (a
  // play number): each form the target may take in turn, within a form the first number not yet
  // used by this fill. A name the next clearing would not find again is refused before it is tried.
  // Landed is the name taken, or with WinError::NameRefused the first one refused.
  TOSError Name(const std::string& Source, const std::string& Folder, const std::string& Prefix,
                const TTry& Try, std::string& Landed);
  // The name a dry run foresees: the first form, which the target takes unless it refuses it (a
  // refusal is not foreseen), at the first number Taken does not answer true for.
  std::string Foresee(const std::string& Source, const std::string& Folder, const std::string& Prefix,
                      const std::function<bool(const std::string& Name)>& Taken);

private:
  TOSError NameInForms(std::vector<TNameForm> Forms, const std::string& Source, const std::string& Folder,
                       const std::string& Prefix, const TTry& Try, std::string& Landed);

  TTargetRules FRules;
  TStringList FExtensions;
  TNameNumbers FNumbers;
};

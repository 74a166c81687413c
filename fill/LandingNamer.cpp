// The names copies land under, foreseen and tried in one loop.
#include "fill/LandingNamer.h"

#include "fill/ClearedNames.h"
#include "platform/Ascii.h"

namespace {

// The extension a candidate was found by: the longest configured one its name ends with, so that
// "a.tar.gz" becomes "a (2).tar.gz" and the next run's clearing still finds the renamed copy.
std::string FoundExtension(const std::string& Name, const TStringList& Extensions) {
  std::size_t Best = 0; // the length of the longest one found
  for (int I = 0; I < Extensions.Count(); ++I) {
    const std::string& Extension = Extensions[I];
    if (Extension.size() > Best && Name.size() > Extension.size() &&
        Name[Name.size() - Extension.size() - 1] == '.' && EndsWithIgnoringAsciiCase(Name, Extension))
      Best = Extension.size();
  }
  if (Best > 0) return Name.substr(Name.size() - Best);
  const auto Dot = Name.rfind('.');
  return Dot == std::string::npos ? std::string() : Name.substr(Dot + 1);
}

} // namespace

TOSError TLandingNamer::Name(const std::string& Source, const std::string& Folder, const std::string& Prefix,
                             const TTry& Try, std::string& Landed) {
  // A name the next clearing would not find again stays on the target for good.
  const TTry Cleared = [&](const std::string& Name) {
    return ClearedByExtensions(Name.substr(Folder.size()), FExtensions) ? Try(Name) : WinError::NameRefused;
  };
  return NameInForms(FRules.Forms, Source, Folder, Prefix, Cleared, Landed);
}

std::string TLandingNamer::Foresee(const std::string& Source, const std::string& Folder,
                                   const std::string& Prefix,
                                   const std::function<bool(const std::string& Name)>& Taken) {
  const TNameForm First = FRules.Forms.empty() ? TNameForm::PlainAscii : FRules.Forms.front();
  std::string Landed;
  NameInForms(
      {First}, Source, Folder, Prefix,
      [&](const std::string& Name) { return Taken(Name) ? WinError::FileExists : WinError::Success; },
      Landed);
  return Landed;
}

TOSError TLandingNamer::NameInForms(std::vector<TNameForm> Forms, const std::string& Source,
                                    const std::string& Folder, const std::string& Prefix, const TTry& Try,
                                    std::string& Landed) {
  const std::string Name = Source.substr(Source.rfind('\\') + 1);
  const std::string Extension = FoundExtension(Name, FExtensions);
  const std::size_t Given = Forms.size();
  // Each form in turn: a refused one moves on to the next. Within a form a copy never replaces: a
  // taken name (by this fill or by anything the clearing left) moves on to "name (2).ext",
  // "name (3).ext", ... from the first number not yet used by this fill.
  std::string Refused, FirstRefused;
  for (std::size_t F = 0; F < Forms.size(); ++F) {
    const TNameForm Form = Forms[F];
    // Numbered apart in each folder.
    const std::string Key = Folder + LandingName(Name, Extension, Form, 1, FRules.Limit, Prefix);
    for (int N = FNumbers.First(Key);; ++N) {
      const std::string Candidate = LandingName(Name, Extension, Form, N, FRules.Limit, Prefix);
      // The same name in another form: refused again.
      if (Candidate == Refused) break;
      const TOSError Result = Try(Folder + Candidate);
      if (Result == WinError::FileExists) continue;
      if (Result == WinError::Success) {
        FNumbers.Landed(Key, N);
        Landed = Folder + Candidate;
        return Result;
      }
      if (Result != WinError::NameRefused) return Result;
      Refused = Candidate;
      break;
    }
    if (FirstRefused.empty()) FirstRefused = Refused;
    // A long name refused in every form given may be refused for its length: shorter forms follow. A
    // short one is refused for what it is, or for a full folder.
    if (F + 1 == Given && FirstRefused.size() > kCutNameUnits)
      Forms.insert(Forms.end(), ShortForms().begin(), ShortForms().end());
  }
  // The name first refused, for the caller to tell a full folder from a name the target will not take.
  Landed = Folder + FirstRefused;
  return WinError::NameRefused;
}

// Which names the clearing takes, and which extensions a target's name forms keep.
#include "fill/ClearedNames.h"

#include "platform/ListingMask.h"
#include "platform/Volumes.h"

bool ClearedByExtensions(const std::string& Name, const TStringList& Extensions) {
  for (int I = 0; I < Extensions.Count(); ++I)
    if (MatchesListingMask(Name, "*." + Extensions[I])) return true;
  return false;
}

int FirstExtensionTheTargetCannotWrite(const TStringList& Extensions, const TTargetRules& Rules) {
  for (int I = 0; I < Extensions.Count(); ++I) {
    const std::string& Extension = Extensions[I];
    // A plain stem, so that only the extension can be changed; numbered too, as a taken name is. A
    // name as found is not cut to the limit: the target refuses one that is too long.
    const auto Keeps = [&](TNameForm Form, int Number) {
      const std::string Name = LandingName("a." + Extension, Extension, Form, Number, Rules.Limit);
      return MatchesListingMask(Name, "*." + Extension) && (Form != TNameForm::AsFound || Name.size() <= 255);
    };
    bool Kept = false;
    for (const TNameForm Form : Rules.Forms)
      Kept = Kept || (Keeps(Form, 1) && Keeps(Form, 2));
    if (!Kept) return I;
  }
  return -1;
}

void RefuseExtensionsTheTargetCannotWrite(const std::string& Letter, const TStringList& Extensions,
                                          const std::string& SettingsName, TMountWatch* Mounts) {
  const std::string Type = FileSystemType(Letter + ":\\", Mounts);
  const int Unwritable = FirstExtensionTheTargetCannotWrite(Extensions, TargetRulesFor(Type));
  if (Unwritable < 0) return;
  throw Exception(
      Format("The setting Ext%d=\"%s\" in %s names an extension that %s: (%s) cannot write as it is; "
             "nothing was deleted.",
             Unwritable, Extensions[Unwritable].c_str(), SettingsName.c_str(), Letter.c_str(), Type.c_str()));
}

// Opening the main window on the settings file trovamel passes, and running the toolkit's loop.
#include "app/Window.h"

#include <string>
#include <string_view>

#include "app/ApplicationIcon.h"
#include "app/Unit1.h"

int RunWindow(int Argc, char** Argv) {
  if (Argc < 3 || std::string_view(Argv[1]) != "--settings") {
    WriteStderr("trovamel-window: trovamel starts this program: run trovamel\n");
    return 2;
  }
  const std::string Settings = Argv[2];
  // The toolkit keeps the count and the vector for the life of the process; what follows the settings
  // is its own, led by the program's name.
  static int Count = Argc - 2;
  Argv[2] = Argv[0];
  TApplication& Application = TApplication::Initialize(Count, Argv + 2);
  Application.SetIcon(ApplicationIconFiles());
  TForm1* Form = Application.CreateForm<TForm1>();
  Form->SetSettingsFile(Settings);
  Application.Run();
  return 0;
}

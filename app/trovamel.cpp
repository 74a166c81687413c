// Program entry: the application object, the main window and the message loop.
#include "app/Unit1.h"

int main(int argc, char** argv) {
  TApplication& Application = TApplication::Initialize(argc, argv);
  Application.CreateForm<TForm1>();
  Application.Run();
  return 0;
}

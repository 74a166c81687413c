// Program entry: the window, or a fill in the terminal.
#include "app/Program.h"

int main(int argc, char** argv) {
  return RunProgram(argc, argv);
}

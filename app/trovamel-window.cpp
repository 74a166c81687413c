// Window program entry: trovamel replaces itself with this program to open the window.
#include "app/Window.h"

int main(int argc, char** argv) {
  return RunWindow(argc, argv);
}

// The application's icon: PNGs rendered from dist/trovamel.svg, built in as a Qt resource.
#include "app/ApplicationIcon.h"

std::vector<std::string> ApplicationIconFiles() {
  std::vector<std::string> Files;
  for (int Size : {16, 24, 32, 48, 64, 128, 256})
    Files.push_back(":/trovamel/icons/trovamel-" + std::to_string(Size) + ".png");
  return Files;
}

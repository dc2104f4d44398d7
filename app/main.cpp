// Entry point of the softphone. The telephone window is not built yet: until it
// is, the program reports what the build contains and exits.
#include <iostream>

int main() {
  std::cout << "Tallix: the SIP stack and its tests are built; the telephone window is not built yet.\n"
               "Run scripts/test.sh to exercise what exists.\n";
  return 0;
}

#include <sys/prctl.h>

#include "app_main.hpp"

int main(int argc, char** argv) {
  // No core dumps and no ptrace from other processes of the same user: the
  // process holds typed, generated and revealed secret values. The GUI
  // harness of the tests has a main of its own and stays debuggable.
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  return orvanta::run(argc, argv);
}

#include "macho/stamp.h"

int main(int argc, char** argv) {
  return macho::run_stamp(argc, argv);
}

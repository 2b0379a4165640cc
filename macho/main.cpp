#include "macho/check.h"

int main(int argc, char** argv) {
  return macho::run_check(argc, argv);
}

#include "vesk/cli.h"

extern char** environ;  // not declared by every platform's headers

int main(int argc, char** argv) {
  return vesk::run_cli(argc, argv, environ);
}

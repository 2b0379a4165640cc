/*
 * Passes the arguments and environment to run_cli, whose result becomes the exit status.
 */
#include <unistd.h>

#include "vesk/cli.h"

int main(int argc, char** argv) {
  return vesk::run_cli(argc, argv, environ);
}

/*
 * Hands the case table to the harness and returns its result as exit status.
 */
#include "harness/harness.h"
#include "suite/case_table.h"

int main(int argc, char** argv) {
  return harness::run(argc, argv, suite::case_table());
}

#pragma once

namespace vesk {

// The whole program behind main: parses the command line, runs the command
// and turns every error, expected or not, into a message and an exit status.
// `hook-idle` always yields 0.
int run_cli(int argc, char** argv, const char* const* envp);

}  // namespace vesk

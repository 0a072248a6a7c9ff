/*
 * Runs the worker loop and exits with its status.
 */
#include <cstdlib>

#include "resources/speech/kestrune-src/Sources/Kestrune/worker_loop.h"

int main() { std::exit(kestrune::Kestrune::main()); }

// The program's entry type: the worker loop that reads request lines from
// standard input and writes one answer line for each to standard output.
#pragma once

namespace kestrune {

struct Kestrune {
  // Reads lines until the end of input, hands each decoded request to the
  // operations on a worker thread, writes the answers in order. Returns 0.
  static int main();
};

}  // namespace kestrune

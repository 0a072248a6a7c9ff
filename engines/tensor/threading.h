// The number of threads the tensor core computes with. All work runs on the
// OpenMP threads: OpenBLAS is kept single-threaded and each product is split
// into blocks, one per thread (two busy-waiting pools on the same cores
// slowed small models down twentyfold).
#pragma once

namespace engines::tensor {

// Sets the thread count; 0 or less means one per core.
void setThreadCount(int threads);

// The thread count in effect.
int threadCount();

}  // namespace engines::tensor

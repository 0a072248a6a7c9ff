// The number of threads the tensor core computes with: OpenBLAS for the large
// products and OpenMP for the element-wise loops share one setting.
#pragma once

namespace engines::tensor {

// Sets the thread count of both; 0 or less means one per core.
void setThreadCount(int threads);

// The thread count in effect.
int threadCount();

}  // namespace engines::tensor

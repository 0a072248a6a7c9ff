/*
 * Turns a requested thread count into OpenMP's setting, with 0 or less resolved to the hardware's
 * own count.
 */
#include "engines/tensor/threading.h"

#include <omp.h>

#include <thread>

namespace engines::tensor {

void setThreadCount(int threads) {
  if (threads <= 0) threads = static_cast<int>(std::thread::hardware_concurrency());
  // hardware_concurrency() returns 0 when the count is not known; one thread is used then.
  if (threads <= 0) threads = 1;
  omp_set_num_threads(threads);
}

int threadCount() { return omp_get_max_threads(); }

}  // namespace engines::tensor

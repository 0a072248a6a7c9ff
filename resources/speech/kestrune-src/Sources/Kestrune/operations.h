// What Kestrune does with a decoded request: "warmup", "transcribe",
// "cleanup" and "synthesize".
#pragma once

#include <functional>

#include "platform/error/error.h"
#include "resources/speech/kestrune-src/Sources/Kestrune/model_cache.h"
#include "resources/speech/kestrune-src/Sources/Kestrune/worker_messages.h"

namespace kestrune {

class WorkerOperations {
 public:
  // `cache` is asked for only by operations that get past their field
  // checks, so "cleanup" never creates the process's cache.
  explicit WorkerOperations(std::function<ModelCache&()> cache = kestrune::cache);

  // Answers one request, or fails with a WorkerError or the failure of the
  // component that failed, unchanged. May wait for models and engines.
  platform::Result<WorkerResponse> handle(const WorkerRequest& request);

 private:
  platform::Result<WorkerResponse> warmup(const WorkerRequest& request);
  platform::Result<WorkerResponse> transcribe(const WorkerRequest& request);
  platform::Result<WorkerResponse> cleanup(const WorkerRequest& request);
  platform::Result<WorkerResponse> synthesize(const WorkerRequest& request);

  std::function<ModelCache&()> cache_;
};

// The voice used when a request names none.
inline constexpr const char* kDefaultVoice = "af_heart";

}  // namespace kestrune

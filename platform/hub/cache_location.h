// Where the model-hub cache lives. The folder is resolved once, at its first
// use, from the environment of that moment: HF_HUB_CACHE when set, else
// "hub" inside HF_HOME, else ~/.cache/huggingface/hub. Later changes to the
// environment do not move it.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace platform::hub {

// Reads one environment variable; absent when unset.
using EnvironmentReader = std::function<std::optional<std::string>(const char* name)>;

// The process environment, read with getenv.
std::optional<std::string> readProcessEnvironment(const char* name);

// The location rule applied to one reading of the environment.
std::filesystem::path resolveCacheFolder(const EnvironmentReader& environment);

class CacheLocation {
 public:
  explicit CacheLocation(EnvironmentReader environment = readProcessEnvironment);

  // The cache folder; the first call fixes it for the life of this object.
  const std::filesystem::path& folder();

 private:
  EnvironmentReader environment_;
  std::once_flag resolved_;
  std::filesystem::path folder_;
};

// The one location of this process, shared by every engine.
CacheLocation& processCacheLocation();

}  // namespace platform::hub

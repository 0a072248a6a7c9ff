/*
 * Picks the hub cache folder from environment variables, treating an empty value like an unset
 * one, and remembers the first answer. The variables are read through an EnvironmentReader, so a
 * caller can supply its own. processCacheLocation() keeps one such answer for the whole process.
 */
#include "platform/hub/cache_location.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace platform::hub {

std::optional<std::string> readProcessEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// Falls back from HOME to the user's password entry, then to the root folder.
static std::filesystem::path homeFolder(const EnvironmentReader& environment) {
  if (auto home = environment("HOME"); home && !home->empty()) return *home;
  if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) return entry->pw_dir;
  return "/";
}

std::filesystem::path resolveCacheFolder(const EnvironmentReader& environment) {
  if (auto cache = environment("HF_HUB_CACHE"); cache && !cache->empty()) return *cache;
  if (auto home = environment("HF_HOME"); home && !home->empty()) return std::filesystem::path(*home) / "hub";
  return homeFolder(environment) / ".cache" / "huggingface" / "hub";
}

CacheLocation::CacheLocation(EnvironmentReader environment) : environment_(std::move(environment)) {}

const std::filesystem::path& CacheLocation::folder() {
  // Threads may race for the first call: one resolves the folder, and the others wait and then
  // read the finished folder_.
  std::call_once(resolved_, [this] { folder_ = resolveCacheFolder(environment_); });
  return folder_;
}

CacheLocation& processCacheLocation() {
  static CacheLocation location;
  return location;
}

}  // namespace platform::hub

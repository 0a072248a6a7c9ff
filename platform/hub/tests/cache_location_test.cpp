/*
 * Checks the order in which the variables decide the cache folder, and that a CacheLocation keeps
 * its first answer. Fake readers stand between the code and the real environment, so no process
 * variable is touched.
 */
#include "platform/hub/cache_location.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using Environment = std::map<std::string, std::string>;

// The lambda holds its own copy of the map, so the reader outlives the argument.
platform::hub::EnvironmentReader reader(const Environment& environment) {
  return [environment](const char* name) -> std::optional<std::string> {
    auto found = environment.find(name);
    if (found == environment.end()) return std::nullopt;
    return found->second;
  };
}

TEST(CacheLocation, FollowsTheEnvironmentInOrder) {
  // Each case drops the strongest variable of the one before, so the next rule has to decide.
  const std::pair<Environment, std::string> cases[] = {
      {{{"HF_HUB_CACHE", "/c"}, {"HF_HOME", "/h"}, {"HOME", "/u"}}, "/c"},
      {{{"HF_HOME", "/h"}, {"HOME", "/u"}}, "/h/hub"},
      {{{"HOME", "/u"}}, "/u/.cache/huggingface/hub"},
  };
  for (const auto& [environment, folder] : cases) {
    EXPECT_EQ(platform::hub::resolveCacheFolder(reader(environment)), folder);
  }
}

TEST(CacheLocation, IsFixedAtItsFirstUse) {
  std::string cache = "/first";
  // Captured by reference, so the later assignment would show if folder() read the environment
  // again.
  platform::hub::CacheLocation location([&cache](const char* name) -> std::optional<std::string> {
    if (std::string(name) == "HF_HUB_CACHE") return cache;
    return std::nullopt;
  });
  EXPECT_EQ(location.folder(), "/first");
  cache = "/second";
  EXPECT_EQ(location.folder(), "/first");
}

}  // namespace

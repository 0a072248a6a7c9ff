// Test helper: the hub stand-in of hub_test_server.py, started on 127.0.0.1
// for the life of this object and stopped with it.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/child_process.h"

namespace platform::hub::testing {

// The whole content of a file (empty when unreadable).
std::string readWholeFile(const std::filesystem::path& file);

class HubTestServer {
 public:
  // Serves the files under `root` (root/<owner>/<name>/<file>); requests are
  // logged to `log`.
  HubTestServer(const std::filesystem::path& root, const std::filesystem::path& log);

  // "http://127.0.0.1:<port>"; empty when the server did not start.
  const std::string& endpoint() const { return endpoint_; }

  // The commit every file is served at.
  static constexpr const char* kCommit = "0123456789abcdef0123456789abcdef01234567";

 private:
  std::unique_ptr<testsupport::ChildProcess> process_;
  std::string endpoint_;
};

}  // namespace platform::hub::testing

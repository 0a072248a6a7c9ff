/*
 * Launches a Python script as a child process and takes the port the server listens on from the
 * first line that process prints.
 */
#include "platform/hub/tests/hub_test_server.h"

#include <fstream>
#include <sstream>

namespace platform::hub::testing {

std::string readWholeFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

HubTestServer::HubTestServer(const std::filesystem::path& root, const std::filesystem::path& log) {
  const std::string script = HUB_TEST_SERVER_SCRIPT;
  testsupport::ChildProcess::Options options;
  options.arguments = {script, root.string(), log.string()};
  process_ = testsupport::ChildProcess::start("/usr/bin/python3", options);
  // Blocks for up to 20 seconds; if no line arrives, endpoint_ keeps its empty default.
  if (auto port = process_->readLine(std::chrono::seconds(20))) endpoint_ = "http://127.0.0.1:" + *port;
}

}  // namespace platform::hub::testing

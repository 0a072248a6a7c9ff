/*
 * Drives HubClient against a local test server and a temporary cache, then inspects the files,
 * links and references left on disk. The fixture serves one small file and one nested file that
 * takes the redirect path. The name checks at the end need no server: they expect a refusal before
 * any request.
 */
#include "platform/hub/hub_client.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/hub/tests/hub_test_server.h"
#include "tests/support/child_process.h"

namespace platform::hub {
namespace {

namespace fs = std::filesystem;

using platform::hub::testing::readWholeFile;

// Each test gets its own served folder, request log and server, so request counts and cache
// contents do not carry over.
class HubClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = testsupport::makeTemporaryFolder();
    fs::create_directories(root_ / "served" / "owner" / "repo" / "nested");
    std::ofstream(root_ / "served" / "owner" / "repo" / "tokenizer.json") << R"({"small": true})";
    std::ofstream(root_ / "served" / "owner" / "repo" / "nested" / "weights.bin") << "large file bytes";
    server_ = std::make_unique<testing::HubTestServer>(root_ / "served", root_ / "requests.log");
    // Without an endpoint the requests below could not work, so a failed start ends the test here.
    ASSERT_FALSE(server_->endpoint().empty());
  }
  void TearDown() override {
    // The server goes first, because it was given paths inside the folder that is removed next.
    server_.reset();
    fs::remove_all(root_);
  }
  // Counts the lines of the request log; tests compare the number before and after a call.
  int requestCount() {
    std::ifstream log(root_ / "requests.log");
    int lines = 0;
    for (std::string line; std::getline(log, line);) ++lines;
    return lines;
  }

  fs::path root_;
  std::unique_ptr<testing::HubTestServer> server_;
};

TEST_F(HubClientTest, DownloadsIntoTheCacheLayoutAndThenFindsItOffline) {
  // The extra "/" exercises the trimming in the constructor.
  HubClient client(server_->endpoint() + "/", root_ / "cache");
  auto file = client.file("owner/repo", "tokenizer.json");
  ASSERT_TRUE(file.ok()) << file.error().description;
  const fs::path repository = root_ / "cache" / "models--owner--repo";
  EXPECT_EQ(file.value(), repository / "snapshots" / testing::HubTestServer::kCommit / "tokenizer.json");
  EXPECT_EQ(readWholeFile(file.value()), R"({"small": true})");
  // The comparison is exact, so a newline after the commit would fail it.
  EXPECT_EQ(readWholeFile(repository / "refs" / "main"), testing::HubTestServer::kCommit);
  ASSERT_TRUE(fs::is_symlink(file.value()));
  const fs::path link = fs::read_symlink(file.value());
  EXPECT_TRUE(link.is_relative());
  // One step up for the commit folder and one for "snapshots".
  EXPECT_EQ(link.parent_path(), fs::path("../../blobs"));
  // The blob of a small file is named by its git blob hash.
  EXPECT_TRUE(fs::is_regular_file(repository / "blobs" / link.filename()));
  EXPECT_EQ(link.filename().string().size(), 40u);

  const int requests = requestCount();
  // A new client with an endpoint that should not answer: only the cache can supply the file, and
  // the unchanged request count confirms it.
  auto again = HubClient("http://127.0.0.1:9", root_ / "cache").file("owner/repo", "tokenizer.json");
  ASSERT_TRUE(again.ok()) << again.error().description;
  EXPECT_EQ(again.value(), file.value());
  EXPECT_EQ(requestCount(), requests);
}

TEST_F(HubClientTest, FollowsTheStorageRedirectOfLargeFilesInNestedFolders) {
  HubClient client(server_->endpoint(), root_ / "cache");
  auto file = client.file("owner/repo", "nested/weights.bin");
  ASSERT_TRUE(file.ok()) << file.error().description;
  EXPECT_EQ(readWholeFile(file.value()), "large file bytes");
  const fs::path link = fs::read_symlink(file.value());
  // The "nested" folder adds a third step up, compared with a file at the top of the snapshot.
  EXPECT_EQ(link.parent_path(), fs::path("../../../blobs"));
  EXPECT_EQ(link.filename().string().size(), 64u);  // the sha256 of the content
}

TEST_F(HubClientTest, FailuresCarryTheServersReason) {
  HubClient client(server_->endpoint(), root_ / "cache");
  auto missing = client.file("owner/repo", "absent.json");
  ASSERT_FALSE(missing.ok());
  // The three checks cover the parts of the message in turn: the status, the server's explanation,
  // and the prefix that names the file and repository.
  EXPECT_NE(missing.error().description.find("HTTP 404"), std::string::npos) << missing.error().description;
  EXPECT_NE(missing.error().description.find("Entry not found"), std::string::npos) << missing.error().description;
  EXPECT_NE(missing.error().description.find("absent.json of owner/repo"), std::string::npos) << missing.error().description;
  // The reference is written last, so a failed download must not leave one behind.
  EXPECT_FALSE(fs::exists(root_ / "cache" / "models--owner--repo" / "refs" / "main"));

  auto unreachable = HubClient("http://127.0.0.1:9", root_ / "cache").file("owner/repo", "tokenizer.json");
  ASSERT_FALSE(unreachable.ok());
  // No server replied here, so the text after the prefix comes from libcurl.
  EXPECT_NE(unreachable.error().description.find("failed: "), std::string::npos) << unreachable.error().description;
}

}  // namespace
}  // namespace platform::hub

namespace platform::hub {
namespace {

// Names from a request never lead out of the cache folder, nor reach the server.
TEST(HubClientNames, RefusesNamesThatLeaveTheirFolder) {
  const fs::path cache = testsupport::makeTemporaryFolder();
  HubClient client("http://127.0.0.1:9", cache);
  // The ids fail for an empty first part, a ".." part, a second "/" and a space. The file names
  // fail for ".." parts, a leading "/" and being empty, and the revision for "..".
  const std::tuple<std::string, std::string, std::string> refused[] = {
      {"/no/such/folder", "config.json", "main"},
      {"../owner", "config.json", "main"},
      {"owner/../x", "config.json", "main"},
      {"a/b/c", "config.json", "main"},
      {"owner/na me", "config.json", "main"},
      {"owner/repo", "voices/../../../escape.safetensors", "main"},
      {"owner/repo", "/etc/passwd", "main"},
      {"owner/repo", "", "main"},
      {"owner/repo", "config.json", "../main"},
  };
  for (const auto& [repo, file, revision] : refused) {
    auto result = client.file(repo, file, revision);
    ASSERT_FALSE(result.ok()) << repo << " " << file;
    // "Downloading" opens each message from download(), so its absence shows that the name was
    // refused before any request.
    EXPECT_EQ(result.error().description.find("Downloading"), std::string::npos) << result.error().description;
  }
  // A refusal must also come before any folder is created in the cache.
  EXPECT_TRUE(fs::is_empty(cache));
  fs::remove_all(cache);
}

}  // namespace
}  // namespace platform::hub

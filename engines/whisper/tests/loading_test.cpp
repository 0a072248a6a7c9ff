// Loading model folders: the accepted layouts, the failures and their texts,
// and the tokenizer fetched from the hub when the folder has none.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "engines/tensor/threading.h"
#include "engines/whisper/recognizer.h"
#include "engines/whisper/tests/test_models.h"
#include "platform/hub/tests/hub_test_server.h"
#include "tests/support/child_process.h"

namespace engines::whisper {
namespace {

namespace fs = std::filesystem;

using platform::hub::testing::readWholeFile;

// Changes only the first occurrence. If the text is absent, the assertion leaves this helper with
// the file untouched, but the calling test carries on. The temporary stream closes at the end of
// its statement, so a following load reads the complete file.
void replaceInFile(const fs::path& file, const std::string& from, const std::string& to) {
  std::string text = readWholeFile(file);
  const auto at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// Gives each test a temporary folder that holds its models, served files, request log and hub
// cache, and removes it afterwards. load() and expectFailure() run the real loader against a hub
// address where no server is expected.
class LoadingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engines::tensor::setThreadCount(4);  // CTest may run other tests beside this one
    root_ = testsupport::makeTemporaryFolder();
  }
  void TearDown() override { fs::remove_all(root_); }

  platform::Result<std::unique_ptr<WhisperRecognizer>> load(const fs::path& folder) {
    // Shares the cache folder root_ / "hub" with the tests that start a server, so a tokenizer
    // cached by them can still be found here.
    platform::hub::HubClient offline("http://127.0.0.1:9", root_ / "hub");
    return WhisperRecognizer::load(folder, offline);
  }
  // Looks for a part of the description, so callers may pass just the telling fragment. The
  // assertion must come first, as error() has meaning only after a failed load.
  void expectFailure(const fs::path& folder, const std::string& text) {
    auto recognizer = load(folder);
    ASSERT_FALSE(recognizer.ok()) << text;
    EXPECT_NE(recognizer.error().description.find(text), std::string::npos) << recognizer.error().description;
  }

  fs::path root_;
};

// Breaks one thing at a time and restores it before the next case. Otherwise an earlier fault
// would be reported in place of the one being tested.
TEST_F(LoadingTest, FailuresNameTheFolderAndTheFault) {
  const fs::path model = root_ / "model";
  ASSERT_TRUE(testing::generateModel("multi", model));
  const fs::path weights = model / "model.safetensors";
  const fs::path kept = root_ / "kept.safetensors";
  fs::copy_file(weights, kept);

  fs::remove(weights);
  expectFailure(model, "No .safetensors files found in " + model.string());
  fs::copy_file(kept, weights);

  // Cutting the end leaves the header at the front of the file readable, so the loader can notice
  // that the tensor data is too short.
  fs::resize_file(weights, fs::file_size(weights) - 100);
  expectFailure(model, "The safetensors file " + weights.string() + " is truncated");
  // The shortened file still exists, so the copy has to be told to overwrite; in the case before,
  // the file had been removed.
  fs::copy_file(kept, weights, fs::copy_options::overwrite_existing);

  // Moving the file out both creates the fault and leaves an unmodified copy in root_, from which
  // the later cases restore config.json.
  fs::rename(model / "config.json", root_ / "config.json");
  expectFailure(model, "The model folder " + model.string() + " has no readable config.json.");
  fs::copy_file(root_ / "config.json", model / "config.json");

  // The weights hold decoder layers 0 and 1. Asking for three makes layer 2 the first one without
  // tensors, which is the index in the expected message.
  replaceInFile(model / "config.json", "\"decoder_layers\": 2", "\"decoder_layers\": 3");
  expectFailure(model, "The model in " + model.string() + " lacks the tensor model.decoder.layers.2.self_attn_layer_norm.weight.");
  fs::copy_file(root_ / "config.json", model / "config.json", fs::copy_options::overwrite_existing);

  // Only the configuration changes. The stored convolution still has 80 input channels, so the
  // shape check must report 80 against 128.
  replaceInFile(model / "config.json", "\"num_mel_bins\": 80", "\"num_mel_bins\": 128");
  expectFailure(model, "The tensor model.encoder.conv1.weight in " + model.string() + " has the shape [64, 80, 3] where [64, 128, 3] is expected.");
  fs::copy_file(root_ / "config.json", model / "config.json", fs::copy_options::overwrite_existing);

  // The comma goes with the key, so the file stays valid JSON and the failure comes from the
  // missing value, not from parsing.
  replaceInFile(model / "config.json", "\"d_model\": 64,", "");
  expectFailure(model, "lacks a valid \"d_model\"");
}

// The second weight set is broken on purpose: a load that touched it would fail, so success shows
// that the single file was preferred.
TEST_F(LoadingTest, AFolderWithTwoWeightSetsLoadsOnlyTheSingleFile) {
  const fs::path model = root_ / "model";
  ASSERT_TRUE(testing::generateModel("multi", model, {"--dtype", "F16"}));
  // A second set beside it, as in repositories that ship F16 plus F32 shards; it must not be read.
  std::ofstream(model / "model.fp32-00001-of-00002.safetensors") << "not a safetensors file";
  std::ofstream(model / "model.safetensors.index.fp32.json") << R"({"weight_map": {"x": "model.fp32-00001-of-00002.safetensors"}})";
  auto recognizer = load(model);
  ASSERT_TRUE(recognizer.ok()) << recognizer.error().description;

  // Without the single file the index is taken, and its broken shard reported.
  fs::remove(model / "model.safetensors");
  // The fragment is the shard's file name, which shows that the loader followed the index to it
  // once the single file was gone.
  expectFailure(model, "model.fp32-00001-of-00002.safetensors");
}

// Loads twice from a folder without a tokenizer: first through a test server, then with no server
// in reach. The second load can only succeed from the cache that the first one filled.
TEST_F(LoadingTest, AMissingTokenizerIsFetchedIntoTheHubCacheOnce) {
  const fs::path model = root_ / "model";
  ASSERT_TRUE(testing::generateModel("multi", model));
  // The server holds the tokenizer under the public repository of this vocabulary size.
  fs::create_directories(root_ / "served" / "openai" / "whisper-tiny");
  // Moving instead of copying takes the tokenizer away from the model folder and offers it on the
  // server in one step.
  fs::rename(model / "tokenizer.json", root_ / "served" / "openai" / "whisper-tiny" / "tokenizer.json");
  platform::hub::testing::HubTestServer server(root_ / "served", root_ / "requests.log");
  ASSERT_FALSE(server.endpoint().empty());

  // The cache folder must be the one that load() uses, or the second recognizer below would find
  // nothing.
  platform::hub::HubClient hub(server.endpoint(), root_ / "hub");
  auto first = WhisperRecognizer::load(model, hub);
  ASSERT_TRUE(first.ok()) << first.error().description;
  EXPECT_TRUE(fs::is_regular_file(root_ / "hub" / "models--openai--whisper-tiny" / "snapshots" /
                                  platform::hub::testing::HubTestServer::kCommit / "tokenizer.json"));
  const std::string requests = readWholeFile(root_ / "requests.log");
  EXPECT_NE(requests.find("/openai/whisper-tiny/resolve/main/tokenizer.json"), std::string::npos) << requests;

  auto second = load(model);  // an unreachable server: the cache must serve
  ASSERT_TRUE(second.ok()) << second.error().description;
  EXPECT_EQ(readWholeFile(root_ / "requests.log"), requests);

  const auto samples = testing::synthesize("tones");
  // Equal transcripts show that the cached tokenizer works like the one just downloaded, beyond
  // merely loading.
  EXPECT_EQ(first.value()->transcribe(samples, {}).value(), second.value()->transcribe(samples, {}).value());
}

// The served folder is empty, so the request for the tokenizer is answered with an error. The
// description must carry the file and repository, the HTTP status and the server's own wording.
TEST_F(LoadingTest, AFailedTokenizerDownloadFailsTheLoadWithTheServersReason) {
  const fs::path model = root_ / "model";
  ASSERT_TRUE(testing::generateModel("english", model, {"--no-tokenizer"}));
  fs::create_directories(root_ / "served");
  platform::hub::testing::HubTestServer server(root_ / "served", root_ / "requests.log");
  platform::hub::HubClient hub(server.endpoint(), root_ / "hub");
  auto recognizer = WhisperRecognizer::load(model, hub);
  ASSERT_FALSE(recognizer.ok());
  const std::string& text = recognizer.error().description;
  EXPECT_NE(text.find("tokenizer.json of openai/whisper-tiny.en"), std::string::npos) << text;
  EXPECT_NE(text.find("HTTP 404"), std::string::npos) << text;
  EXPECT_NE(text.find("Entry not found"), std::string::npos) << text;
}

// Through the engine's entry point: HF_ENDPOINT and HF_HUB_CACHE of the
// process environment (CTest runs each test in its own process).
TEST_F(LoadingTest, LoadRecognizerUsesTheProcessEndpointAndCache) {
  const fs::path model = root_ / "model";
  ASSERT_TRUE(testing::generateModel("v3", model, {"--no-tokenizer"}));
  // The second generated folder only supplies a matching tokenizer.json for the server; the model
  // being loaded has none.
  const fs::path tokenizerSource = root_ / "source";
  ASSERT_TRUE(testing::generateModel("v3", tokenizerSource));
  fs::create_directories(root_ / "served" / "openai" / "whisper-large-v3");
  fs::copy_file(tokenizerSource / "tokenizer.json", root_ / "served" / "openai" / "whisper-large-v3" / "tokenizer.json");
  platform::hub::testing::HubTestServer server(root_ / "served", root_ / "requests.log");
  // The endpoint is known only once the server runs, and both variables must be set before
  // loadRecognizer() is called. The final 1 replaces values already present in the environment.
  setenv("HF_ENDPOINT", server.endpoint().c_str(), 1);
  setenv("HF_HUB_CACHE", (root_ / "hub").c_str(), 1);
  auto recognizer = loadRecognizer(model);
  ASSERT_TRUE(recognizer.ok()) << recognizer.error().description;
  // This path lies in the folder named by HF_HUB_CACHE, so its presence shows that the variable
  // was honoured; the successful load shows the same for HF_ENDPOINT.
  EXPECT_TRUE(fs::exists(root_ / "hub" / "models--openai--whisper-large-v3" / "refs" / "main"));
}

}  // namespace
}  // namespace engines::whisper

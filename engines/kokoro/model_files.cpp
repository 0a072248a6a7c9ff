/*
 * Gives a model's files as local paths from either of two sources behind one interface. The local
 * source checks a folder in place; the hub source asks the hub client for a file and passes its
 * errors on. Callers use the resulting paths alike and need not know which source they have.
 */
#include "engines/kokoro/model_files.h"

#include "platform/hub/hub_client.h"

namespace engines::kokoro {
namespace {

class LocalModelFiles : public ModelFiles {
 public:
  explicit LocalModelFiles(std::filesystem::path folder) : folder_(std::move(folder)) {}

  platform::Result<std::filesystem::path> file(const std::string& name) override {
    const std::filesystem::path path = folder_ / name;
    std::error_code error;
    // The error_code overload does not throw, so a path that cannot be examined counts as missing.
    if (!std::filesystem::is_regular_file(path, error))
      return platform::Error::withDescription("The Kokoro model folder " + folder_.string() + " has no " + name + ".");
    return path;
  }

  // Not checked here: a folder that does not exist shows up when its entries are listed.
  platform::Result<std::filesystem::path> weightsFolder() override { return folder_; }

  std::string description() const override { return folder_.string(); }

 private:
  std::filesystem::path folder_;
};

class HubModelFiles : public ModelFiles {
 public:
  explicit HubModelFiles(std::string repoId) : repoId_(std::move(repoId)), hub_(platform::hub::HubClient::forProcess()) {}

  platform::Result<std::filesystem::path> file(const std::string& name) override {
    return hub_.file(repoId_, name);  // its failure names the file, the repository and the server's reason
  }

  // The published conversions name their one weights file like this.
  platform::Result<std::filesystem::path> weightsFolder() override {
    // Fetching the file first ensures that there is a folder to list. Voice packs share the
    // extension but lie in "voices/", which KokoroWeights::readFolder() does not enter.
    auto weights = hub_.file(repoId_, "kokoro-v1_0.safetensors");
    if (!weights.ok()) return weights.error();
    return weights.value().parent_path();
  }

  std::string description() const override { return repoId_; }

 private:
  std::string repoId_;
  platform::hub::HubClient hub_;
};

}  // namespace

std::unique_ptr<ModelFiles> localModelFiles(std::filesystem::path folder) { return std::make_unique<LocalModelFiles>(std::move(folder)); }

std::unique_ptr<ModelFiles> hubModelFiles(std::string repoId) { return std::make_unique<HubModelFiles>(std::move(repoId)); }

}  // namespace engines::kokoro

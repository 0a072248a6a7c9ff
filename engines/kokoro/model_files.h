// Where the files of a Kokoro model come from: a local folder, or a
// model-hub repository whose files are downloaded into the hub cache on
// first use.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "platform/error/error.h"

namespace engines::kokoro {

class ModelFiles {
 public:
  virtual ~ModelFiles() = default;

  // The local path of a file of the model ("config.json",
  // "voices/af_heart.safetensors"), fetched first where that applies. A
  // missing file is an error whose text names it and, for a download, the
  // server's reason.
  virtual platform::Result<std::filesystem::path> file(const std::string& name) = 0;

  // The folder whose .safetensors files are the model's weights: a local
  // folder as it is; for a repository, the snapshot folder once the
  // weights file is downloaded.
  virtual platform::Result<std::filesystem::path> weightsFolder() = 0;

  // The model as the user named it, for messages.
  virtual std::string description() const = 0;
};

std::unique_ptr<ModelFiles> localModelFiles(std::filesystem::path folder);
std::unique_ptr<ModelFiles> hubModelFiles(std::string repoId);

}  // namespace engines::kokoro

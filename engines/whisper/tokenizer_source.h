// Where a model's tokenizer.json comes from: the model folder, or, when the
// folder has none, the public Whisper repository of the same vocabulary,
// fetched into the model-hub cache.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/error/error.h"
#include "platform/hub/hub_client.h"

namespace engines::whisper {

// The repository whose tokenizer fits a vocabulary size: 51864
// openai/whisper-tiny.en, 51865 openai/whisper-tiny, 51866
// openai/whisper-large-v3; absent for other sizes.
std::optional<std::string> tokenizerRepository(int vocabSize);

// The folder's tokenizer.json, else the downloaded one (found in the cache
// without network when fetched before).
platform::Result<std::filesystem::path> locateTokenizer(const std::filesystem::path& folder, int vocabSize,
                                                        platform::hub::HubClient& hub);

}  // namespace engines::whisper

/*
 * Finds a model's tokenizer.json, preferring the folder's own copy and otherwise letting the
 * vocabulary size choose which public repository to ask the hub for.
 */
#include "engines/whisper/tokenizer_source.h"

namespace engines::whisper {

std::optional<std::string> tokenizerRepository(int vocabSize) {
  // Sizes must match exactly: the known ones differ by just one, so a nearest match could pick the
  // wrong vocabulary.
  switch (vocabSize) {
    case 51864: return "openai/whisper-tiny.en";
    case 51865: return "openai/whisper-tiny";
    case 51866: return "openai/whisper-large-v3";
    default: return std::nullopt;
  }
}

platform::Result<std::filesystem::path> locateTokenizer(const std::filesystem::path& folder, int vocabSize,
                                                        platform::hub::HubClient& hub) {
  const auto local = folder / "tokenizer.json";
  // With a local file the hub is not asked at all.
  if (std::filesystem::is_regular_file(local)) return local;
  const auto repository = tokenizerRepository(vocabSize);
  if (!repository) {
    return platform::Error::withDescription("The model folder " + folder.string() + " has no tokenizer.json, and no public tokenizer fits its " +
                                            std::to_string(vocabSize) + " tokens.");
  }
  return hub.file(*repository, "tokenizer.json");
}

}  // namespace engines::whisper

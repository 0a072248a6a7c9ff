/*
 * Chooses where a synthesiser's files come from, a local folder or the model hub, and hands that
 * source to KokoroSynthesizer.
 */
#include "engines/kokoro/kokoro_engine.h"

#include <cstdlib>
#include <filesystem>

#include "engines/kokoro/kokoro_synthesizer.h"

namespace engines::kokoro {
namespace {

std::filesystem::path expandHome(const std::string& model) {
  const char* home = std::getenv("HOME");
  // The slash goes along with the tilde, since joining a path that starts with "/" would replace
  // the home folder. "~/models" becomes "models" under home, "~" alone leaves nothing to add, and
  // "~name" stays as it is.
  if (home != nullptr && (model == "~" || model.starts_with("~/"))) return std::filesystem::path(home) / model.substr(model.size() > 1 ? 2 : 1);
  return model;
}

}  // namespace

platform::Result<std::unique_ptr<Synthesizer>> loadSynthesizer(const std::string& model, const std::string& modelType) {
  if (modelType != "kokoro") return platform::Error::withDescription("Unknown synthesiser model type \"" + modelType + "\".");
  const std::filesystem::path folder = expandHome(model);
  std::error_code error;
  // With an error code passed in, a path that cannot be examined counts as no folder instead of
  // throwing.
  const bool isModelFolder = std::filesystem::is_directory(folder, error) && std::filesystem::is_regular_file(folder / "config.json", error);
  auto synthesizer = KokoroSynthesizer::load(isModelFolder ? localModelFiles(folder) : hubModelFiles(model));
  if (!synthesizer.ok()) {
    if (isModelFolder) return synthesizer.error();
    // The string may have been a mistyped folder or a repository id, so the message covers both
    // readings.
    return platform::Error::withDescription("\"" + model + "\" is no Kokoro model folder (one holding config.json) and could not be " +
                                            "loaded as a model repository: " + synthesizer.error().description);
  }
  return std::unique_ptr<Synthesizer>(std::move(synthesizer).value());
}

}  // namespace engines::kokoro

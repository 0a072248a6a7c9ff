/*
 * Passes the folder and a hub client to WhisperRecognizer::load, then returns either its error
 * unchanged or the recogniser as a Recognizer pointer.
 */
#include "engines/whisper/whisper_engine.h"

#include "engines/whisper/recognizer.h"

namespace engines::whisper {

platform::Result<std::unique_ptr<Recognizer>> loadRecognizer(const std::filesystem::path& folder) {
  auto hub = platform::hub::HubClient::forProcess();
  auto recognizer = WhisperRecognizer::load(folder, hub);
  if (!recognizer) return recognizer.error();
  return std::unique_ptr<Recognizer>(std::move(recognizer.value()));
}

}  // namespace engines::whisper

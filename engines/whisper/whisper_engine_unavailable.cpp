// Stand-in used until the Whisper engine is built in: every load fails.
#include "engines/whisper/whisper_engine.h"

namespace engines::whisper {

platform::Result<std::unique_ptr<Recognizer>> loadRecognizer(const std::filesystem::path&) {
  return platform::Error::withDescription("The Whisper engine is not built in yet.");
}

}  // namespace engines::whisper

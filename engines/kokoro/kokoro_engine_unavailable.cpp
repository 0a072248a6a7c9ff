// Stand-in used until the Kokoro engine is built in: every load fails.
#include "engines/kokoro/kokoro_engine.h"

namespace engines::kokoro {

platform::Result<std::unique_ptr<Synthesizer>> loadSynthesizer(const std::string&, const std::string&) {
  return platform::Error::withDescription("The Kokoro engine is not built in yet.");
}

}  // namespace engines::kokoro

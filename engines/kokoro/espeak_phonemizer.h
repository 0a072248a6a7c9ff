// espeak-ng as a text-to-IPA converter. espeak keeps one global state, so
// every call runs under one process-wide lock; the library is initialised at
// the first call (its data from the default espeak-ng-data folder).
#pragma once

#include <string>

#include "platform/error/error.h"

namespace engines::kokoro {

// The IPA of `text` (UTF-8, without punctuation: espeak drops clause
// punctuation) for an espeak voice such as "gmw/en-US": the clauses joined by
// spaces, multi-letter phonemes tied by '^', stress marks kept.
platform::Result<std::string> espeakIpa(const std::string& text, const std::string& espeakVoice);

}  // namespace engines::kokoro

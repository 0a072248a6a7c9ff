// The text front end: a voice's language, and text turned into Kokoro
// phonemes with espeak-ng, clause punctuation kept in place.
#pragma once

#include <map>
#include <string>

#include "engines/kokoro/phoneme_rules.h"
#include "platform/error/error.h"

namespace engines::kokoro {

struct VoiceLanguage {
  std::string espeakVoice;  // e.g. "gmw/en-US"
  PhonemeRules rules;
};

// The language of a voice, chosen by its first letter: a American English,
// b British English, e Spanish, f French, h Hindi, i Italian, p Brazilian
// Portuguese. Japanese (j) and Mandarin (z) voices are refused: they need
// text front ends of their own that this engine does not have.
platform::Result<VoiceLanguage> voiceLanguage(const std::string& voice);

// The phonemes of `text`: each stretch between punctuation marks through
// espeak-ng and the phoneme rules, the marks and the spacing around them
// kept, the result trimmed. Characters that are not in the model's
// alphabet are left in; the caller drops them.
platform::Result<std::u32string> textToPhonemes(const std::string& text, const VoiceLanguage& language);

// The phonemes restricted to the vocabulary: other characters dropped, runs
// of spaces made one, the ends trimmed.
std::u32string keepVocabulary(const std::u32string& phonemes, const std::map<char32_t, int>& vocab);

}  // namespace engines::kokoro

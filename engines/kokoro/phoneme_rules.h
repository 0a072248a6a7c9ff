// From espeak-ng's IPA (multi-letter phonemes tied by '^') to the phoneme
// alphabet Kokoro was trained on: single letters for the diphthongs and
// affricates, the American flap and glottal stop as T and t, and so on.
#pragma once

#include <string>

namespace engines::kokoro {

enum class PhonemeRules {
  kAmericanEnglish,
  kBritishEnglish,
  kOtherLanguage,  // Spanish, French, Hindi, Italian, Brazilian Portuguese
};

// Applies the rules to the IPA of one stretch of text (no punctuation).
// Language-switch flags such as "(^e^n)" are removed first.
std::u32string kokoroPhonemes(std::u32string ipa, PhonemeRules rules);

}  // namespace engines::kokoro

/*
 * Turns text into phonemes for the language that a voice's first letter selects. Punctuation
 * splits the text: only the stretches between marks go through espeak and the phoneme rules, and
 * the marks are put back unchanged. The stretches are trimmed on the way, so textToPhonemes keeps
 * track of the spaces itself. keepVocabulary is a separate step that reduces phonemes to the
 * characters of a vocabulary.
 */
#include "engines/kokoro/text_front_end.h"

#include "engines/kokoro/espeak_phonemizer.h"
#include "platform/text/unicode.h"

namespace engines::kokoro {
namespace {

// Apostrophe and hyphen are not marks, so "don't" reaches espeak whole.
bool isMark(char32_t c) { return std::u32string_view(U";:,.!?¡¿—…\"«»“”(){}[]").find(c) != std::u32string_view::npos; }

bool isSpace(char32_t c) { return platform::text::isWhiteSpace(c); }

std::u32string trimmed(const std::u32string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && isSpace(text[begin])) ++begin;
  while (end > begin && isSpace(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

}  // namespace

platform::Result<VoiceLanguage> voiceLanguage(const std::string& voice) {
  if (voice.empty()) return platform::Error::withDescription("The voice name is empty.");
  switch (voice[0]) {
    case 'a': return VoiceLanguage{"gmw/en-US", PhonemeRules::kAmericanEnglish};
    case 'b': return VoiceLanguage{"gmw/en", PhonemeRules::kBritishEnglish};
    case 'e': return VoiceLanguage{"roa/es", PhonemeRules::kOtherLanguage};
    case 'f': return VoiceLanguage{"roa/fr", PhonemeRules::kOtherLanguage};
    case 'h': return VoiceLanguage{"inc/hi", PhonemeRules::kOtherLanguage};
    case 'i': return VoiceLanguage{"roa/it", PhonemeRules::kOtherLanguage};
    case 'p': return VoiceLanguage{"roa/pt-BR", PhonemeRules::kOtherLanguage};
    case 'j':
      return platform::Error::withDescription("The voice \"" + voice +
                                              "\" is Japanese, which needs a Japanese text front end; this Kokoro engine has none.");
    case 'z':
      return platform::Error::withDescription("The voice \"" + voice +
                                              "\" is Mandarin, which needs a Mandarin text front end; this Kokoro engine has none.");
    default:
      return platform::Error::withDescription("The voice \"" + voice + "\" names no language this Kokoro engine speaks.");
  }
}

platform::Result<std::u32string> textToPhonemes(const std::string& text, const VoiceLanguage& language) {
  std::u32string out, segment;
  // True while the text had a space that is not yet written to out.
  bool pendingSpace = false;
  auto flush = [&]() -> platform::Result<void> {
    const std::u32string core = trimmed(segment);
    if (core.empty()) {
      // In "Hola, ¿cómo" the stretch between the marks is only a space, which is remembered for
      // the "¿". Between adjacent marks, as in "?!", the stretch is empty and adds none.
      pendingSpace = pendingSpace || !segment.empty();
      segment.clear();
      return {};
    }
    auto ipa = espeakIpa(platform::text::utf8(core), language.espeakVoice);
    if (!ipa.ok()) return ipa.error();
    const std::u32string phonemes = trimmed(kokoroPhonemes(platform::text::scalars(ipa.value()), language.rules));
    if (!phonemes.empty()) {
      // The segment is still untrimmed here and not empty, so its first and last characters tell
      // whether spaces surrounded it.
      if (!out.empty() && (pendingSpace || isSpace(segment.front()))) out += U' ';
      out += phonemes;
      pendingSpace = isSpace(segment.back());
    }
    segment.clear();
    return {};
  };
  for (char32_t c : platform::text::scalars(text)) {
    if (c == U'\u2019') c = U'\'';  // a curly apostrophe as in "I’m"
    if (!isMark(c)) {
      segment += c;
      continue;
    }
    if (auto flushed = flush(); !flushed.ok()) return flushed.error();
    // Writes the space before an opening mark, as in "what (really)".
    if (pendingSpace && !out.empty()) out += U' ';
    pendingSpace = false;
    out += c;
  }
  if (auto flushed = flush(); !flushed.ok()) return flushed.error();
  return trimmed(out);
}

std::u32string keepVocabulary(const std::u32string& phonemes, const std::map<char32_t, int>& vocab) {
  std::u32string out;
  for (char32_t c : phonemes) {
    if (c == U' ' || isSpace(c)) {
      // Spaces around a dropped character also merge: "a x b" without x in the vocabulary becomes
      // "a b".
      if (!out.empty() && out.back() != U' ') out += U' ';
    } else if (vocab.count(c) > 0) {
      out += c;
    }
  }
  while (!out.empty() && out.back() == U' ') out.pop_back();
  return out;
}

}  // namespace engines::kokoro

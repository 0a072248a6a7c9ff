// The text front end: espeak-ng's IPA mapped to Kokoro's phonemes per
// language, punctuation kept, and long phoneme strings cut into chunks.
#include <gtest/gtest.h>

#include "engines/kokoro/phoneme_chunks.h"
#include "engines/kokoro/phoneme_rules.h"
#include "engines/kokoro/text_front_end.h"
#include "platform/text/unicode.h"

namespace engines::kokoro {
namespace {

// Runs a voice through voiceLanguage and its text through textToPhonemes. Failures come back as
// text after "error: ", so a failing table row prints its cause and the refusal test can search
// the message.
std::string phonemesOf(const std::string& text, const std::string& voice) {
  auto language = voiceLanguage(voice);
  if (!language.ok()) return "error: " + language.error().description;
  auto phonemes = textToPhonemes(text, language.value());
  if (!phonemes.ok()) return "error: " + phonemes.error().description;
  return platform::text::utf8(phonemes.value());
}

struct Spoken {
  const char* voice;
  const char* text;
  const char* phonemes;
};

TEST(KokoroFrontEndTest, SpeaksWordsAndSentencesPerLanguage) {
  // The phonemes must match exactly, spacing included. Punctuation never reaches espeak, so the
  // rows with marks also test how textToPhonemes puts the marks and the spaces around them back.
  const Spoken table[] = {
      // American English: diphthongs as single letters, flap T, glottal t, small schwa.
      {"af_heart", "hello", "həlˈO"},
      {"af_heart", "world", "wˈɜɹld"},
      {"af_heart", "butter", "bˈʌTəɹ"},
      {"af_heart", "water", "wˈɔTəɹ"},
      {"af_heart", "button", "bˈʌtn"},
      {"af_heart", "little", "lˈɪTᵊl"},
      {"af_heart", "nation", "nˈAʃən"},
      {"af_heart", "brown", "bɹˈWn"},
      {"af_heart", "channel", "ʧˈænᵊl"},
      {"af_heart", "Hello there. How are you?", "həlˈO ðˈɛɹ. hˈW ɑɹ ju?"},
      {"am_adam", "Wait, what (really)?", "wˈAt, wˌʌt (ɹˈiəli)?"},
      // British English: no flap, long vowels kept, əʊ as Q, eə as ɛː.
      {"bf_emma", "hello", "həlˈQ"},
      {"bf_emma", "butter", "bˈʌtə"},
      {"bf_emma", "hair", "hˈɛː"},
      // The other languages: ties folded, hyphens and language flags removed.
      {"ef_dora", "Hola, ¿cómo estás?", "ˈola, ¿kˈomo estˈas?"},
      {"ff_siwis", "Bonjour le monde.", "bɔ̃ʒˈuʁ lə mˈɔ̃d."},
      {"if_sara", "Ciao, come stai?", "ʧˈao, kˌome stˈaj?"},
      {"pf_dora", "Olá, tudo bem?", "olˈa, tˈudʊ bˈAŋ?"},
      {"hf_alpha", "नमस्ते दुनिया", "nəmˈʌsteː dˈʊnɪjˌaː"},
  };
  for (const Spoken& row : table) EXPECT_EQ(phonemesOf(row.text, row.voice), row.phonemes) << row.voice << ": " << row.text;
}

// The letters j and z have messages of their own, x falls to the default case, and the empty name
// is caught before its first letter is read.
TEST(KokoroFrontEndTest, RefusesVoicesWithoutAFrontEnd) {
  EXPECT_NE(phonemesOf("hello", "jf_alpha").find("Japanese"), std::string::npos);
  EXPECT_NE(phonemesOf("hello", "zf_xiaobei").find("Mandarin"), std::string::npos);
  EXPECT_EQ(phonemesOf("hello", ""), "error: The voice name is empty.");
  EXPECT_NE(phonemesOf("hello", "xx_nobody").find("no language"), std::string::npos);
}

// Calls kokoroPhonemes on hand-written IPA, so these rules are tested without espeak. A ^ ties two
// symbols into one sound.
TEST(KokoroFrontEndTest, MapsTiedAndSyllabicPhonemes) {
  struct Rule {
    PhonemeRules rules;
    const char32_t* ipa;
    const char32_t* phonemes;
  };
  // The tie decides the mapping: in the first row t^ʃ becomes ʧ while the untied tʃ stays two
  // letters. U+0329 marks the letter before it as syllabic; it vanishes after ʔn but puts ᵊ in
  // front of ŋ. The language flag (^e^n) is removed although it contains ties.
  const Rule table[] = {
      {PhonemeRules::kAmericanEnglish, U"mˈɜːt^ʃəntʃˌɪp", U"mˈɜɹʧəntʃˌɪp"},
      {PhonemeRules::kAmericanEnglish, U"bˈʌʔn\u0329", U"bˈʌtn"},
      {PhonemeRules::kAmericanEnglish, U"sˈʌmθɪŋ\u0329 ɚ", U"sˈʌmθɪᵊŋ əɹ"},
      {PhonemeRules::kAmericanEnglish, U"(^e^n)ɡˈo^ʊ x", U"ɡˈO k"},
      {PhonemeRules::kBritishEnglish, U"hˈe^ə ɪə", U"hˈɛː ɪə"},
      {PhonemeRules::kOtherLanguage, U"pˈit^sa d^ʒˈe lə-", U"pˈiʦa ʤˈe lə"},
  };
  for (const Rule& row : table) EXPECT_EQ(platform::text::utf8(kokoroPhonemes(row.ipa, row.rules)), platform::text::utf8(row.phonemes));
}

TEST(KokoroFrontEndTest, KeepsOnlyTheVocabulary) {
  const std::map<char32_t, int> vocab = {{U'a', 1}, {U'b', 2}, {U'.', 3}};
  // The leading space is dropped because nothing precedes it, « and » and x are not in the
  // vocabulary, the two spaces become one, and the trailing space is removed.
  EXPECT_EQ(platform::text::utf8(keepVocabulary(U" a«  b»x. ", vocab)), "a b.");
}

// The separator goes only between words, so n words of length w give n * w + n - 1 characters.
std::u32string repeated(const std::u32string& word, int times) {
  std::u32string out;
  for (int i = 0; i < times; ++i) out += (i ? U" " : U"") + word;
  return out;
}

TEST(KokoroFrontEndTest, CutsLongPhonemeStringsAtTheStrongestBreak) {
  // 10-character words: "aaaa," style breaks at chosen places.
  const std::u32string plain = U"abcdefghi";
  // Ten words of 9 characters with single spaces make 99 characters. Seven words take 69 and eight
  // take 79, so the comma ending the seventh word is within the limit of 75, yet the cut belongs
  // after the fourth word, at 39.
  const std::u32string text = repeated(plain, 3) + U" abcdefgh. " + repeated(plain, 2) + U" abcdefgh, " + repeated(plain, 3);
  const auto chunks = splitPhonemes(text, 75);  // 7 words fit
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0], repeated(plain, 3) + U" abcdefgh.");  // the sentence end wins over the later comma
  EXPECT_EQ(chunks[1], repeated(plain, 2) + U" abcdefgh, " + repeated(plain, 3));

  const auto commas = splitPhonemes(repeated(U"abc,", 10), 12);  // "abc, abc, abc," is 14
  ASSERT_EQ(commas.size(), 5u);
  EXPECT_EQ(commas[0], U"abc, abc,");

  // Without punctuation the cut falls between words: two words take 19 characters and three take
  // 29, so five words split into two, two and one.
  const auto unbroken = splitPhonemes(repeated(plain, 5), 25);
  ASSERT_EQ(unbroken.size(), 3u);
  EXPECT_EQ(unbroken[2], plain);

  // A word longer than the limit is cut to its first 5 characters and the rest is dropped, so
  // there is one chunk and not three.
  const auto oneLongWord = splitPhonemes(U"abcdefghijkl", 5);
  ASSERT_EQ(oneLongWord.size(), 1u);
  EXPECT_EQ(oneLongWord[0], U"abcde");
  EXPECT_TRUE(splitPhonemes(U"", 510).empty());
}

}  // namespace
}  // namespace engines::kokoro

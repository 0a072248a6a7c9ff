/*
 * Packs words greedily into chunks under a length limit, then moves each chunk's end back to the
 * best punctuation in it. Words behind that cut open the next chunk, so their order is kept.
 */
#include "engines/kokoro/phoneme_chunks.h"

#include <string_view>

namespace engines::kokoro {
namespace {

// Runs of spaces and spaces at either end give no empty words, which joined() relies on.
std::vector<std::u32string> words(const std::u32string& phonemes) {
  std::vector<std::u32string> out;
  size_t start = 0;
  while (start < phonemes.size()) {
    size_t end = phonemes.find(U' ', start);
    if (end == std::u32string::npos) end = phonemes.size();
    if (end > start) out.push_back(phonemes.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// 3 for a word that ends a sentence, 2 a clause, 1 a phrase, 0 none.
int breakStrength(const std::u32string& word) {
  // Closing marks are skipped to reach the punctuation inside: "a.)" counts as ending in '.'. A
  // word of closing marks alone gives 0.
  size_t end = word.size();
  while (end > 0 && (word[end - 1] == U')' || word[end - 1] == U'”')) --end;
  if (end == 0) return 0;
  const char32_t last = word[end - 1];
  if (std::u32string_view(U".!?…").find(last) != std::u32string_view::npos) return 3;
  if (last == U':' || last == U';') return 2;
  if (last == U',' || last == U'—') return 1;
  return 0;
}

std::u32string joined(const std::vector<std::u32string>& parts, size_t begin, size_t end) {
  std::u32string out;
  for (size_t i = begin; i < end; ++i) {
    if (!out.empty()) out += U' ';
    out += parts[i];
  }
  return out;
}

}  // namespace

std::vector<std::u32string> splitPhonemes(const std::u32string& phonemes, size_t limit) {
  const std::vector<std::u32string> all = words(phonemes);
  std::vector<std::u32string> chunks;
  size_t begin = 0;
  while (begin < all.size()) {
    // The words [begin, end) that fit.
    size_t end = begin, length = 0;
    // The joining space counts too. With limit 10 and words of 4, 4 and 3, two fit (4 + 1 + 4 =
    // 9); the third would make 13.
    while (end < all.size() && length + (end > begin ? 1 : 0) + all[end].size() <= limit) {
      length += (end > begin ? 1 : 0) + all[end].size();
      ++end;
    }
    if (end == begin) {  // one word longer than the limit
      // Only the first `limit` symbols are kept; the rest of the word is not carried over.
      chunks.push_back(all[begin].substr(0, limit));
      ++begin;
      continue;
    }
    // When all remaining words fit, they form the last chunk and no break is sought.
    if (end < all.size()) {
      size_t cut = 0;  // none found; a found cut is after a word, so at least 1
      // Strength goes before length: from "a. b, c" the cut falls after "a.", though "b," would
      // give a longer chunk. Within one strength the last word wins.
      for (int strength = 3; strength >= 1 && cut == 0; --strength)
        for (size_t i = end; i > begin; --i)
          if (breakStrength(all[i - 1]) == strength) {
            cut = i;
            break;
          }
      if (cut != 0) end = cut;
    }
    chunks.push_back(joined(all, begin, end));
    begin = end;
  }
  return chunks;
}

}  // namespace engines::kokoro

/*
 * Loads a model folder and transcribes audio in consecutive 30 s windows. load() gathers
 * hyperparameters, weights, tokenizer, special tokens and suppression lists, and returns the first
 * failure. transcribeWindows() then encodes each window, settles the language if needed, and has
 * decodeWindow() pick the most likely token step by step until a stop condition holds.
 * transcribe() keeps only the texts of those windows and joins them.
 */
#include "engines/whisper/recognizer.h"

#include <algorithm>
#include <limits>

#include "engines/whisper/languages.h"
#include "engines/whisper/tokenizer_source.h"
#include "engines/whisper/transcript.h"

namespace engines::whisper {

platform::Result<std::unique_ptr<WhisperRecognizer>> WhisperRecognizer::load(const std::filesystem::path& folder,
                                                                            platform::hub::HubClient& hub) {
  // The order is fixed by what each step consumes: the hyperparameters describe the weights, the
  // vocabulary size helps locate the tokenizer, and the suppression lists need both the tokenizer
  // and its special tokens.
  auto hp = readHyperParameters(folder);
  if (!hp) return hp.error();
  auto weights = loadWeights(folder, hp.value());
  if (!weights) return weights.error();
  auto tokenizerFile = locateTokenizer(folder, hp.value().vocabSize, hub);
  if (!tokenizerFile) return tokenizerFile.error();
  auto tokenizer = Tokenizer::load(tokenizerFile.value());
  if (!tokenizer) return tokenizer.error();
  auto special = findSpecialTokens(tokenizer.value(), hp.value(), tokenizerFile.value());
  if (!special) return special.error();
  auto suppression = TokenSuppression::load(folder, tokenizer.value(), special.value(), hp.value().vocabSize);
  if (!suppression) return suppression.error();
  auto model = std::make_unique<Model>(hp.value(), std::move(weights.value()));
  // Plain new, because the constructor is private and std::make_unique could not reach it.
  return std::unique_ptr<WhisperRecognizer>(new WhisperRecognizer(std::move(model), std::move(tokenizer.value()),
                                                                  std::move(special.value()), std::move(suppression.value())));
}

// logMel_ reads the bin count through model_, so model_ must stay declared before logMel_ in the
// class; members are initialised in declaration order.
WhisperRecognizer::WhisperRecognizer(std::unique_ptr<Model> model, Tokenizer tokenizer, SpecialTokens special, TokenSuppression suppression)
    : model_(std::move(model)),
      tokenizer_(std::move(tokenizer)),
      special_(std::move(special)),
      suppression_(std::move(suppression)),
      logMel_(model_->hyperParameters().melBins) {}

std::optional<int> WhisperRecognizer::requestedLanguageToken(const std::optional<std::string>& language) const {
  if (!language || language->empty()) return std::nullopt;
  const auto code = languageCode(*language);
  if (!code) return std::nullopt;
  const auto& codes = special_.languageCodes;
  const auto found = std::find(codes.begin(), codes.end(), *code);
  if (found == codes.end()) return std::nullopt;
  // languageCodes and languages run in parallel, so the position of the code is also the position
  // of its token id.
  return special_.languages[found - codes.begin()];
}

// Uses a session of its own, so the lone start token does not take a place in the cache that
// decodes the window. Only language tokens compete, and a tie keeps the earlier one.
int WhisperRecognizer::detectLanguage(const Tensor& encoderOutput) const {
  DecoderSession session(*model_, encoderOutput);
  const auto& logits = session.feed({special_.startOfTranscript});
  int best = special_.languages.front();
  for (int id : special_.languages)
    if (logits[id] > logits[best]) best = id;
  return best;
}

// A multilingual model needs languageToken to be set, as it is dereferenced unchecked;
// transcribeWindows() fills it in before calling.
std::vector<int> WhisperRecognizer::prompt(std::optional<int> languageToken) const {
  if (!model_->hyperParameters().multilingual()) return {special_.startOfTranscript, special_.noTimestamps};
  return {special_.startOfTranscript, *languageToken, special_.transcribe, special_.noTimestamps};
}

std::vector<int> WhisperRecognizer::decodeWindow(const Tensor& encoderOutput, const std::vector<int>& prompt, int maxTokens,
                                                 std::vector<float>* firstLogits) const {
  const int context = model_->hyperParameters().targetPositions;
  DecoderSession session(*model_, encoderOutput);
  std::vector<float>* logits = &session.feed(prompt);
  if (firstLogits != nullptr) *firstLogits = *logits;
  std::vector<int> tokens;
  while (maxTokens > 0) {
    // Edits the session's logits in place, which is fine because the next feed() refills them.
    // firstLogits was copied above for this reason.
    suppression_.apply(logits->data(), tokens.empty());
    const int next = static_cast<int>(std::max_element(logits->begin(), logits->end()) - logits->begin());
    if (next == special_.endOfText) break;
    tokens.push_back(next);
    // The sequence now holds the fed tokens plus `next`; it may not outgrow the context.
    const int sequenceLength = session.position() + 1;
    // With a prompt of 4 and a context of 448, the loop ends at 444 tokens: 4 + 443 have been fed
    // and the last one is kept without being fed.
    if (static_cast<int>(tokens.size()) >= maxTokens || sequenceLength >= context) break;
    logits = &session.feed({next});
  }
  return tokens;
}

WhisperRecognizer::Transcription WhisperRecognizer::transcribeWindows(const std::vector<float>& samples,
                                                                      const DecodingSettings& settings) const {
  Transcription result;
  const bool multilingual = model_->hyperParameters().multilingual();
  if (multilingual) result.languageToken = requestedLanguageToken(settings.language);
  // 1000000 samples give windows of 480000, 480000 and 40000. Without samples the loop does not
  // run and the result has no windows.
  for (size_t start = 0; start < samples.size(); start += kWindowSamples) {
    const size_t count = std::min(kWindowSamples, samples.size() - start);
    const Tensor audio = model_->encode(features(samples.data() + start, count));
    // Detection runs at most once: the language found in the first window is kept for all later
    // ones.
    if (multilingual && !result.languageToken) result.languageToken = detectLanguage(audio);
    Window window;
    window.tokens = decodeWindow(audio, prompt(result.languageToken), settings.maxTokens);
    window.text = tokenizer_.decode(window.tokens, special_.firstTimestamp);
    result.windows.push_back(std::move(window));
  }
  return result;
}

platform::Result<std::string> WhisperRecognizer::transcribe(const std::vector<float>& samples, const DecodingSettings& settings) {
  std::vector<std::string> texts;
  // The loop binds to a member of the returned temporary, which keeps the whole Transcription
  // alive until the loop ends, so its texts can be moved out.
  for (auto& window : transcribeWindows(samples, settings).windows) texts.push_back(std::move(window.text));
  return joinWindowTexts(texts);
}

}  // namespace engines::whisper

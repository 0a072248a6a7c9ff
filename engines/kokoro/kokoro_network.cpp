/*
 * Runs the Kokoro model in two halves, from token ids and a style to audio samples. predict()
 * encodes the ids, chooses how many frames each token lasts and derives the pitch and n curves;
 * render() encodes the ids again with the text encoder, stretches that encoding by the same
 * durations and decodes it with the curves. The durations tie the halves together, so a caller
 * using them separately must pass matching ids, durations and curves.
 */
#include "engines/kokoro/kokoro_network.h"

namespace engines::kokoro {

platform::Result<std::unique_ptr<KokoroNetwork>> KokoroNetwork::build(KokoroWeights& weights, const KokoroConfig& config) {
  auto network = std::make_unique<KokoroNetwork>();
  network->albert_ = Albert::load(weights, config);
  // The -1 leaves the input width to the weight's own shape, since the configuration does not
  // carry it.
  const Tensor projection = weights.take("bert_encoder.weight", {config.hiddenDim, -1});
  network->albertProjection_ = Linear{projection, weights.take("bert_encoder.bias", {config.hiddenDim})};
  network->predictor_ = ProsodyPredictor::load(weights, config);
  network->textEncoder_ = TextEncoder::load(weights, config);
  network->decoder_ = Decoder::load(weights, config);
  network->styleDim_ = config.styleDim;
  network->maxTokens_ = config.maxPositions;
  // The loaders return no status, so a failed load is picked up from the weights once, after the
  // last of them.
  if (weights.error()) return *weights.error();
  return network;
}

namespace {

std::vector<int64_t> tokenOfEachFrame(const std::vector<int>& durations) {
  std::vector<int64_t> tokens;
  // Durations {2, 0, 3} give {0, 0, 2, 2, 2}: a token of duration 0 gets no frame.
  for (size_t t = 0; t < durations.size(); ++t) tokens.insert(tokens.end(), durations[t], static_cast<int64_t>(t));
  return tokens;
}

}  // namespace

Prosody KokoroNetwork::predict(const std::vector<int>& ids, const float* style, float speed) const {
  // The style holds two vectors in a row, and prosody uses the second. With a style width of 128
  // it starts at index 128, so the caller must supply 256 values.
  const float* prosodyStyle = style + styleDim_;
  Prosody prosody;
  prosody.albert = albert_.encode(ids);
  const Tensor encoding = predictor_.encodeDurations(albertProjection_.apply(prosody.albert), prosodyStyle);
  prosody.durations = predictor_.durations(encoding, speed);

  const std::vector<int64_t> tokenOfFrame = tokenOfEachFrame(prosody.durations);
  const int64_t frames = static_cast<int64_t>(tokenOfFrame.size()), width = encoding.dim(1);
  Tensor aligned({frames, width});
  // Here a frame is a row, copied from its token's row; render() does the same with frames as
  // columns.
  for (int64_t f = 0; f < frames; ++f)
    for (int64_t c = 0; c < width; ++c) aligned[f * width + c] = encoding[tokenOfFrame[f] * width + c];
  predictor_.curves(aligned, prosodyStyle, prosody.f0, prosody.n);
  return prosody;
}

Tensor KokoroNetwork::render(const std::vector<int>& ids, const std::vector<int>& durations, const Tensor& f0, const Tensor& n,
                             const float* style, const GaussianFill& noise) const {
  const Tensor text = textEncoder_.encode(ids);  // [hidden, tokens]
  const std::vector<int64_t> tokenOfFrame = tokenOfEachFrame(durations);
  const int64_t hidden = text.dim(0), tokens = text.dim(1), frames = static_cast<int64_t>(tokenOfFrame.size());
  Tensor asr({hidden, frames});
  for (int64_t c = 0; c < hidden; ++c)
    for (int64_t f = 0; f < frames; ++f) asr[c * frames + f] = text[c * tokens + tokenOfFrame[f]];
  return decoder_.decode(asr, f0, n, style, noise);
}

Tensor KokoroNetwork::synthesize(const std::vector<int>& ids, const float* style, float speed, const GaussianFill& noise) const {
  const Prosody prosody = predict(ids, style, speed);
  return render(ids, prosody.durations, prosody.f0, prosody.n, style, noise);
}

}  // namespace engines::kokoro

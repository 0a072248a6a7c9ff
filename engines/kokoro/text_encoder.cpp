/*
 * Takes the encoder's tensors from the weights and runs token ids through embedding, convolutions
 * and LSTM. The signal is [hidden, tokens] for the convolutions and [tokens, hidden] for the norms
 * and the LSTM, so the transpositions between them belong together.
 */
#include "engines/kokoro/text_encoder.h"

#include "engines/tensor/norms.h"

namespace engines::kokoro {

TextEncoder TextEncoder::load(KokoroWeights& weights, const KokoroConfig& config) {
  const int64_t hidden = config.hiddenDim;
  TextEncoder encoder;
  encoder.embedding_ = weights.take("text_encoder.embedding.weight", {config.nToken, hidden});
  for (int i = 0; i < config.nLayer; ++i) {
    const std::string prefix = "text_encoder.cnn." + std::to_string(i);
    // The norm's affine is gamma/beta, or weight/bias in MLX conversions.
    const bool affineNames = weights.has(prefix + ".1.gamma");
    encoder.layers_.push_back(ConvLayer{loadTapConv(weights, prefix + ".0", hidden, hidden, config.textEncoderKernelSize),
                                        weights.take(prefix + (affineNames ? ".1.gamma" : ".1.weight"), {hidden}),
                                        weights.take(prefix + (affineNames ? ".1.beta" : ".1.bias"), {hidden})});
  }
  // Each direction gets half the width, so both joined are hidden wide again; hiddenDim must be
  // even.
  encoder.lstm_ = loadLstm(weights, "text_encoder.lstm", hidden, hidden / 2);
  return encoder;
}

Tensor TextEncoder::encode(const std::vector<int>& ids) const {
  const int64_t tokens = static_cast<int64_t>(ids.size());
  const int64_t hidden = embedding_.dim(1);
  Tensor x({hidden, tokens});
  // Each id indexes the table directly and must lie in [0, nToken).
  for (int64_t t = 0; t < tokens; ++t)
    for (int64_t c = 0; c < hidden; ++c) x[c * tokens + t] = embedding_[ids[t] * hidden + c];
  for (const ConvLayer& layer : layers_) {
    Tensor rows = transposed(tensor::conv1dTaps(x, layer.conv));  // [tokens, hidden]
    // Normalises each row, so a row has to be one token.
    tensor::layerNorm(rows.data(), tokens, hidden, layer.gamma.data(), layer.beta.data(), 1e-5f);
    x = transposed(rows);
    leakyRelu(x, 0.2f);
  }
  return transposed(tensor::bidirectionalLstm(transposed(x), lstm_));
}

}  // namespace engines::kokoro

// The Kokoro network end to end, from token ids and one style vector to
// samples: ALBERT, the prosody predictor with its durations, the alignment
// of tokens to frames, the text encoder and the decoder.
#pragma once

#include <memory>
#include <vector>

#include "engines/kokoro/albert.h"
#include "engines/kokoro/decoder.h"
#include "engines/kokoro/kokoro_config.h"
#include "engines/kokoro/prosody_predictor.h"
#include "engines/kokoro/text_encoder.h"
#include "platform/error/error.h"

namespace engines::kokoro {

// The prosody of one utterance.
struct Prosody {
  Tensor albert;               // [tokens, ALBERT hidden]
  std::vector<int> durations;  // frames per token
  Tensor f0, n;                // pitch (Hz) and energy, [2 frames]
};

class KokoroNetwork {
 public:
  // Builds the network from the weights (which it consumes); a missing or
  // misshapen tensor is the error.
  static platform::Result<std::unique_ptr<KokoroNetwork>> build(KokoroWeights& weights, const KokoroConfig& config);

  // ids: the token ids with the boundary 0 at both ends, at most
  // maxTokens(). style: 2 styleDim() values, the decoder half first.
  Prosody predict(const std::vector<int>& ids, const float* style, float speed) const;

  // The samples for the tokens spread over frames by `durations`, with the
  // curves of predict(): sum(durations) * samplesPerFrame() values.
  Tensor render(const std::vector<int>& ids, const std::vector<int>& durations, const Tensor& f0, const Tensor& n, const float* style,
                const GaussianFill& noise) const;

  // predict(), then render().
  Tensor synthesize(const std::vector<int>& ids, const float* style, float speed, const GaussianFill& noise) const;

  int styleDim() const { return styleDim_; }
  int maxTokens() const { return maxTokens_; }
  int samplesPerFrame() const { return decoder_.samplesPerFrame(); }

 private:
  Albert albert_;
  Linear albertProjection_;  // bert_encoder
  ProsodyPredictor predictor_;
  TextEncoder textEncoder_;
  Decoder decoder_;
  int styleDim_ = 128;
  int maxTokens_ = 512;
};

}  // namespace engines::kokoro

// The Whisper network: the audio encoder and the text decoder with its
// caches. One readable forward pass over the tensor core.
#pragma once

#include <vector>

#include "engines/tensor/tensor.h"
#include "engines/whisper/hyper_parameters.h"
#include "engines/whisper/weights.h"

namespace engines::whisper {

class Model {
 public:
  Model(HyperParameters hp, Weights weights);

  const HyperParameters& hyperParameters() const { return hp_; }
  const Weights& weights() const { return weights_; }

  // Encoder output [1500, D] of log-mel features [melBins, 3000].
  Tensor encode(const Tensor& features) const;

 private:
  HyperParameters hp_;
  Weights weights_;
};

// Decoding one window: the cross-attention keys and values of the window's
// encoder output, computed once, and the self-attention cache that grows
// with each fed token.
class DecoderSession {
 public:
  DecoderSession(const Model& model, const Tensor& encoderOutput);

  // Feeds tokens at the next positions and returns the logits [vocabSize] of
  // the last one. The total fed must stay within the text context.
  std::vector<float>& feed(const std::vector<int>& tokens);

  // How many tokens have been fed.
  int position() const { return position_; }

 private:
  // One token through the decoder in a single parallel region: each thread
  // keeps its own copy of the residual stream and its norms, and shares out
  // the rows of every product and the keys of every attention (defined in
  // token_step.cpp). With withLogits, fills logits_.
  void feedOne(int token, bool withLogits);

  const Model& model_;
  std::vector<Tensor> crossKeys_, crossValues_;  // per layer, [heads, 1500, D / heads]
  std::vector<Tensor> selfKeys_, selfValues_;    // per layer, [448, D]
  int position_ = 0;
  std::vector<float> logits_;
  // Scratch of feedOne(), kept from token to token.
  struct StepBuffers {
    std::vector<float> query, mixed, projected, hidden, scores;
  } step_;
};

}  // namespace engines::whisper

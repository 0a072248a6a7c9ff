// The weights of a Whisper checkpoint in Hugging Face naming, loaded from
// the folder's safetensors file or shard set and checked against the
// hyper-parameters. All weights are held as float32.
#pragma once

#include <filesystem>
#include <vector>

#include "engines/tensor/tensor.h"
#include "engines/whisper/hyper_parameters.h"
#include "platform/error/error.h"

namespace engines::whisper {

using engines::tensor::Tensor;

struct NormWeights {
  Tensor gamma, beta;
};

struct AttentionWeights {
  Tensor query, queryBias, key, value, valueBias, out, outBias;  // key has no bias
};

struct MlpWeights {
  NormWeights norm;
  Tensor fc1, fc1Bias, fc2, fc2Bias;
};

struct EncoderLayerWeights {
  NormWeights attentionNorm;
  AttentionWeights attention;
  MlpWeights mlp;
};

struct DecoderLayerWeights {
  NormWeights selfAttentionNorm;
  AttentionWeights selfAttention;
  NormWeights crossAttentionNorm;
  AttentionWeights crossAttention;
  MlpWeights mlp;
};

struct Weights {
  Tensor conv1, conv1Bias, conv2, conv2Bias;
  Tensor encoderPositions;  // [1500, D]
  std::vector<EncoderLayerWeights> encoderLayers;
  NormWeights encoderNorm;
  Tensor tokenEmbedding;    // [V, D]
  Tensor decoderPositions;  // [448, D]
  std::vector<DecoderLayerWeights> decoderLayers;
  NormWeights decoderNorm;
  Tensor outputProjection;  // [V, D]; empty when tied to tokenEmbedding

  const Tensor& logitsProjection() const { return outputProjection.size() > 0 ? outputProjection : tokenEmbedding; }
};

// Loads exactly one weight set of the folder: "model.safetensors" when
// present, else the shard set of "model.safetensors.index.json" (or another
// "*.safetensors.index*.json"), else the folder's .safetensors files. Names
// with and without the "model." prefix are accepted; a missing
// "proj_out.weight" means the projection is tied to the token embedding.
platform::Result<Weights> loadWeights(const std::filesystem::path& folder, const HyperParameters& hp);

}  // namespace engines::whisper

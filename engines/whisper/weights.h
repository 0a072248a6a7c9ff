// The weights of a Whisper checkpoint in Hugging Face naming, loaded from
// the folder's safetensors file or shard set and checked against the
// hyper-parameters. All weights are held as float32.
#pragma once

#include <filesystem>
#include <vector>

#include "engines/tensor/linear_weight.h"
#include "engines/tensor/tensor.h"
#include "engines/whisper/hyper_parameters.h"
#include "platform/error/error.h"

namespace engines::whisper {

using engines::tensor::LinearWeight;
using engines::tensor::Tensor;

struct NormWeights {
  Tensor gamma, beta;
};

struct AttentionWeights {
  LinearWeight query, key, value, out;  // key has no bias
  Tensor queryBias, valueBias, outBias;
};

struct MlpWeights {
  NormWeights norm;
  LinearWeight fc1, fc2;
  Tensor fc1Bias, fc2Bias;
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
  LinearWeight tokenEmbedding;    // [V, D]
  Tensor decoderPositions;        // [448, D]
  std::vector<DecoderLayerWeights> decoderLayers;
  NormWeights decoderNorm;
  LinearWeight outputProjection;  // [V, D]; empty when tied to tokenEmbedding

  const LinearWeight& logitsProjection() const { return outputProjection.outFeatures() > 0 ? outputProjection : tokenEmbedding; }
};

// Loads exactly one weight set of the folder: "model.safetensors" when
// present, else the shard set of "model.safetensors.index.json" (or another
// "*.safetensors.index*.json"), else the folder's .safetensors files. Names
// with and without the "model." prefix are accepted; a missing
// "proj_out.weight" means the projection is tied to the token embedding.
// The matrices of the attention and MLP layers and the token embedding are
// kept as half when the checkpoint's values are exactly half (F16 files):
// memory then stays near the file's size, and each decoding step moves half
// the bytes; the encoder widens one matrix at a time for its GEMMs.
platform::Result<Weights> loadWeights(const std::filesystem::path& folder, const HyperParameters& hp);

}  // namespace engines::whisper

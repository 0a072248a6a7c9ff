// The architecture of a Whisper checkpoint, read from its config.json.
#pragma once

#include <filesystem>

#include "platform/error/error.h"

namespace engines::whisper {

struct HyperParameters {
  int dModel = 0;
  int encoderLayers = 0;
  int decoderLayers = 0;
  int encoderHeads = 0;
  int decoderHeads = 0;
  int encoderFfnDim = 0;
  int decoderFfnDim = 0;
  int melBins = 0;
  int vocabSize = 0;
  int sourcePositions = 1500;  // encoder frames after the stride-2 convolution
  int targetPositions = 448;   // the decoder's text context

  // 51864 tokens mean English-only; 51865 and more mean multilingual.
  bool multilingual() const { return vocabSize >= 51865; }
};

// Reads "config.json" of a model folder; failures name the folder and the key.
platform::Result<HyperParameters> readHyperParameters(const std::filesystem::path& folder);

}  // namespace engines::whisper

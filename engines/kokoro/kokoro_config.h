// config.json of a Kokoro model folder: the phoneme vocabulary and the
// hyper-parameters of the network. Widths that the file does not carry are
// read from the weights' shapes when the network is built.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/error/error.h"

namespace engines::kokoro {

struct IstftNetConfig {
  std::vector<int> upsampleRates;        // [10, 6]
  std::vector<int> upsampleKernelSizes;  // [20, 12]
  int upsampleInitialChannel = 512;
  std::vector<int> resblockKernelSizes;                // [3, 7, 11]
  std::vector<std::vector<int>> resblockDilationSizes;  // [[1, 3, 5], ...]
  int nFft = 20;
  int hop = 5;
};

struct KokoroConfig {
  std::map<char32_t, int> vocab;  // one phoneme character -> token id (0 is the boundary)
  int nToken = 178;
  int hiddenDim = 512;
  int styleDim = 128;
  int nLayer = 3;
  int maxDur = 50;
  int textEncoderKernelSize = 5;
  int albertHeads = 12;
  int albertLayers = 12;
  int maxPositions = 512;
  IstftNetConfig istftnet;
};

// Parses the text of a config.json; a missing or mistyped key is an error
// naming it.
platform::Result<KokoroConfig> parseKokoroConfig(const std::string& text);

// Reads and parses the file.
platform::Result<KokoroConfig> readKokoroConfig(const std::filesystem::path& file);

}  // namespace engines::kokoro

// A Kokoro voice pack: the styles of one voice, a row per utterance length
// (row n - 1 for n phonemes), each row the decoder half then the prosody half.
#pragma once

#include <filesystem>

#include "engines/tensor/tensor.h"
#include "platform/error/error.h"

namespace engines::kokoro {

class VoicePack {
 public:
  // Reads the tensor "voice" ([rows, 1, width] or [rows, width]) of a
  // safetensors file; its rows must hold `width` values.
  static platform::Result<VoicePack> read(const std::filesystem::path& file, int64_t width);

  // The style for an utterance of `phonemes` phonemes: row phonemes - 1,
  // held within the pack.
  const float* styleFor(int64_t phonemes) const;

  int64_t rows() const { return styles_.size() / width_; }
  const tensor::Tensor& styles() const { return styles_; }

 private:
  tensor::Tensor styles_;
  int64_t width_ = 0;
};

}  // namespace engines::kokoro

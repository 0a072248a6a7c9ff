/*
 * Loads the style table of one voice and picks rows from it. VoicePack::read checks the tensor's
 * shape before a pack exists, and styleFor relies on that check: at least one row, each exactly
 * width_ floats, stored back to back. The pack owns the table and styleFor returns a pointer into
 * it, so the pointer must not outlive the pack.
 */
#include "engines/kokoro/voice_pack.h"

#include <algorithm>

#include "engines/tensor/safetensors.h"

namespace engines::kokoro {

platform::Result<VoicePack> VoicePack::read(const std::filesystem::path& file, int64_t width) {
  auto tensors = tensor::readSafetensorsFile(file);
  if (!tensors.ok()) return tensors.error();
  auto found = tensors.value().find("voice");
  // The end test comes first because the other tests dereference the iterator. Comparing the size
  // with dim(0) * width accepts [rows, 1, width] but refuses, say, [rows, 2, width], whose last
  // dimension also fits.
  if (found == tensors.value().end() || found->second.size() == 0 || found->second.dim(-1) != width ||
      found->second.size() != found->second.dim(0) * width)
    return platform::Error::withDescription("The Kokoro voice file " + file.string() + " holds no tensor \"voice\" of rows of " +
                                            std::to_string(width) + " values.");
  VoicePack pack;
  pack.styles_ = std::move(found->second);
  pack.width_ = width;
  return pack;
}

const float* VoicePack::styleFor(int64_t phonemes) const {
  // The clamp needs rows() >= 1, which read() ensures. With 510 rows, 0 phonemes give row 0, 12
  // give row 11 and 600 give row 509.
  const int64_t row = std::clamp<int64_t>(phonemes - 1, 0, rows() - 1);
  return styles_.data() + row * width_;
}

}  // namespace engines::kokoro

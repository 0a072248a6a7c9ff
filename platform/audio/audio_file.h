// Audio files on libsndfile: a writer for linear PCM float files whose
// container follows the path's extension, and a reader that returns the
// first channel resampled to a requested rate.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/error/error.h"

struct sf_private_tag;

namespace platform::audio {

// The file settings of a writer: linear PCM, 32-bit float, little-endian,
// non-interleaved processing buffers, at `sampleRate` with `channels` channels.
struct AudioFileSettings {
  double sampleRate = 16000;
  int channels = 1;
};

// Containers by extension (case-insensitive): .wav WAVE, .caf CAF,
// .aif/.aiff AIFF, .w64 Wave64. Any other extension is refused.
class AudioFileWriter {
 public:
  // Creates (or truncates) the file at `path`. Fails with a readable
  // description naming the path and the reason (missing folder, permission,
  // unsupported extension).
  static Result<std::unique_ptr<AudioFileWriter>> create(const std::filesystem::path& path,
                                                         const AudioFileSettings& settings);
  ~AudioFileWriter();  // closes the file: everything written is on disk
  AudioFileWriter(const AudioFileWriter&) = delete;
  AudioFileWriter& operator=(const AudioFileWriter&) = delete;

  // Appends `frames` frames of a mono file; all are written or it fails.
  Result<void> write(const float* samples, std::size_t frames);

  const std::filesystem::path& path() const { return path_; }
  std::size_t framesWritten() const { return framesWritten_; }

 private:
  AudioFileWriter(std::filesystem::path path, sf_private_tag* file);
  std::filesystem::path path_;
  sf_private_tag* file_;
  std::size_t framesWritten_ = 0;
};

// Writes mono 32-bit float samples at `sampleRate` into a new file at `path`
// in one write, and closes it before returning. More than 4294967295
// samples are refused.
Result<void> writeMonoFile(const std::vector<float>& samples, double sampleRate,
                           const std::filesystem::path& path);

// Reads the whole file, keeps the first channel as floats and resamples it
// to `sampleRate` when the file's rate differs (samples pass unchanged when
// it matches). Files of more than 4294967295 frames are refused.
Result<std::vector<float>> readFirstChannel(const std::filesystem::path& path, double sampleRate);

}  // namespace platform::audio

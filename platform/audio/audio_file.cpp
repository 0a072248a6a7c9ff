/*
 * Writes float audio files and reads them back through libsndfile, with soxr changing the rate on
 * the reading side. Writing runs from create(), which picks the container, opens the descriptor
 * and hands it to libsndfile, through write() to the destructor, which closes the handle;
 * writeMonoFile() takes that whole path in one call. readFirstChannel() loads the complete file
 * into memory, picks out one channel and resamples it only if the rates differ. Failures that the
 * code checks for come back as Error values inside a Result.
 */
#include "platform/audio/audio_file.h"

#include <fcntl.h>
#include <sndfile.h>
#include <soxr.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>

namespace platform::audio {

namespace {

// The largest 32-bit count: exactly 4294967295 frames pass the checks below, one more is refused.
constexpr std::uint64_t kMaxFrames = std::numeric_limits<std::uint32_t>::max();

std::string lowerExtension(const std::filesystem::path& path) {
  std::string extension = path.extension().string();
  // std::tolower is undefined for negative values other than EOF, so each byte goes in as unsigned
  // char.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension;
}

// The libsndfile container for a path, or 0 when the extension selects none.
int containerFor(const std::filesystem::path& path) {
  const std::string extension = lowerExtension(path);
  if (extension == ".wav") return SF_FORMAT_WAV | SF_ENDIAN_LITTLE;
  if (extension == ".caf") return SF_FORMAT_CAF | SF_ENDIAN_LITTLE;
  // No endian flag here, so libsndfile uses the container's own default byte order.
  if (extension == ".aif" || extension == ".aiff") return SF_FORMAT_AIFF;
  if (extension == ".w64") return SF_FORMAT_W64 | SF_ENDIAN_LITTLE;
  return 0;
}

Error systemError(const std::string& what, const std::filesystem::path& path, int code) {
  return Error{"NSPOSIXErrorDomain", code, what + " " + path.string() + ": " + std::strerror(code) + "."};
}

}  // namespace

AudioFileWriter::AudioFileWriter(std::filesystem::path path, sf_private_tag* file)
    : path_(std::move(path)), file_(file) {}

AudioFileWriter::~AudioFileWriter() { sf_close(file_); }

Result<std::unique_ptr<AudioFileWriter>> AudioFileWriter::create(const std::filesystem::path& path,
                                                                 const AudioFileSettings& settings) {
  const int container = containerFor(path);
  if (container == 0) {
    return Error{"com.apple.coreaudio.avfaudio", 1954115647,
                 "The audio file " + path.string() + " cannot be created: the extension \"" +
                     path.extension().string() + "\" selects no supported audio file type."};
  }
  if (settings.sampleRate <= 0 || settings.channels < 1) {
    return Error{"com.apple.coreaudio.avfaudio", -50, "The audio format for " + path.string() + " is not valid."};
  }
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    // Saved at once, because the path and directory calls below may overwrite errno.
    int code = errno;
    // Made absolute so that a bare "x.wav" yields the working directory instead of an empty
    // parent.
    std::filesystem::path folder = std::filesystem::absolute(path).parent_path();
    std::error_code ignored;
    // Reports the missing folder rather than the file when that is the cause. The error_code
    // overload keeps the check itself from throwing.
    if (code == ENOENT && !std::filesystem::is_directory(folder, ignored)) {
      return systemError("The audio file cannot be created because this folder does not exist:", folder, code);
    }
    return systemError("The audio file cannot be created at", path, code);
  }
  SF_INFO info{};
  // SF_INFO holds a whole number of hertz, so a fraction is dropped: 22050.5 becomes 22050.
  info.samplerate = static_cast<int>(settings.sampleRate);
  info.channels = settings.channels;
  info.format = container | SF_FORMAT_FLOAT;
  SNDFILE* file = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
  if (file == nullptr) {
    ::close(fd);
    // There is no handle after a failed open, so sf_strerror(nullptr) is asked for the reason.
    return Error{"com.apple.coreaudio.avfaudio", 1718449215,
                 "The audio file " + path.string() + " cannot be written: " + sf_strerror(nullptr) + "."};
  }
  return std::unique_ptr<AudioFileWriter>(new AudioFileWriter(path, file));
}

Result<void> AudioFileWriter::write(const float* samples, std::size_t frames) {
  sf_count_t written = sf_writef_float(file_, samples, static_cast<sf_count_t>(frames));
  // A short count is a failure. framesWritten_ then keeps its old value, even if some of these
  // frames reached the file.
  if (written != static_cast<sf_count_t>(frames)) {
    return Error{"com.apple.coreaudio.avfaudio", -38,
                 "Writing to the audio file " + path_.string() + " failed: " + sf_strerror(file_) + "."};
  }
  framesWritten_ += frames;
  return {};
}

Result<void> writeMonoFile(const std::vector<float>& samples, double sampleRate, const std::filesystem::path& path) {
  if (samples.size() > kMaxFrames) {
    return Error{"com.apple.coreaudio.avfaudio", -50,
                 "The audio has " + std::to_string(samples.size()) +
                     " samples, more than one audio file buffer can hold (4294967295)."};
  }
  auto writer = AudioFileWriter::create(path, AudioFileSettings{sampleRate, 1});
  if (!writer) return writer.error();
  auto written = writer.value()->write(samples.data(), samples.size());
  writer.value().reset();  // closes the file before the answer goes out
  return written;
}

Result<std::vector<float>> readFirstChannel(const std::filesystem::path& path, double sampleRate) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return systemError("The audio file cannot be opened:", path, errno);
  SF_INFO info{};
  SNDFILE* file = sf_open_fd(fd, SFM_READ, &info, SF_TRUE);
  if (file == nullptr) {
    return Error{"com.apple.coreaudio.avfaudio", 1954115647,
                 "The file " + path.string() + " could not be read as audio: " + sf_strerror(nullptr) + "."};
  }
  // Closes the handle on each return below, errors included.
  std::unique_ptr<SNDFILE, int (*)(SNDFILE*)> closer(file, sf_close);
  // Tested before the header's frame count decides how much memory is allocated.
  if (info.frames < 0 || static_cast<std::uint64_t>(info.frames) > kMaxFrames) {
    return Error{"com.apple.coreaudio.avfaudio", -50,
                 "The audio file " + path.string() + " has more frames than one buffer can hold (4294967295)."};
  }
  const auto frames = static_cast<std::size_t>(info.frames);
  const auto channels = static_cast<std::size_t>(info.channels);
  std::vector<float> interleaved(frames * channels);
  sf_count_t got = sf_readf_float(file, interleaved.data(), info.frames);
  if (got < 0 || sf_error(file) != SF_ERR_NO_ERROR) {
    return Error{"com.apple.coreaudio.avfaudio", -38,
                 "Reading the audio file " + path.string() + " failed: " + sf_strerror(file) + "."};
  }
  // Sized by the frames actually read, so a file shorter than its header claims gives a shorter
  // result instead of trailing zeros.
  std::vector<float> first(static_cast<std::size_t>(got));
  // The first sample of each frame is channel 0: stereo takes indexes 0, 2, 4 and so on.
  for (std::size_t i = 0; i < first.size(); ++i) first[i] = interleaved[i * channels];
  if (static_cast<double>(info.samplerate) == sampleRate || first.empty()) return first;

  const double ratio = sampleRate / info.samplerate;
  // Room for the expected length, rounded to nearest: 44100 frames from 44100 Hz to 16000 Hz give
  // 16000.
  std::vector<float> resampled(static_cast<std::size_t>(first.size() * ratio + 0.5));
  std::size_t done = 0;
  soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  soxr_error_t error = soxr_oneshot(info.samplerate, sampleRate, 1, first.data(), first.size(), nullptr,
                                    resampled.data(), resampled.size(), &done, nullptr, &quality, nullptr);
  if (error) {
    return Error{"com.apple.coreaudio.avfaudio", -50,
                 "Resampling the audio file " + path.string() + " failed: " + error + "."};
  }
  // soxr may produce fewer samples than there is room for; the unused tail is cut off.
  resampled.resize(done);
  return resampled;
}

}  // namespace platform::audio

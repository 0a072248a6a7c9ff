/*
 * Picks a handler by operation name and turns its outcome into an answer that carries the
 * request's id. Handlers that need optional fields check them before asking for the cache, so an
 * incomplete request loads no model. The first error ends the handler and is returned as it came.
 */
#include "resources/speech/kestrune-src/Sources/Kestrune/operations.h"

#include "platform/audio/audio_file.h"
#include "resources/speech/kestrune-src/Sources/Kestrune/clean_transcript.h"

namespace kestrune {

WorkerOperations::WorkerOperations(std::function<ModelCache&()> cache) : cache_(std::move(cache)) {}

platform::Result<WorkerResponse> WorkerOperations::handle(const WorkerRequest& request) {
  // Names must match exactly: "Warmup" or " cleanup" falls through to the unsupported error.
  if (request.operation == "warmup") return warmup(request);
  if (request.operation == "transcribe") return transcribe(request);
  if (request.operation == "cleanup") return cleanup(request);
  if (request.operation == "synthesize") return synthesize(request);
  return WorkerError::unsupported(request.operation);
}

platform::Result<WorkerResponse> WorkerOperations::warmup(const WorkerRequest& request) {
  auto recognizer = cache_().whisperModel(request.model);
  if (!recognizer) return recognizer.error();
  return WorkerResponse{request.id, true, std::nullopt, std::nullopt};
}

platform::Result<WorkerResponse> WorkerOperations::transcribe(const WorkerRequest& request) {
  if (!request.audio) return WorkerError::missing("audio");
  std::optional<std::string> language = request.language;
  // An absent language compares unequal to "auto" and stays absent. Only the exact word is
  // cleared, which leaves detection to the engine; "Auto" is passed on as sent.
  if (language == "auto") language.reset();
  auto text = cache_().transcribe(request.model, *request.audio, language);
  if (!text) return text.error();
  return WorkerResponse{request.id, true, std::move(text).value(), std::nullopt};
}

platform::Result<WorkerResponse> WorkerOperations::cleanup(const WorkerRequest& request) {
  if (!request.transcript) return WorkerError::missing("transcript");
  return WorkerResponse{request.id, true, cleanTranscript(*request.transcript), std::nullopt};
}

platform::Result<WorkerResponse> WorkerOperations::synthesize(const WorkerRequest& request) {
  if (!request.text) return WorkerError::missing("text");
  if (!request.output) return WorkerError::missing("output");
  // The default replaces only an absent voice; an empty string goes to the synthesiser as it is.
  const std::string voice = request.voice.value_or(kDefaultVoice);

  auto synthesizer = cache_().kokoroModel(request.model);
  if (!synthesizer) return synthesizer.error();
  auto samples = synthesizer.value()->generate(*request.text, voice, std::nullopt, std::nullopt, std::nullopt,
                                               std::nullopt);
  if (!samples) return samples.error();
  // The rate must be that of the synthesiser that made the samples, or the file would play at the
  // wrong speed and pitch.
  const double rate = static_cast<double>(synthesizer.value()->sampleRate());
  auto written = platform::audio::writeMonoFile(samples.value(), rate, fileURL(*request.output));
  if (!written) return written.error();
  return WorkerResponse{request.id, true, std::nullopt, std::nullopt};
}

}  // namespace kestrune

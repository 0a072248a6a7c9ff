/*
 * Converts text to IPA phonemes through espeak-ng, one caller at a time. The library is started on
 * the first call and the chosen voice is remembered, so later calls with the same voice go
 * straight to the conversion. Clauses are joined with spaces, then the tie character is rewritten.
 */
#include "engines/kokoro/espeak_phonemizer.h"

#include <espeak-ng/espeak_ng.h>
#include <espeak-ng/speak_lib.h>

#include <mutex>

namespace engines::kokoro {
namespace {

// Guards the two variables below and the library itself, whose voice is shared by the whole
// process.
std::mutex espeakLock;
bool initialised = false;
std::string currentVoice;

std::string statusText(espeak_ng_STATUS status) {
  char buffer[512] = {0};
  espeak_ng_GetStatusCodeMessage(status, buffer, sizeof(buffer));
  return buffer;
}

// The caller must hold the lock. The flag is set only after both steps succeed, so a failed start
// is tried again on the next call.
platform::Result<void> initialise() {
  if (initialised) return {};
  espeak_ng_InitializePath(nullptr);
  espeak_ng_ERROR_CONTEXT context = nullptr;
  espeak_ng_STATUS status = espeak_ng_Initialize(&context);
  espeak_ng_ClearErrorContext(&context);
  if (status != ENS_OK) return platform::Error::withDescription("espeak-ng could not start: " + statusText(status) + ".");
  status = espeak_ng_InitializeOutput(ENOUTPUT_MODE_SYNCHRONOUS, 0, nullptr);
  if (status != ENS_OK) return platform::Error::withDescription("espeak-ng could not start: " + statusText(status) + ".");
  initialised = true;
  return {};
}

}  // namespace

platform::Result<std::string> espeakIpa(const std::string& text, const std::string& espeakVoice) {
  std::lock_guard<std::mutex> hold(espeakLock);
  if (auto started = initialise(); !started.ok()) return started.error();
  if (currentVoice != espeakVoice) {
    const espeak_ng_STATUS status = espeak_ng_SetVoiceByName(espeakVoice.c_str());
    if (status != ENS_OK)
      return platform::Error::withDescription("espeak-ng has no voice \"" + espeakVoice + "\": " + statusText(status) + ".");
    // Remembered only after success, so a voice that failed is not taken for the current one.
    currentVoice = espeakVoice;
  }
  constexpr int kTie = 0x0361;
  const int mode = espeakPHONEMES_IPA | espeakPHONEMES_TIE | (kTie << 8);
  std::string ipa;
  const void* cursor = text.c_str();
  // Each call converts one clause and moves the cursor on; it becomes null at the end of the text.
  // The clause is copied at once because the library owns its buffer.
  while (cursor != nullptr) {
    const char* clause = espeak_TextToPhonemes(&cursor, espeakCHARS_UTF8, mode);
    if (clause == nullptr) break;
    if (!ipa.empty() && *clause != '\0') ipa += ' ';
    ipa += clause;
  }
  // The tie (U+0361, UTF-8 CD A1) as '^', the form the phoneme rules are written in.
  std::string tied;
  // Both bytes must match before they are replaced, and the extra step skips the second one. The
  // length check keeps the look-ahead inside the string.
  for (size_t i = 0; i < ipa.size(); ++i) {
    if (ipa[i] == '\xCD' && i + 1 < ipa.size() && ipa[i + 1] == '\xA1') {
      tied += '^';
      ++i;
    } else {
      tied += ipa[i];
    }
  }
  return tied;
}

}  // namespace engines::kokoro

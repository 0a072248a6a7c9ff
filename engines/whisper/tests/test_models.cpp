/*
 * Turns the JSON recipes of the fixtures folder into test inputs: model folders written by a
 * Python tool in a child process, and audio computed here from sums of sines. Both paths look up
 * an entry by name and record a test failure when it is missing. They then return false or no
 * samples, so the caller decides whether to go on.
 */
#include "engines/whisper/tests/test_models.h"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <cmath>

#include "tests/support/child_process.h"

namespace engines::whisper::testing {

std::filesystem::path fixture(const std::string& name) { return std::filesystem::path(WHISPER_FIXTURES) / name; }

bool generateModel(const std::string& name, const std::filesystem::path& folder, const std::vector<std::string>& extra) {
  simdjson::dom::parser parser;
  simdjson::dom::array recipe;
  if (parser.load(fixture("models.json").string())["models"][name].get(recipe) != simdjson::SUCCESS) {
    ADD_FAILURE() << "no model " << name << " in models.json";
    return false;
  }
  testsupport::ChildProcess::Options options;
  options.arguments = {WHISPER_MAKE_MODEL, "--out", folder.string()};
  for (auto argument : recipe) options.arguments.emplace_back(std::string_view(argument));
  options.arguments.insert(options.arguments.end(), extra.begin(), extra.end());
  auto tool = testsupport::ChildProcess::start("/usr/bin/python3", options);
  // The tool gets no input, so a read from its standard input meets end of file.
  tool->closeInput();
  const auto status = tool->waitForExit(std::chrono::seconds(120));
  if (status != 0) {
    ADD_FAILURE() << "make_model.py failed for " << name << ": " << tool->errorOutput();
    return false;
  }
  return true;
}

std::vector<float> synthesize(const std::string& name) {
  simdjson::dom::parser parser;
  simdjson::dom::object spec;
  if (parser.load(fixture("signals.json").string())["signals"][name].get(spec) != simdjson::SUCCESS) {
    ADD_FAILURE() << "no signal " << name;
    return {};
  }
  const double seconds = spec["seconds"].get_double();
  // Rounds instead of truncating, so a product just below a whole number does not lose a sample;
  // 0.5 seconds give 8000.
  const size_t count = static_cast<size_t>(std::llround(seconds * 16000));
  const double modulation = spec["modulation"].get_double(), depth = spec["depth"].get_double();
  std::vector<double> x(count, 0.0);
  for (auto tone : spec["tones"].get_array()) {
    const double frequency = tone.at(0).get_double(), amplitude = tone.at(1).get_double(), phase = tone.at(2).get_double();
    for (size_t n = 0; n < count; ++n) x[n] += amplitude * std::sin(2 * M_PI * frequency * (n / 16000.0) + phase);
  }
  // Scales the finished sum by a factor between 1 - depth and 1 + depth: a depth of 0.5 swings it
  // from 0.5 to 1.5.
  for (size_t n = 0; n < count; ++n) x[n] *= 1.0 + depth * std::sin(2 * M_PI * modulation * (n / 16000.0));
  for (auto span : spec["silent"].get_array()) {
    const size_t begin = static_cast<size_t>(std::llround(span.at(0).get_double() * 16000));
    const size_t end = static_cast<size_t>(std::llround(span.at(1).get_double() * 16000));
    // Silence comes after the tones so that it is exactly zero. The end is exclusive and clipped
    // to the signal: a span from 1.0 to 1.5 clears samples 16000 to 23999.
    for (size_t n = begin; n < end && n < count; ++n) x[n] = 0.0;
  }
  return std::vector<float>(x.begin(), x.end());
}

}  // namespace engines::whisper::testing

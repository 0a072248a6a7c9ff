// Test helpers: the generated Whisper models of fixtures/models.json (made
// by tools/whisper/make_model.py in a temporary folder) and the signals of
// fixtures/signals.json.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace engines::whisper::testing {

// fixtures/<name> in the source tree.
std::filesystem::path fixture(const std::string& name);

// Generates model `name` of models.json into `folder`, with extra arguments
// of make_model.py appended; fails the test (returns false) when the tool fails.
bool generateModel(const std::string& name, const std::filesystem::path& folder, const std::vector<std::string>& extra = {});

// The samples of a signal of signals.json.
std::vector<float> synthesize(const std::string& name);

}  // namespace engines::whisper::testing

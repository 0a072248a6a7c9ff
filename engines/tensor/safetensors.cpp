/*
 * Reads tensors from safetensors files in two stages: first the headers, which locate them, then
 * the bytes of one tensor at a time. parseHeader checks the layout against the file size, and
 * openFiles records each tensor's file, data start and entry under its name; openShards builds on
 * openFile and keeps what the index lists. read looks a name up in that map, reopens the file and
 * has readTensor produce float32 values. This second stage relies on the header checks for its
 * buffer sizes and does not repeat them.
 */
#include "engines/tensor/safetensors.h"

#include <algorithm>
#include <fstream>
#include <set>
#include <simdjson.h>

#include "engines/tensor/half.h"

namespace engines::tensor {
namespace {

constexpr uint64_t kMaxHeaderBytes = 100'000'000;

// what continues the sentence after the file name, so it starts with a verb and brings its own
// full stop.
platform::Error fileError(const std::filesystem::path& file, const std::string& what) {
  return platform::Error::withDescription("The safetensors file " + file.string() + " " + what);
}

// Bytes per element of the dtypes this reader converts; 0 for others.
uint64_t convertibleElementBytes(const std::string& dtype) {
  if (dtype == "F32") return 4;
  if (dtype == "F16" || dtype == "BF16") return 2;
  return 0;
}

// Bytes per element of every dtype a header may name; 0 when unknown.
uint64_t elementBytes(const std::string& dtype) {
  static const std::map<std::string, uint64_t> sizes = {
      {"BOOL", 1}, {"U8", 1}, {"I8", 1}, {"F8_E5M2", 1}, {"F8_E4M3", 1}, {"I16", 2}, {"U16", 2},
      {"F16", 2}, {"BF16", 2}, {"I32", 4}, {"U32", 4}, {"F32", 4}, {"F64", 8}, {"I64", 8}, {"U64", 8}};
  auto found = sizes.find(dtype);
  return found == sizes.end() ? 0 : found->second;
}

// The entries' begin and end count from dataStart, not from the start of the file; readTensor adds
// the two before seeking.
struct Header {
  std::vector<SafetensorsEntry> entries;
  uint64_t dataStart = 0;
};

// Expects in to be freshly opened in binary mode, since the length and the JSON are read from the
// current position without a seek.
platform::Result<Header> parseHeader(const std::filesystem::path& file, std::ifstream& in) {
  std::error_code sizeError;
  const uint64_t fileSize = std::filesystem::file_size(file, sizeError);
  if (sizeError) return fileError(file, "cannot be read: " + sizeError.message() + ".");
  if (fileSize < 8) return fileError(file, "is truncated: it is shorter than its 8-byte header length.");
  unsigned char lengthBytes[8];
  in.read(reinterpret_cast<char*>(lengthBytes), 8);
  uint64_t headerBytes = 0;
  // The length is little-endian, so the last byte goes in first: bytes 0x10, 0x01 and six zeros
  // give 0x0110, or 272.
  for (int i = 7; i >= 0; --i) headerBytes = headerBytes << 8 | lengthBytes[i];
  // This limit comes before the sum below, so that 8 + headerBytes cannot wrap around, and before
  // the buffer for the JSON is allocated.
  if (headerBytes > kMaxHeaderBytes) return fileError(file, "has an oversized header.");
  if (8 + headerBytes > fileSize) return fileError(file, "is truncated inside its header.");

  simdjson::padded_string json(headerBytes);
  in.read(json.data(), static_cast<std::streamsize>(headerBytes));
  if (!in) return fileError(file, "cannot be read.");
  simdjson::dom::parser parser;
  simdjson::dom::object object;
  if (parser.parse(json).get(object) != simdjson::SUCCESS) return fileError(file, "has a header that is not a JSON object.");

  Header header;
  header.dataStart = 8 + headerBytes;
  for (auto field : object) {
    std::string name(field.key);
    // This key holds free-form notes about the file, not a tensor, so it would fail the checks
    // below.
    if (name == "__metadata__") continue;
    SafetensorsEntry entry;
    entry.name = name;
    simdjson::dom::object description;
    std::string_view dtype;
    simdjson::dom::array shape, offsets;
    if (field.value.get(description) != simdjson::SUCCESS || description["dtype"].get(dtype) != simdjson::SUCCESS ||
        description["shape"].get(shape) != simdjson::SUCCESS ||
        description["data_offsets"].get(offsets) != simdjson::SUCCESS || offsets.size() != 2) {
      return fileError(file, "has a malformed header entry for tensor " + name + ".");
    }
    entry.dtype = std::string(dtype);
    for (auto d : shape) {
      int64_t value;
      if (d.get(value) != simdjson::SUCCESS || value < 0) return fileError(file, "has a bad shape for tensor " + name + ".");
      entry.shape.push_back(value);
    }
    // Refusing an end before its begin keeps the unsigned subtraction in the size check from
    // wrapping to a huge number.
    if (offsets.at(0).get(entry.begin) != simdjson::SUCCESS || offsets.at(1).get(entry.end) != simdjson::SUCCESS ||
        entry.end < entry.begin) {
      return fileError(file, "has bad data offsets for tensor " + name + ".");
    }
    const uint64_t bytes = elementBytes(entry.dtype);
    if (bytes == 0) return fileError(file, "has tensor " + name + " of unknown dtype " + entry.dtype + ".");
    // An F16 tensor of shape [2, 3] must span 6 * 2 = 12 bytes. readTensor depends on this: it
    // sizes its buffer by the shape but reads as many bytes as the range has.
    if (entry.end - entry.begin != static_cast<uint64_t>(elementCount(entry.shape)) * bytes) {
      return fileError(file, "has tensor " + name + " whose byte range does not match its shape.");
    }
    header.entries.push_back(std::move(entry));
  }

  // Ties on begin are broken by end so that an empty tensor precedes the one that shares its
  // offset: [4, 4) then [4, 8) passes the sweep below, while the opposite order would look like an
  // overlap.
  std::sort(header.entries.begin(), header.entries.end(),
            [](const SafetensorsEntry& a, const SafetensorsEntry& b) { return a.begin < b.begin || (a.begin == b.begin && a.end < b.end); });
  uint64_t covered = 0;
  for (const auto& entry : header.entries) {
    // Each range must start exactly where the previous one ended: after [0, 8), a range starting
    // at 12 leaves a gap and one starting at 4 overlaps.
    if (entry.begin != covered) return fileError(file, "has tensor data that overlaps or leaves gaps at tensor " + entry.name + ".");
    covered = entry.end;
  }
  const uint64_t available = fileSize - header.dataStart;
  if (covered > available) {
    return fileError(file, "is truncated: its header describes " + std::to_string(covered) + " bytes of tensor data but the file holds " +
                               std::to_string(available) + ".");
  }
  if (covered < available) return fileError(file, "has " + std::to_string(available - covered) + " bytes after its tensor data.");
  return header;
}

platform::Result<Tensor> readTensor(const std::filesystem::path& file, std::ifstream& in, uint64_t dataStart,
                                    const SafetensorsEntry& entry) {
  const uint64_t bytes = convertibleElementBytes(entry.dtype);
  // The header check accepts more dtypes than can be converted, so a file with an I64 tensor opens
  // normally and fails only when that tensor is read.
  if (bytes == 0) return fileError(file, "has tensor " + entry.name + " of dtype " + entry.dtype + ", which cannot be read as float.");
  Tensor tensor(entry.shape);
  in.seekg(static_cast<std::streamoff>(dataStart + entry.begin));
  if (bytes == 4) {
    in.read(reinterpret_cast<char*>(tensor.data()), static_cast<std::streamsize>(entry.end - entry.begin));
  } else {
    std::vector<uint16_t> raw(static_cast<size_t>(tensor.size()));
    in.read(reinterpret_cast<char*>(raw.data()), static_cast<std::streamsize>(entry.end - entry.begin));
    float* out = tensor.data();
    if (entry.dtype == "F16") {
      for (size_t i = 0; i < raw.size(); ++i) out[i] = halfToFloat(raw[i]);
    } else {
      for (size_t i = 0; i < raw.size(); ++i) out[i] = bfloat16ToFloat(raw[i]);
    }
  }
  // One test covers the seek and either read, because a stream stays failed once an operation
  // fails; values converted after a short read are dropped with the tensor.
  if (!in) return fileError(file, "cannot be read at tensor " + entry.name + ".");
  return tensor;
}

}  // namespace

platform::Result<std::vector<SafetensorsEntry>> readSafetensorsHeader(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return fileError(file, "cannot be opened.");
  auto header = parseHeader(file, in);
  if (!header) return header.error();
  return std::move(header.value().entries);
}

platform::Result<SafetensorsArchive> SafetensorsArchive::openFile(const std::filesystem::path& file) { return openFiles({file}); }

platform::Result<SafetensorsArchive> SafetensorsArchive::openFiles(const std::vector<std::filesystem::path>& files) {
  SafetensorsArchive archive;
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return fileError(file, "cannot be opened.");
    auto header = parseHeader(file, in);
    if (!header) return header.error();
    for (auto& entry : header.value().entries) {
      // A copy, because the entry is moved into the map by the next statement and the failure
      // message still needs the name. On a repeat, at points to the tensor already stored, so the
      // message names both files.
      const std::string name = entry.name;
      auto [at, added] = archive.tensors_.emplace(name, Located{file, header.value().dataStart, std::move(entry)});
      if (!added) return fileError(file, "repeats the tensor " + name + " of " + at->second.file.string() + ".");
    }
  }
  return archive;
}

platform::Result<SafetensorsArchive> SafetensorsArchive::openShards(const std::filesystem::path& indexFile) {
  auto indexError = [&](const std::string& what) {
    return platform::Error::withDescription("The shard index " + indexFile.string() + " " + what);
  };
  simdjson::padded_string json;
  if (simdjson::padded_string::load(indexFile.string()).get(json) != simdjson::SUCCESS) return indexError("cannot be read.");
  simdjson::dom::parser parser;
  simdjson::dom::object weightMap;
  // simdjson carries a parse error through the lookup, so this single test covers invalid JSON, a
  // missing key and a value that is not an object.
  if (parser.parse(json)["weight_map"].get(weightMap) != simdjson::SUCCESS) return indexError("has no \"weight_map\" object.");

  // Grouping the names by shard lets each shard's header be opened and checked once, however many
  // tensors the index places in it.
  std::map<std::string, std::set<std::string>> namesByShard;
  for (auto field : weightMap) {
    std::string_view shard;
    if (field.value.get(shard) != simdjson::SUCCESS) return indexError("maps " + std::string(field.key) + " to something other than a file name.");
    namesByShard[std::string(shard)].insert(std::string(field.key));
  }
  if (namesByShard.empty()) return indexError("lists no tensors.");

  SafetensorsArchive archive;
  for (const auto& [shard, names] : namesByShard) {
    const auto shardFile = indexFile.parent_path() / shard;
    auto shardArchive = openFile(shardFile);
    if (!shardArchive) return shardArchive.error();
    for (const auto& name : names) {
      auto found = shardArchive.value().tensors_.find(name);
      if (found == shardArchive.value().tensors_.end()) {
        return fileError(shardFile, "lacks tensor " + name + ", which " + indexFile.filename().string() + " places there.");
      }
      // Copies the location, not any tensor data; shardArchive itself is gone after this pass of
      // the loop.
      archive.tensors_.insert(*found);
    }
  }
  return archive;
}

// The pointer refers into tensors_, so it must not be used after the archive's map is gone.
const SafetensorsEntry* SafetensorsArchive::find(const std::string& name) const {
  auto found = tensors_.find(name);
  return found == tensors_.end() ? nullptr : &found->second.entry;
}

platform::Result<Tensor> SafetensorsArchive::read(const std::string& name) const {
  auto found = tensors_.find(name);
  if (found == tensors_.end()) return platform::Error::withDescription("No tensor " + name + " in the safetensors files.");
  const Located& located = found->second;
  // Each call opens its own stream, so the archive holds no open files between reads. The file
  // must stay in place and unchanged after opening, because the recorded offsets are used without
  // parsing the header again.
  std::ifstream in(located.file, std::ios::binary);
  if (!in) return fileError(located.file, "cannot be opened.");
  return readTensor(located.file, in, located.dataStart, located.entry);
}

platform::Result<NamedTensors> SafetensorsArchive::readAll() const {
  NamedTensors all;
  for (const auto& [name, located] : tensors_) {
    auto tensor = read(name);
    // The first failure ends the run and discards the tensors read so far, so a caller gets the
    // full set or an error.
    if (!tensor) return tensor.error();
    all.emplace(name, std::move(tensor.value()));
  }
  return all;
}

platform::Result<NamedTensors> readSafetensorsFile(const std::filesystem::path& file) {
  auto archive = SafetensorsArchive::openFile(file);
  if (!archive) return archive.error();
  return archive.value().readAll();
}

platform::Result<NamedTensors> readSafetensorsShards(const std::filesystem::path& indexFile) {
  auto archive = SafetensorsArchive::openShards(indexFile);
  if (!archive) return archive.error();
  return archive.value().readAll();
}

}  // namespace engines::tensor

// Reading weights from safetensors files: one file, or a shard set listed by
// an index file (e.g. "model.safetensors.index.json"). Every tensor is
// converted to float32; F32, F16 and BF16 tensors are supported. Nothing is
// unpickled, nothing is memory-mapped: each tensor's bytes are read straight
// into its own buffer, so the memory cost is the float32 size of the weights.
//
// Failures are values whose text names the file: an unreadable file, a
// damaged or oversized header, an unsupported dtype, a truncated file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engines/tensor/tensor.h"
#include "platform/error/error.h"

namespace engines::tensor {

// One tensor as the header of a safetensors file describes it.
struct SafetensorsEntry {
  std::string name;
  std::string dtype;             // "F32", "F16", "BF16", ... as written in the file
  std::vector<int64_t> shape;
  uint64_t begin = 0;            // byte range within the data buffer, end exclusive
  uint64_t end = 0;
};

// The tensors of a file or shard set, by name.
using NamedTensors = std::map<std::string, Tensor>;

// Lazy reading of one file, several files or a shard set: every header is
// read and checked when the archive is opened, each tensor's bytes only when
// asked for, so that a caller can convert each tensor before the next one
// is read and memory never holds the whole set twice.
class SafetensorsArchive {
 public:
  // One file.
  static platform::Result<SafetensorsArchive> openFile(const std::filesystem::path& file);
  // Several files that form one set; a tensor name in two of them fails.
  static platform::Result<SafetensorsArchive> openFiles(const std::vector<std::filesystem::path>& files);
  // The shards named by an index file's "weight_map" (tensor name -> file
  // name in the index's folder); every name of the map must be found in the
  // shard it points to, and only those names are in the archive.
  static platform::Result<SafetensorsArchive> openShards(const std::filesystem::path& indexFile);

  // The entry of a tensor; null when the archive lacks it.
  const SafetensorsEntry* find(const std::string& name) const;

  // Reads one tensor as float32; the failure names the file.
  platform::Result<Tensor> read(const std::string& name) const;

  // Every tensor, read in name order.
  platform::Result<NamedTensors> readAll() const;

 private:
  struct Located {
    std::filesystem::path file;
    uint64_t dataStart = 0;
    SafetensorsEntry entry;
  };
  std::map<std::string, Located> tensors_;
};

// Reads and checks the header of one file: the entries in file order of their
// data, the byte ranges contiguous and matching each shape and dtype, and the
// file exactly as long as the header says.
platform::Result<std::vector<SafetensorsEntry>> readSafetensorsHeader(const std::filesystem::path& file);

// Reads every tensor of one .safetensors file as float32 (openFile, readAll).
platform::Result<NamedTensors> readSafetensorsFile(const std::filesystem::path& file);

// Reads every tensor of a shard set as float32 (openShards, readAll).
platform::Result<NamedTensors> readSafetensorsShards(const std::filesystem::path& indexFile);

}  // namespace engines::tensor

/*
 * Builds small weight files in a temporary folder, reads them back and checks either the floats or
 * the text of the error. One writer produces nearly all of them and does not check that dtype,
 * shape and bytes agree, so it serves for valid and for faulty files alike. Faults it cannot
 * express are made afterwards by cutting the file short, or by writing the bytes directly. The
 * fixture gives each test its folder and removes it at the end; the process id in the name keeps
 * test processes running at the same time apart.
 */
#include "engines/tensor/safetensors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <unistd.h>

#include "engines/tensor/half.h"

namespace engines::tensor {
namespace {

namespace fs = std::filesystem;

struct RawTensor {
  std::string name, dtype;
  std::vector<int64_t> shape;
  std::string bytes;
};

// Writes a safetensors file from raw tensors, in the given order.
void writeSafetensors(const fs::path& file, const std::vector<RawTensor>& tensors) {
  // The metadata entry comes first, so each tensor can simply begin with a comma. It also gives
  // the reader an entry that is not a tensor and must not appear among the results.
  std::string header = "{\"__metadata__\":{\"format\":\"pt\"}";
  std::string data;
  for (const auto& t : tensors) {
    header += ",\"" + t.name + "\":{\"dtype\":\"" + t.dtype + "\",\"shape\":[";
    for (size_t i = 0; i < t.shape.size(); ++i) header += (i ? "," : "") + std::to_string(t.shape[i]);
    // Offsets count from the start of the data, not of the file. A 16-byte tensor followed by one
    // of 8 bytes gets [0,16] and [16,24].
    header += "],\"data_offsets\":[" + std::to_string(data.size()) + "," + std::to_string(data.size() + t.bytes.size()) + "]}";
    data += t.bytes;
  }
  header += "}";
  std::ofstream out(file, std::ios::binary);
  uint64_t length = header.size();
  // The header length goes first as eight bytes, lowest byte first, whatever the machine's own
  // order: a length of 300 is written as 2c 01 and six zero bytes.
  for (int i = 0; i < 8; ++i) out.put(static_cast<char>(length >> (8 * i)));
  out << header << data;
}

template <class T>
std::string bytesOf(const std::vector<T>& values) {
  // Copies the values in the machine's byte order, which matches the format's little-endian data
  // on a little-endian machine.
  return std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T));
}

class SafetensorsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("safetensors_test_" + std::to_string(getpid()));
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }
  fs::path folder_;
};

TEST_F(SafetensorsTest, ReadsF32F16AndBf16AsFloat) {
  const fs::path file = folder_ / "model.safetensors";
  // F16: 1.0, -2.0, 65504 (largest), 2^-24 (smallest subnormal). BF16: 1.0, -0.5.
  writeSafetensors(file, {{"a.f32", "F32", {2, 2}, bytesOf(std::vector<float>{1.5f, -2.0f, 3.25f, 0.0f})},
                          {"b.f16", "F16", {4}, bytesOf(std::vector<uint16_t>{0x3c00, 0xc000, 0x7bff, 0x0001})},
                          {"c.bf16", "BF16", {1, 2}, bytesOf(std::vector<uint16_t>{0x3f80, 0xbf00})}});
  auto tensors = readSafetensorsFile(file);
  ASSERT_TRUE(tensors.ok()) << tensors.error().description;
  const auto& t = tensors.value();
  EXPECT_EQ(t.at("a.f32").shape(), (std::vector<int64_t>{2, 2}));
  EXPECT_EQ(t.at("a.f32").values(), (std::vector<float>{1.5f, -2.0f, 3.25f, 0.0f}));
  EXPECT_EQ(t.at("b.f16").values(), (std::vector<float>{1.0f, -2.0f, 65504.0f, 5.9604644775390625e-8f}));
  EXPECT_EQ(t.at("c.bf16").values(), (std::vector<float>{1.0f, -0.5f}));
  EXPECT_EQ(t.count("__metadata__"), 0u);
}

TEST_F(SafetensorsTest, HalfConversionCoversSpecialValues) {
  EXPECT_TRUE(std::isinf(halfToFloat(0x7c00)));
  EXPECT_TRUE(std::isnan(halfToFloat(0x7e00)));
  // -0.0f compares equal to 0.0f, so this line alone would accept a lost sign; the signbit check
  // after it does not.
  EXPECT_EQ(halfToFloat(0x8000), -0.0f);
  EXPECT_TRUE(std::signbit(halfToFloat(0x8000)));
  EXPECT_EQ(halfToFloat(0x03ff), 6.097555160522461e-5f);  // largest subnormal
  EXPECT_EQ(halfToFloat(0x0400), 6.103515625e-5f);        // smallest normal
}

TEST_F(SafetensorsTest, ReadsShardsThroughTheirIndex) {
  writeSafetensors(folder_ / "model-00001-of-00002.safetensors", {{"x", "F32", {1}, bytesOf(std::vector<float>{7.0f})}});
  writeSafetensors(folder_ / "model-00002-of-00002.safetensors", {{"y", "F16", {2}, bytesOf(std::vector<uint16_t>{0x3c00, 0x4000})}});
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // index before it is read.
  std::ofstream(folder_ / "model.safetensors.index.json")
      << R"({"metadata":{"total_size":8},"weight_map":{"x":"model-00001-of-00002.safetensors","y":"model-00002-of-00002.safetensors"}})";
  auto tensors = readSafetensorsShards(folder_ / "model.safetensors.index.json");
  ASSERT_TRUE(tensors.ok()) << tensors.error().description;
  EXPECT_EQ(tensors.value().at("x").values(), std::vector<float>{7.0f});
  EXPECT_EQ(tensors.value().at("y").values(), (std::vector<float>{1.0f, 2.0f}));
}

TEST_F(SafetensorsTest, FailuresNameTheFileAndTheFault) {
  const fs::path file = folder_ / "broken.safetensors";
  struct Case {
    std::string label;
    std::function<void()> make;
    std::string expected;
  };
  // Each case writes the same path anew, so nothing of the previous one remains. In the case of
  // the shape mismatch, three floats need 12 bytes while the offsets span only 8.
  const std::vector<Case> cases = {
      {"truncated data",
       [&] {
         writeSafetensors(file, {{"w", "F32", {4}, bytesOf(std::vector<float>{1, 2, 3, 4})}});
         // Leaves 13 of the 16 data bytes that the intact header promises.
         fs::resize_file(file, fs::file_size(file) - 3);
       },
       "is truncated"},
      {"truncated header",
       [&] {
         writeSafetensors(file, {{"w", "F32", {1}, bytesOf(std::vector<float>{1})}});
         // Keeps the 8 length bytes and only 12 bytes of the header.
         fs::resize_file(file, 20);
       },
       "is truncated inside its header"},
      {"range not matching the shape", [&] { writeSafetensors(file, {{"w", "F32", {3}, bytesOf(std::vector<float>{1, 2})}}); },
       "does not match its shape"},
      {"integer dtype", [&] { writeSafetensors(file, {{"ids", "I64", {1}, bytesOf(std::vector<int64_t>{5})}}); },
       "cannot be read as float"},
      {"header not JSON",
       [&] {
         std::ofstream out(file, std::ios::binary);
         // The explicit count of 8 is needed because the literal contains zero bytes, at which a
         // plain C string would end. It declares a header of 4 bytes, exactly the text that
         // follows, so the file is complete and only the JSON is wrong.
         out.write("\x04\0\0\0\0\0\0\0", 8);
         out << "nope";
       },
       "is not a JSON object"},
  };
  for (const auto& c : cases) {
    c.make();
    auto tensors = readSafetensorsFile(file);
    ASSERT_FALSE(tensors.ok()) << c.label;
    EXPECT_NE(tensors.error().description.find(file.string()), std::string::npos) << c.label << ": " << tensors.error().description;
    EXPECT_NE(tensors.error().description.find(c.expected), std::string::npos) << c.label << ": " << tensors.error().description;
  }
  auto missing = readSafetensorsFile(folder_ / "absent.safetensors");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().description.find("absent.safetensors cannot be opened"), std::string::npos);
}

TEST_F(SafetensorsTest, ArchiveReadsOnRequestAndRefusesATensorInTwoFiles) {
  writeSafetensors(folder_ / "a.safetensors", {{"x", "F32", {2}, bytesOf(std::vector<float>{1.0f, 2.0f})}});
  writeSafetensors(folder_ / "b.safetensors", {{"y", "BF16", {1}, bytesOf(std::vector<uint16_t>{0x4040})}});
  auto archive = SafetensorsArchive::openFiles({folder_ / "a.safetensors", folder_ / "b.safetensors"});
  ASSERT_TRUE(archive.ok()) << archive.error().description;
  ASSERT_NE(archive.value().find("y"), nullptr);
  // The entry shows the dtype as stored in the file; the conversion to float happens in read(),
  // where 0x4040 becomes 3.0.
  EXPECT_EQ(archive.value().find("y")->dtype, "BF16");
  EXPECT_EQ(archive.value().find("z"), nullptr);
  auto y = archive.value().read("y");
  ASSERT_TRUE(y.ok());
  EXPECT_EQ(y.value().values(), std::vector<float>{3.0f});

  // The same name with another shape and value: opening the two files together must already fail,
  // before any tensor is read, and the message must name the file that had x first.
  writeSafetensors(folder_ / "c.safetensors", {{"x", "F32", {1}, bytesOf(std::vector<float>{5.0f})}});
  auto twice = SafetensorsArchive::openFiles({folder_ / "a.safetensors", folder_ / "c.safetensors"});
  ASSERT_FALSE(twice.ok());
  EXPECT_NE(twice.error().description.find("repeats the tensor x of " + (folder_ / "a.safetensors").string()), std::string::npos)
      << twice.error().description;
}

TEST_F(SafetensorsTest, ShardIndexPointingAtTheWrongShardFails) {
  writeSafetensors(folder_ / "one.safetensors", {{"x", "F32", {1}, bytesOf(std::vector<float>{7.0f})}});
  // The index sends both x and z to a shard that exists but holds only x, so the failure comes
  // from the missing tensor and not from a missing file.
  std::ofstream(folder_ / "index.json") << R"({"weight_map":{"x":"one.safetensors","z":"one.safetensors"}})";
  auto tensors = readSafetensorsShards(folder_ / "index.json");
  ASSERT_FALSE(tensors.ok());
  EXPECT_NE(tensors.error().description.find("lacks tensor z"), std::string::npos) << tensors.error().description;
}

}  // namespace
}  // namespace engines::tensor

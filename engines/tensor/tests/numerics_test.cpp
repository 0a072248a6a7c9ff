// The numerical routines against plain loops that restate their definitions.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <random>

#include "engines/tensor/activations.h"
#include "engines/tensor/attention.h"
#include "engines/tensor/conv1d.h"
#include "engines/tensor/gemm.h"
#include "engines/tensor/half.h"
#include "engines/tensor/linear_weight.h"
#include "engines/tensor/norms.h"
#include "engines/tensor/shared_attention.h"

namespace engines::tensor {
namespace {

// The fixed seed makes a failure repeatable: the same shape and seed give the same values, drawn
// between -1 and 1.
Tensor randomTensor(std::vector<int64_t> shape, unsigned seed) {
  Tensor t(std::move(shape));
  std::mt19937 generator(seed);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  for (int64_t i = 0; i < t.size(); ++i) t[i] = uniform(generator);
  return t;
}

// The weight is stored as [outputs, inputs], so output o is the bias plus the dot product of the
// input row with weight row o.
TEST(Numerics, LinearMatchesLoopsForOneAndManyRows) {
  const Tensor weight = randomTensor({5, 7}, 1);
  const Tensor bias = randomTensor({5}, 2);
  for (int64_t rows : {1, 3}) {
    const Tensor input = randomTensor({rows, 7}, 3);
    const Tensor out = linear(input, weight, &bias);
    for (int64_t r = 0; r < rows; ++r)
      for (int64_t o = 0; o < 5; ++o) {
        float expected = bias[o];
        for (int64_t i = 0; i < 7; ++i) expected += input[r * 7 + i] * weight[o * 7 + i];
        EXPECT_NEAR(out[r * 5 + o], expected, 1e-5f);
      }
  }
}

TEST(Numerics, LinearWeightKeepsExact16BitFormsAndComputesTheSame) {
  // Values that are exactly half: normal, subnormal, zero, negative.
  Tensor halfValued = randomTensor({40, 33}, 10);
  // Rounding to a multiple of 1/1024 of size at most 0.5 leaves an integer of at most 512 over a
  // power of two, which fits half's 11 significant bits. For example 0.3 becomes 153.6, then 154,
  // then 0.150390625.
  for (int64_t i = 0; i < halfValued.size(); ++i) halfValued[i] = std::round(halfValued[i] * 512.0f) / 1024.0f;
  // The grid of 1/1024 steps holds no half subnormals, which all lie below 2^-14, so the smallest
  // and the largest of them are planted by hand.
  halfValued[0] = halfToFloat(0x0001);
  halfValued[1] = -halfToFloat(0x03ff);
  halfValued[2] = 0.0f;
  const Tensor bias = randomTensor({40}, 11);
  // bfloat16 values, one far below the half range.
  Tensor bfloatValued = halfValued;
  // The patterns climb from 2^-7 to about 0.37, doubling every 128 steps. Half could hold all of
  // these exactly too, so it is the tiny element planted next that rules half out and leaves
  // bfloat16 as the only exact 16-bit form.
  for (int64_t i = 0; i < bfloatValued.size(); ++i) bfloatValued[i] = bfloat16ToFloat(static_cast<uint16_t>(0x3c00 + i % 700));
  bfloatValued[5] = bfloat16ToFloat(0x0d80);  // about 7.9e-31
  using Form = LinearWeight::Form;
  const LinearWeight half(halfValued, true), bfloat(bfloatValued, true);
  EXPECT_EQ(half.form(), Form::Half);
  EXPECT_EQ(bfloat.form(), Form::BFloat16);
  EXPECT_EQ(LinearWeight(halfValued, false).form(), Form::Single);
  EXPECT_EQ(LinearWeight(randomTensor({4, 4}, 12), true).form(), Form::Single);  // random floats fit neither

  for (const Tensor* values : {&halfValued, &bfloatValued}) {
    const LinearWeight compact(*values, true), single(*values, false);
    std::vector<float> row(33);
    compact.copyRow(0, row.data());
    // Compared without tolerance: a 16-bit form is only acceptable if it gives back the very same
    // floats, and row 0 contains the planted values.
    EXPECT_EQ(std::vector<float>(values->data(), values->data() + 33), row);
    for (int64_t rows : {1, 3, 20}) {  // 20 rows take the float32 GEMM path
      const Tensor input = randomTensor({rows, 33}, 13);
      const Tensor expected = single.apply(input, &bias);
      const Tensor actual = compact.apply(input, &bias);
      // The tolerance is relative plus a small absolute part, since terms of both signs can cancel
      // to a sum near zero, where a relative bound alone would be too tight.
      for (int64_t i = 0; i < expected.size(); ++i) ASSERT_NEAR(actual[i], expected[i], 1e-4f * std::abs(expected[i]) + 1e-5f) << rows;
    }
  }
  // Output rows shared out over threads, each writing only its own rows.
  const LinearWeight single(halfValued, false);
  for (const LinearWeight* weight : {&half, &single}) {
    const Tensor input = randomTensor({1, 33}, 14);
    const Tensor expected = weight->apply(input, &bias);
    // Filled with -1 rather than 0, so that a row no thread writes, or one that is added to
    // instead of set, shows up as a mismatch.
    std::vector<float> actual(40, -1.0f);
#pragma omp parallel num_threads(3)
    {
      const int64_t thread = omp_get_thread_num();
      // Three threads get the rows 0 to 13, 13 to 26 and 26 to 40 (ends excluded), without gap or
      // overlap. The divisor 3 has to stay equal to num_threads above, or rows are left out.
      weight->applyOneRow(input.data(), 40 * thread / 3, 40 * (thread + 1) / 3, &bias, actual.data());
    }
    for (int64_t o = 0; o < 40; ++o) ASSERT_NEAR(actual[o], expected[o], 1e-5f * std::abs(expected[o]) + 1e-6f) << o;
  }
}

TEST(Numerics, Conv1dWithStrideAndPadding) {
  const Tensor input = randomTensor({3, 10}, 4);
  const Tensor weight = randomTensor({4, 3, 3}, 5);
  const Tensor bias = randomTensor({4}, 6);
  const Tensor out = conv1d(input, weight, &bias, 2, 1);
  // Ten samples with one of padding on each side, kernel 3 and stride 2 give (10 + 2 - 3) / 2 + 1
  // = 5 positions.
  ASSERT_EQ(out.shape(), (std::vector<int64_t>{4, 5}));
  for (int64_t o = 0; o < 4; ++o)
    for (int64_t t = 0; t < 5; ++t) {
      float expected = bias[o];
      for (int64_t c = 0; c < 3; ++c)
        for (int64_t j = 0; j < 3; ++j) {
          // Input positions outside 0 to 9 are skipped, which amounts to zero padding. At t = 0
          // the kernel covers -1, 0 and 1; at t = 4 it covers 7, 8 and 9, so the right padding is
          // not reached.
          const int64_t at = t * 2 + j - 1;
          if (at >= 0 && at < 10) expected += weight[(o * 3 + c) * 3 + j] * input[c * 10 + at];
        }
      EXPECT_NEAR(out[o * 5 + t], expected, 1e-5f);
    }
}

TEST(Numerics, LayerNormGeluAndSoftmax) {
  Tensor x({2, 4}, {1, 2, 3, 4, -1, 0, 0, 1});
  const float gamma[] = {1, 2, 1, 1}, beta[] = {0, 0, 1, 0};
  layerNorm(x.data(), 2, 4, gamma, beta);
  // The first row 1, 2, 3, 4 has mean 2.5 and variance 5 / 4 = 1.25 (divided by the count, not the
  // count less one), with the epsilon added inside the root. The checks then cover the plain, the
  // scaled (gamma 2) and the shifted (beta 1) column.
  const float s = 1.0f / std::sqrt(1.25f + 1e-5f);
  EXPECT_NEAR(x[0], -1.5f * s, 1e-5f);
  EXPECT_NEAR(x[1], -0.5f * s * 2, 1e-5f);
  EXPECT_NEAR(x[2], 0.5f * s + 1, 1e-5f);

  // The expected values are x times the normal distribution function of x, the exact GELU. The
  // tanh approximation gives about -0.1588 at -1, which the tolerance of 1e-6 rejects.
  float g[] = {-1.0f, 0.0f, 2.0f};
  gelu(g, 3);
  EXPECT_NEAR(g[0], -0.15865525f, 1e-6f);
  EXPECT_EQ(g[1], 0.0f);
  EXPECT_NEAR(g[2], 1.95449974f, 1e-6f);

  // exp(1000) overflows a float, so the first row only yields 0.5 if the row's maximum is taken
  // off before exponentiating. The second row has the weights 1 and 3, hence 0.75.
  float p[] = {1000.0f, 1000.0f, 0.0f, std::log(3.0f)};
  softmaxRows(p, 2, 2);
  EXPECT_FLOAT_EQ(p[0], 0.5f);
  EXPECT_NEAR(p[3], 0.75f, 1e-6f);
}

// Naive attention for one head over explicit loops.
std::vector<float> referenceAttention(const AttentionShape& s, const Tensor& q, const Tensor& k, const Tensor& v) {
  // The heads lie side by side in a row: head h owns the columns from h * headDim up to (h + 1) *
  // headDim.
  const int64_t width = s.heads * s.headDim;
  std::vector<float> out(s.queries * width, 0.0f);
  for (int h = 0; h < s.heads; ++h)
    for (int64_t i = 0; i < s.queries; ++i) {
      // A negative first position means no causal mask. Otherwise query i sees the keys up to its
      // own position: with a first position of 5, query 0 sees keys 0 to 5, and the minimum caps
      // later queries at the keys there are.
      const int64_t visible = s.firstQueryPosition >= 0 ? std::min(s.keys, s.firstQueryPosition + i + 1) : s.keys;
      std::vector<double> w(visible);
      double top = -1e30, sum = 0;
      for (int64_t j = 0; j < visible; ++j) {
        double dot = 0;
        for (int d = 0; d < s.headDim; ++d) dot += q[i * width + h * s.headDim + d] * k[j * width + h * s.headDim + d];
        w[j] = dot / std::sqrt(static_cast<double>(s.headDim));
        top = std::max(top, w[j]);
      }
      // With the largest score subtracted the greatest weight is exp(0) = 1, so nothing overflows
      // and the sum is at least 1. The assignment inside also replaces the score by its weight for
      // the loop below.
      for (auto& x : w) sum += (x = std::exp(x - top));
      for (int64_t j = 0; j < visible; ++j)
        for (int d = 0; d < s.headDim; ++d) out[i * width + h * s.headDim + d] += w[j] / sum * v[j * width + h * s.headDim + d];
    }
  return out;
}

TEST(Numerics, AttentionFewAndManyQueriesCausalOrNot) {
  for (int64_t queries : {3, 40}) {
    for (int64_t first : {-1, 0, 5}) {
      AttentionShape s{queries, 45, 2, 8, first};
      const Tensor q = randomTensor({queries, 16}, 7), k = randomTensor({45, 16}, 8), v = randomTensor({45, 16}, 9);
      std::vector<float> out(queries * 16);
      attention(s, q.data(), 16, k.data(), 16, v.data(), 16, out.data(), 16);
      const auto expected = referenceAttention(s, q, k, v);
      for (size_t i = 0; i < out.size(); ++i) ASSERT_NEAR(out[i], expected[i], 1e-5f) << queries << " " << first << " " << i;
    }
  }
}

TEST(Numerics, SharedAttentionOfOneQueryMatchesLoops) {
  // Fewer keys than threads leaves some threads no keys; 3 heads over 4
  // threads cuts column blocks at head boundaries. Keys and values are read
  // with all heads in one row and with each head's rows apart.
  for (int64_t keys : {1, 3, 45}) {
    // With first = keys - 1 the single query sees all keys, so the masked and the unmasked case
    // must give the same result. The -1 is spelled int64_t so that both list elements have one
    // type.
    for (int64_t first : {int64_t{-1}, keys - 1}) {
      AttentionShape s{1, keys, 3, 8, first};
      const Tensor q = randomTensor({1, 24}, 15), k = randomTensor({keys, 24}, 16), v = randomTensor({keys, 24}, 17);
      Tensor kApart({3, keys, 8}), vApart({3, keys, 8});
      for (int64_t j = 0; j < keys; ++j)
        for (int64_t c = 0; c < 24; ++c) {
          // c / 8 is the head and c % 8 the column within it. With 3 keys, j = 1 and c = 10 go to
          // head 1, column 2: 24 + 8 + 2 = 34.
          kApart[(c / 8) * keys * 8 + j * 8 + c % 8] = k[j * 24 + c];
          vApart[(c / 8) * keys * 8 + j * 8 + c % 8] = v[j * 24 + c];
        }
      const auto expected = referenceAttention(s, q, k, v);
      for (bool apart : {false, true}) {
        // After the pointer come the step from one key's row to the next and the step from one
        // head to the next: 8 and keys * 8 when the heads are apart, 24 and 8 when they share a
        // row.
        const HeadRows kRows = apart ? HeadRows{kApart.data(), 8, keys * 8} : HeadRows{k.data(), 24, 8};
        const HeadRows vRows = apart ? HeadRows{vApart.data(), 8, keys * 8} : HeadRows{v.data(), 24, 8};
        std::vector<float> out(24, 0.0f), scratch(sharedAttentionScratchSize(s, 4));
#pragma omp parallel num_threads(4)
        // Every thread of the team makes this same call with the same output and scratch, and the
        // scratch was sized for 4 threads, so that number must match num_threads.
        attendOneQueryShared(s, q.data(), kRows, vRows, out.data(), scratch.data());
        for (size_t i = 0; i < out.size(); ++i) ASSERT_NEAR(out[i], expected[i], 1e-5f) << keys << " " << first << " " << apart << " " << i;
      }
    }
  }
}

}  // namespace
}  // namespace engines::tensor

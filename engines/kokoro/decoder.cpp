/*
 * Turns aligned text features, pitch and energy into audio samples. Decoding brings both curves
 * down to the text's frame rate, joins them to the text channels before each style block, and
 * hands the result to the generator. The generator upsamples in stages, adding a filtered spectrum
 * of a pitch-driven source at each one, and finally inverts a predicted magnitude and phase. The
 * strides and paddings set while loading make the lengths of the two paths agree, so they have to
 * be changed together.
 */
#include "engines/kokoro/decoder.h"

#include <cmath>
#include <cstring>

#include "engines/tensor/activations.h"
#include "engines/tensor/conv1d.h"
#include "engines/tensor/conv_transpose1d.h"

namespace engines::kokoro {
namespace {

// A single-channel curve [length] as [1, length], convolved.
Tensor convolveCurve(const Tensor& curve, const Tensor& weight, const Tensor& bias, int stride, int padding) {
  // Works on a copy, because the curve is const and needs a channel axis for the convolution.
  Tensor x = curve;
  x.reshape({1, curve.size()});
  return tensor::conv1d(x, weight, &bias, stride, padding);
}

// Reflection padding of one frame on the left: [c, t] -> [c, t + 1].
Tensor reflectPadLeft(const Tensor& x) {
  // The new first frame is a copy of frame 1, not of frame 0: 4, 5, 6 becomes 5, 4, 5, 6. The
  // input needs at least two frames.
  const int64_t channels = x.dim(0), frames = x.dim(1);
  Tensor out({channels, frames + 1});
  for (int64_t c = 0; c < channels; ++c) {
    out[c * (frames + 1)] = x[c * frames + 1];
    std::memcpy(out.data() + c * (frames + 1) + 1, x.data() + c * frames, sizeof(float) * frames);
  }
  return out;
}

}  // namespace

Decoder Decoder::load(KokoroWeights& weights, const KokoroConfig& config) {
  const IstftNetConfig& net = config.istftnet;
  const int64_t hidden = config.hiddenDim, style = config.styleDim;
  Decoder d;
  d.f0ConvWeight_ = weights.takeNormed("decoder.F0_conv", {1, 1, 3});
  d.f0ConvBias_ = weights.take("decoder.F0_conv.bias", {1});
  d.nConvWeight_ = weights.takeNormed("decoder.N_conv", {1, 1, 3});
  d.nConvBias_ = weights.take("decoder.N_conv.bias", {1});

  // The decoder's own widths are not in config.json; the weights carry them.
  const int64_t residual = weights.outChannels("decoder.asr_res.0");
  const int64_t wide = weights.outChannels("decoder.encode.conv1");
  const int64_t last = net.upsampleInitialChannel;
  d.residualWeight_ = weights.takeNormed("decoder.asr_res.0", {residual, hidden, 1});
  // The kernel is one wide, so dropping that axis leaves the plain matrix that pointwiseConv is
  // given in decode.
  d.residualWeight_.reshape({residual, hidden});
  d.residualBias_ = weights.take("decoder.asr_res.0.bias", {residual});
  // The two extra input channels are the pitch and energy curves.
  d.encode_ = StyleResidualBlock::load(weights, "decoder.encode", style, hidden + 2, wide, false);
  // Each block's input is joined with curves at the text's frame rate, while the generator works
  // at the rate of f0, twice that. The doubling can therefore come only from the last block, which
  // also changes the width to the generator's.
  for (int i = 0; i < 4; ++i)
    d.decode_.push_back(StyleResidualBlock::load(weights, "decoder.decode." + std::to_string(i), style, wide + 2 + residual,
                                                 i == 3 ? last : wide, i == 3));

  // Samples the generator makes per input frame. Rates of 10 and 6 with a hop of 5 give 300.
  int upsampling = 1;
  for (int rate : net.upsampleRates) upsampling *= rate;
  d.sourceScale_ = upsampling * net.hop;
  d.source_ = HarmonicSource::load(weights, d.sourceScale_);
  d.stft_ = tensor::ShortTimeFourier(net.nFft, net.hop);
  // Magnitude and phase have nFft / 2 + 1 bins each: a transform of 20 gives 11 + 11 = 22
  // channels.
  const int64_t spectrum = net.nFft + 2;
  const std::string g = "decoder.generator.";
  int64_t channels = last;
  for (size_t i = 0; i < net.upsampleRates.size(); ++i) {
    const std::string index = std::to_string(i);
    const int rate = net.upsampleRates[i], kernel = net.upsampleKernelSizes[i];
    // Each stage halves the channels, for example 512 to 256 to 128, and the next stage starts
    // from that width.
    const int64_t out = channels / 2;
    Upsample up;
    up.weight = weights.takeNormed(g + "ups." + index, {channels, out, kernel});
    up.bias = weights.take(g + "ups." + index + ".bias", {out});
    up.stride = rate;
    // This padding makes the output exactly rate times as long when kernel minus rate is even.
    // With rate 10 and kernel 20 the padding is 5, and n frames give (n - 1) * 10 - 10 + 20 = 10n.
    up.padding = (kernel - rate) / 2;
    const bool lastStage = i + 1 == net.upsampleRates.size();
    int stride = 1;
    // The source spectrum has the final frame rate, so an earlier stage must thin it by the
    // product of the rates still to come. With rates 10 and 6, stage 0 uses stride 6, kernel 12
    // and padding 3, and the last stage uses 1, 1 and 0.
    for (size_t j = i + 1; j < net.upsampleRates.size(); ++j) stride *= net.upsampleRates[j];
    up.noiseWeight = weights.take(g + "noise_convs." + index + ".weight", {out, spectrum, lastStage ? 1 : 2 * stride});
    up.noiseBias = weights.take(g + "noise_convs." + index + ".bias", {out});
    up.noiseStride = lastStage ? 1 : stride;
    up.noisePadding = lastStage ? 0 : (stride + 1) / 2;
    up.noiseBlock = SnakeResidualBlock::load(weights, g + "noise_res." + index, style, out, lastStage ? 11 : 7, {1, 3, 5});
    for (size_t j = 0; j < net.resblockKernelSizes.size(); ++j) {
      // Blocks are numbered straight through all stages: with three kernels per stage, block 2 of
      // stage 1 is number 5.
      const std::string block = std::to_string(i * net.resblockKernelSizes.size() + j);
      up.blocks.push_back(SnakeResidualBlock::load(weights, g + "resblocks." + block, style, out, net.resblockKernelSizes[j],
                                                   net.resblockDilationSizes[j]));
    }
    d.ups_.push_back(std::move(up));
    channels = out;
  }
  d.post_ = loadTapConv(weights, g + "conv_post", channels, spectrum, 7);
  return d;
}

Tensor Decoder::decode(const Tensor& asr, const Tensor& f0, const Tensor& n, const float* style, const GaussianFill& noise) const {
  // Kernel 3, stride 2 and padding 1 halve the length exactly, so 2F values become F and line up
  // with the text frames.
  const Tensor f0Down = convolveCurve(f0, f0ConvWeight_, f0ConvBias_, 2, 1);
  const Tensor nDown = convolveCurve(n, nConvWeight_, nConvBias_, 2, 1);
  Tensor x = encode_.apply(concatChannels({&asr, &f0Down, &nDown}), style);
  const Tensor residual = pointwiseConv(residualWeight_, &residualBias_, asr);
  // Each block sees the text and the halved curves afresh beside the previous output.
  for (const StyleResidualBlock& block : decode_) x = block.apply(concatChannels({&x, &residual, &f0Down, &nDown}), style);
  return generate(std::move(x), style, f0, noise);
}

Tensor Decoder::generate(Tensor x, const float* style, const Tensor& f0, const GaussianFill& noise) const {
  // Computed once from the full-rate pitch curve and shared by all stages.
  const Tensor spectrum = stft_.magnitudeAndPhase(source_.excitation(f0, noise));
  for (size_t i = 0; i < ups_.size(); ++i) {
    const Upsample& up = ups_[i];
    leakyRelu(x, 0.1f);
    x = tensor::convTranspose1d(x, up.weight, &up.bias, up.stride, up.padding);
    // The last stage does not thin the spectrum, which has one frame more than the upsampled
    // signal. Without this extra frame the two could not be added.
    if (i + 1 == ups_.size()) x = reflectPadLeft(x);
    const Tensor fromSource = up.noiseBlock.apply(tensor::conv1d(spectrum, up.noiseWeight, &up.noiseBias, up.noiseStride, up.noisePadding), style);
    addInto(x, fromSource);
    // The blocks run side by side on the same x, and their average replaces it. Assigning x any
    // earlier would turn them into a chain.
    Tensor sum = up.blocks.front().apply(x, style);
    for (size_t j = 1; j < up.blocks.size(); ++j) addInto(sum, up.blocks[j].apply(x, style));
    const float inverse = 1.0f / static_cast<float>(up.blocks.size());
    for (int64_t k = 0; k < sum.size(); ++k) sum[k] *= inverse;
    x = std::move(sum);
  }
  leakyRelu(x, 0.01f);
  const Tensor post = tensor::conv1dTaps(x, post_);
  const int64_t bins = stft_.bins(), frames = post.dim(1);
  Tensor magnitude({bins, frames}), phase({bins, frames});
  // The first half of the channels is the magnitude and the second half the phase, so with 11 bins
  // row 11 starts the phase. The exponential keeps magnitudes positive, and the sine limits the
  // phase to between -1 and 1.
  for (int64_t k = 0; k < bins * frames; ++k) {
    magnitude[k] = std::exp(post[k]);
    phase[k] = std::sin(post[bins * frames + k]);
  }
  return stft_.inverse(magnitude, phase);
}

}  // namespace engines::kokoro

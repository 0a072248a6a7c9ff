#include "engines/tensor/stft.h"

#include <cmath>
#include <numbers>
#include <vector>

namespace engines::tensor {

ShortTimeFourier::ShortTimeFourier(int nFft, int hop)
    : nFft_(nFft), hop_(hop), window_(nFft), cosine_((nFft / 2 + 1) * nFft), sine_((nFft / 2 + 1) * nFft) {
  const double step = 2.0 * std::numbers::pi / nFft;
  for (int m = 0; m < nFft; ++m) window_[m] = 0.5 - 0.5 * std::cos(step * m);
  for (int k = 0; k < bins(); ++k)
    for (int m = 0; m < nFft; ++m) {
      const double angle = step * ((static_cast<int64_t>(k) * m) % nFft);
      cosine_[k * nFft + m] = std::cos(angle);
      sine_[k * nFft + m] = std::sin(angle);
    }
}

Tensor ShortTimeFourier::magnitudeAndPhase(const Tensor& signal) const {
  const int64_t length = signal.size();
  const int64_t half = nFft_ / 2;
  const int64_t frames = length / hop_ + 1;
  auto sample = [&](int64_t at) {  // reflect padding
    if (at < 0) at = -at;
    if (at >= length) at = 2 * (length - 1) - at;
    return signal[at];
  };
  Tensor out({2 * bins(), frames});
#pragma omp parallel for
  for (int64_t f = 0; f < frames; ++f) {
    std::vector<double> frame(nFft_);
    for (int m = 0; m < nFft_; ++m) frame[m] = sample(f * hop_ + m - half) * window_[m];
    for (int k = 0; k < bins(); ++k) {
      double re = 0.0, im = 0.0;
      for (int m = 0; m < nFft_; ++m) {
        re += frame[m] * cosine_[k * nFft_ + m];
        im -= frame[m] * sine_[k * nFft_ + m];
      }
      im = im == 0.0 ? 0.0 : im;  // no negative zero
      // Parts below 1e-12 are rounding residue of an exact zero (a constant
      // stretch, a frame mirrored by the padding, the imaginary part of the
      // first and last bins): zero, so the phase is the defined one (0, or
      // +pi for a negative real value), not the residue's sign.
      if (std::abs(re) < 1e-12) re = 0.0;
      if (std::abs(im) < 1e-12) im = 0.0;
      out[k * frames + f] = static_cast<float>(std::sqrt(re * re + im * im));
      out[(bins() + k) * frames + f] = static_cast<float>(std::atan2(im, re));
    }
  }
  return out;
}

Tensor ShortTimeFourier::inverse(const Tensor& magnitude, const Tensor& phase) const {
  const int64_t frames = magnitude.dim(1);
  const int64_t half = nFft_ / 2;
  const int64_t fullLength = nFft_ + hop_ * (frames - 1);
  std::vector<double> sum(fullLength, 0.0), envelope(fullLength, 0.0);
  std::vector<double> re(bins()), im(bins());
  for (int64_t f = 0; f < frames; ++f) {
    for (int k = 0; k < bins(); ++k) {
      const double m = magnitude[k * frames + f], p = phase[k * frames + f];
      re[k] = m * std::cos(p);
      im[k] = m * std::sin(p);
    }
    for (int n = 0; n < nFft_; ++n) {
      // Real inverse of a one-sided spectrum: the bins between the first and
      // (for even nFft) the last stand for their mirror images too. The
      // imaginary part of the first bin does not contribute, nor that of the
      // last, whose sine row is zero.
      double value = re[0];
      for (int k = 1; k < bins(); ++k) {
        const double weight = (nFft_ % 2 == 0 && k == bins() - 1) ? 1.0 : 2.0;
        value += weight * (re[k] * cosine_[k * nFft_ + n] - im[k] * sine_[k * nFft_ + n]);
      }
      value /= nFft_;
      sum[f * hop_ + n] += value * window_[n];
      envelope[f * hop_ + n] += window_[n] * window_[n];
    }
  }
  const int64_t outLength = hop_ * (frames - 1);
  Tensor out({outLength});
  for (int64_t t = 0; t < outLength; ++t) {
    const double e = envelope[t + half];
    out[t] = static_cast<float>(e > 1e-11 ? sum[t + half] / e : 0.0);
  }
  return out;
}

}  // namespace engines::tensor

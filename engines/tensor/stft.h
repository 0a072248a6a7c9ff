// Short-time Fourier transform pair with a periodic Hann window of nFft
// samples, frames centred on multiples of hop (PyTorch's center=True), for
// the small transform sizes of a vocoder: computed directly, no FFT.
#pragma once

#include <vector>

#include "engines/tensor/tensor.h"

namespace engines::tensor {

class ShortTimeFourier {
 public:
  ShortTimeFourier(int nFft, int hop);

  int bins() const { return nFft_ / 2 + 1; }

  // signal [length] (length > nFft / 2, reflect-padded by nFft / 2 on each
  // end) -> [2 bins, length / hop + 1]: the magnitudes, then the phases
  // (atan2 of imaginary and real part).
  Tensor magnitudeAndPhase(const Tensor& signal) const;

  // Inverse of frames given as magnitude [bins, frames] and phase [bins,
  // frames]: overlap-add of the windowed frames divided by the summed squared
  // window, the centre padding cut off. Returns hop (frames - 1) samples.
  Tensor inverse(const Tensor& magnitude, const Tensor& phase) const;

 private:
  int nFft_;
  int hop_;
  // In double precision: the phases of bins far below the signal's level
  // are passed on, so the transform must not add float rounding to them.
  std::vector<double> window_;  // [nFft]
  std::vector<double> cosine_;  // [bins, nFft]: cos(2 pi k m / nFft)
  std::vector<double> sine_;    // [bins, nFft]: sin(2 pi k m / nFft)
};

}  // namespace engines::tensor

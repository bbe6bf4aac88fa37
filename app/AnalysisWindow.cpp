#include "app/AnalysisWindow.h"

#include <cmath>

namespace morvandelisk {

long double AnalysisWindow[kAnalysisSize];

void BuildAnalysisWindow(long double (&window)[kAnalysisSize]) {
  const long double pi = 3.141592653589793238462643383279502884L;
  // The mean is accumulated in double, compensated, so the scaled window's
  // mean is 1 to the last bits of a double.
  double sum = 0.0, carry = 0.0;
  for (int i = 0; i < kAnalysisSize; ++i) {
    const long double x = 2.0L * pi * i / kAnalysisSize;
    window[i] = 0.35875L - 0.48829L * std::cos(x) + 0.14128L * std::cos(2.0L * x) -
                0.01168L * std::cos(3.0L * x);
    const double term = double(window[i]) - carry;
    const double next = sum + term;
    carry = (next - sum) - term;
    sum = next;
  }
  const double mean = sum / kAnalysisSize;
  for (auto& w : window) w /= mean;
}

}  // namespace morvandelisk

#include "exit_law.hpp"

#include <cmath>
#include <numbers>
#include <stdexcept>

namespace grow {

std::vector<double> exit_law_half(std::int64_t r) {
  if (r < 1) throw std::invalid_argument("exit law: radius below 1");
  const double pi = std::numbers::pi;
  // Odd j up to 31: the next term is below e^(-33 pi / 2) < 1e-22 of the largest.
  const std::int64_t last = std::min<std::int64_t>(2 * r - 1, 31);
  std::vector<double> weight;  // (-1)^((j-1)/2) / cosh(r b_j), j = 1, 3, ...
  for (std::int64_t j = 1; j <= last; j += 2) {
    const double half = std::sin(static_cast<double>(j) * pi / static_cast<double>(4 * r));
    const double e = 2.0 * half * half;
    const double b = std::log1p(e + std::sqrt(e * (2.0 + e)));
    const double sign = ((j - 1) / 2) % 2 == 0 ? 1.0 : -1.0;
    weight.push_back(sign / std::cosh(static_cast<double>(r) * b));
  }
  // sin(pi m / 2r) for m = 0 ... 4r - 1, each from its own reduced argument: the r + 1 sines of
  // the first quarter period, then the others by sin(pi - x) = sin(x) and sin(pi + x) = -sin(x).
  const std::int64_t period = 4 * r;
  std::vector<double> quarter(static_cast<std::size_t>(r + 1));
  for (std::int64_t m = 0; m <= r; ++m) {
    quarter[static_cast<std::size_t>(m)] =
        std::sin(pi * static_cast<double>(m) / static_cast<double>(2 * r));
  }
  std::vector<double> sine(static_cast<std::size_t>(period));
  for (std::int64_t m = 0; m < period; ++m) {
    const std::int64_t q = m % (2 * r);
    const double v = quarter[static_cast<std::size_t>(q <= r ? q : 2 * r - q)];
    sine[static_cast<std::size_t>(m)] = m < 2 * r ? v : -v;
  }
  std::vector<double> law(static_cast<std::size_t>(r));
  for (std::int64_t k = 0; k < r; ++k) {
    // Smallest terms first, so that they are not lost.
    double sum = 0.0;
    for (std::size_t t = weight.size(); t-- > 0;) {
      const std::int64_t j = 2 * static_cast<std::int64_t>(t) + 1;
      sum += weight[t] * sine[static_cast<std::size_t>((j * (k + r)) % period)];
    }
    law[static_cast<std::size_t>(k)] = sum / static_cast<double>(2 * r);
  }
  return law;
}

ExitTables& exit_tables() {
  static ExitTables tables;
  return tables;
}

ExitTable build_exit_table(std::int64_t r) {
  const std::vector<double> half = exit_law_half(r);
  ExitTable table;
  table.radius = r;
  const auto n = static_cast<std::size_t>(r);
  table.size = static_cast<std::uint32_t>(n);
  table.reject_below = static_cast<std::uint32_t>((std::uint64_t{1} << 32) % n);
  // Scaled probabilities of |k|, mean 1 (Vose's alias method).
  std::vector<double> scaled(n);
  double total = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    scaled[i] = i == 0 ? half[0] : 2.0 * half[i];
    total += scaled[i];
  }
  for (double& p : scaled) p = p * static_cast<double>(n) / total;
  std::vector<std::size_t> alias(n);
  table.thresholds.assign(n, std::uint64_t{1} << 53);
  for (std::size_t i = 0; i < n; ++i) alias[i] = i;
  std::vector<std::size_t> small, large;
  for (std::size_t i = 0; i < n; ++i) (scaled[i] < 1.0 ? small : large).push_back(i);
  while (!small.empty() && !large.empty()) {
    const std::size_t s = small.back();
    small.pop_back();
    const std::size_t l = large.back();
    table.thresholds[s] = static_cast<std::uint64_t>(std::ldexp(scaled[s], 53));
    alias[s] = l;
    scaled[l] = (scaled[l] + scaled[s]) - 1.0;
    if (scaled[l] < 1.0) {
      large.pop_back();
      small.push_back(l);
    }
  }
  // What is left has probability 1 up to rounding: always kept.
  table.entries.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    // An entry kept always has itself as alias, so its 16 bits need not hold 2^53.
    const std::uint64_t high = table.thresholds[i] >> ExitTable::kHighShift;
    table.entries[i] = {static_cast<std::uint16_t>(high > 0xffff ? 0xffff : high),
                        static_cast<std::uint16_t>(alias[i])};
  }
  return table;
}

}  // namespace grow

#include "exit_law.hpp"

#include <cmath>
#include <numbers>
#include <stdexcept>

namespace grow {

std::vector<double> exit_law_half(std::int64_t r) {
  if (r < 1) throw std::invalid_argument("exit law: radius below 1");
  const double pi = std::numbers::pi;
  const std::int64_t last = std::min<std::int64_t>(2 * r - 1, 81);  // odd j up to 81
  std::vector<double> weight;  // (-1)^((j-1)/2) / cosh(r b_j), j = 1, 3, ...
  for (std::int64_t j = 1; j <= last; j += 2) {
    const double half = std::sin(static_cast<double>(j) * pi / static_cast<double>(4 * r));
    const double e = 2.0 * half * half;
    const double b = std::log1p(e + std::sqrt(e * (2.0 + e)));
    const double sign = ((j - 1) / 2) % 2 == 0 ? 1.0 : -1.0;
    weight.push_back(sign / std::cosh(static_cast<double>(r) * b));
  }
  std::vector<double> law(static_cast<std::size_t>(r));
  const std::int64_t period = 4 * r;  // sin(pi m / 2r) has period 4r in m
  for (std::int64_t k = 0; k < r; ++k) {
    // Largest terms last, so that the small ones are not lost.
    double sum = 0.0;
    for (std::size_t t = weight.size(); t-- > 0;) {
      const std::int64_t j = 2 * static_cast<std::int64_t>(t) + 1;
      const std::int64_t m = (j * (k + r)) % period;
      sum += weight[t] * std::sin(pi * static_cast<double>(m) / static_cast<double>(2 * r));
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
  const auto n = static_cast<std::size_t>(2 * r - 1);
  table.size = static_cast<std::uint32_t>(n);
  table.reject_below = static_cast<std::uint32_t>((std::uint64_t{1} << 32) % n);
  // Scaled probabilities of the positions, mean 1 (Vose's alias method).
  std::vector<double> scaled(n);
  double total = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const auto k = static_cast<std::int64_t>(i) - (r - 1);
    scaled[i] = half[static_cast<std::size_t>(k < 0 ? -k : k)];
    total += scaled[i];
  }
  for (double& p : scaled) p = p * static_cast<double>(n) / total;
  table.threshold.assign(n, std::uint64_t{1} << 53);
  table.alias.resize(n);
  for (std::size_t i = 0; i < n; ++i) table.alias[i] = static_cast<std::uint32_t>(i);
  std::vector<std::size_t> small, large;
  for (std::size_t i = 0; i < n; ++i) (scaled[i] < 1.0 ? small : large).push_back(i);
  while (!small.empty() && !large.empty()) {
    const std::size_t s = small.back();
    small.pop_back();
    const std::size_t l = large.back();
    table.threshold[s] = static_cast<std::uint64_t>(std::ldexp(scaled[s], 53));
    table.alias[s] = static_cast<std::uint32_t>(l);
    scaled[l] = (scaled[l] + scaled[s]) - 1.0;
    if (scaled[l] < 1.0) {
      large.pop_back();
      small.push_back(l);
    }
  }
  // What is left has probability 1 up to rounding: always kept.
  return table;
}

}  // namespace grow

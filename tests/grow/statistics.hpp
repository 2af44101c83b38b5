// Two-sample tests for the distribution checks: Kolmogorov-Smirnov, chi-square over counts, two
// proportions, and Holm's correction over a family of them. Fixed seeds make every verdict the
// same on every run; the level is the chance that a correct engine fails a family.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace grow_test {

// P(K > sqrt(n m / (n + m)) D) for the two-sample statistic D (Kolmogorov's limit law, with the
// usual small-sample correction of the argument).
inline double ks_p_value(std::vector<double> a, std::vector<double> b) {
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  std::size_t i = 0, j = 0;
  double d = 0.0;
  const double n = static_cast<double>(a.size()), m = static_cast<double>(b.size());
  while (i < a.size() && j < b.size()) {
    const double v = std::min(a[i], b[j]);
    while (i < a.size() && a[i] == v) ++i;
    while (j < b.size() && b[j] == v) ++j;
    d = std::max(d, std::fabs(static_cast<double>(i) / n - static_cast<double>(j) / m));
  }
  const double e = std::sqrt(n * m / (n + m));
  const double lambda = (e + 0.12 + 0.11 / e) * d;
  double p = 0.0;
  for (int k = 1; k <= 100; ++k) {
    p += 2.0 * ((k % 2 == 1) ? 1.0 : -1.0) * std::exp(-2.0 * k * k * lambda * lambda);
  }
  return std::clamp(p, 0.0, 1.0);
}

// Upper tail of the chi-square law with `df` degrees of freedom (Wilson-Hilferty).
inline double chi_square_tail(double chi2, double df) {
  const double z = (std::cbrt(chi2 / df) - (1.0 - 2.0 / (9.0 * df))) / std::sqrt(2.0 / (9.0 * df));
  return 0.5 * std::erfc(z / std::sqrt(2.0));
}

// Two-sample chi-square over keyed counts; keys expected fewer than 10 times in either sample
// are pooled into one bin. Returns the p-value.
template <class Key>
double chi_square_p_value(const std::map<Key, std::uint64_t>& a,
                          const std::map<Key, std::uint64_t>& b) {
  double na = 0, nb = 0;
  for (const auto& [k, c] : a) na += static_cast<double>(c);
  for (const auto& [k, c] : b) nb += static_cast<double>(c);
  std::map<Key, std::pair<double, double>> both;
  for (const auto& [k, c] : a) both[k].first += static_cast<double>(c);
  for (const auto& [k, c] : b) both[k].second += static_cast<double>(c);
  std::vector<std::pair<double, double>> bins;
  std::pair<double, double> pooled{0, 0};
  for (const auto& [k, c] : both) {
    const double total = c.first + c.second;
    if (total * na / (na + nb) < 10 || total * nb / (na + nb) < 10) {
      pooled.first += c.first;
      pooled.second += c.second;
    } else {
      bins.push_back(c);
    }
  }
  if (pooled.first + pooled.second > 0) bins.push_back(pooled);
  double chi2 = 0;
  for (const auto& [x, y] : bins) {
    const double total = x + y;
    const double ex = total * na / (na + nb), ey = total * nb / (na + nb);
    chi2 += (x - ex) * (x - ex) / ex + (y - ey) * (y - ey) / ey;
  }
  return chi_square_tail(chi2, static_cast<double>(bins.size() - 1));
}

// Two proportions x1 / n1 and x2 / n2, two-sided normal test.
inline double proportions_p_value(double x1, double n1, double x2, double n2) {
  const double p = (x1 + x2) / (n1 + n2);
  const double se = std::sqrt(p * (1 - p) * (1 / n1 + 1 / n2));
  if (se == 0) return 1.0;
  return std::erfc(std::fabs(x1 / n1 - x2 / n2) / se / std::sqrt(2.0));
}

// Holm's step-down correction: the names of the tests that reject at family-wise level alpha.
inline std::vector<std::string> holm_rejections(std::vector<std::pair<std::string, double>> tests,
                                                double alpha) {
  std::sort(tests.begin(), tests.end(),
            [](const auto& x, const auto& y) { return x.second < y.second; });
  std::vector<std::string> rejected;
  for (std::size_t i = 0; i < tests.size(); ++i) {
    if (tests[i].second > alpha / static_cast<double>(tests.size() - i)) break;
    rejected.push_back(tests[i].first + " (p = " + std::to_string(tests[i].second) + ")");
  }
  return rejected;
}

}  // namespace grow_test

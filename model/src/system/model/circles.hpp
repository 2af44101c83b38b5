// Circles: the cluster, add and kill radii of both engine generations, and the one rule that
// widens them when a particle freezes. Everything is single precision, each product rounded.
#pragma once

#include <algorithm>

namespace quillon::system::model {

struct Circles {
  float add_ratio = 1.2f;
  float add_radius = 10.0f;
  float kill_ratio = 1.7f;
  float kill_radius = 20.0f;  // twice the first add radius, not 1.7 × 10
  float cluster_radius = 0.0f;

  // A particle froze `distance` from the origin. If that lies farther out than any before, it
  // becomes the cluster radius, and the larger of distance × add_ratio and distance + 5 becomes
  // the add radius if it is wider, the kill radius following at add radius × kill_ratio. Neither
  // ever shrinks. Returns whether the add and kill radii moved.
  bool widen(float distance) {
    if (!(distance > cluster_radius)) return false;
    cluster_radius = distance;
    const float widened = std::max(distance * add_ratio, distance + 5.0f);
    if (!(add_radius < widened)) return false;
    add_radius = widened;
    kill_radius = widened * kill_ratio;
    return true;
  }
};

}  // namespace quillon::system::model

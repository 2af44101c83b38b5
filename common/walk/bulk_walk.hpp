// The bulk walk that every engine's fast path runs: K steps from a site, all K tested at once.
//
// A direction source hands out the next steps of a walker without deciding anything:
//   Site                          where a walker stands (an index into FlagCells, or more)
//   Site step(Site s, int k)      the site that the k-th next direction draw leads to from s
//   unsigned flags(Site s)        what a step onto s must look at: zero for a plain move
//   void advance(int k)           consumes k direction draws
// plain_group<K> takes the next K steps when every one of them is a plain move and returns true;
// otherwise it takes none (the caller then steps one at a time up to the first that is not plain,
// which its own rules decide). The caller checks beforehand that K draws are left and that K steps
// stay inside the padding of its cells.
//
// The K targets are computed and their flags combined before a single test, so a run of plain
// moves costs one branch per K steps; the engines' single steps and every decision stay theirs.
#pragma once

namespace dla_walk {

template <int K, class Source>
[[gnu::always_inline]] inline bool plain_group(Source& source, typename Source::Site& site) {
  typename Source::Site next = site;
  unsigned seen = 0;
#pragma GCC unroll 16
  for (int k = 0; k < K; ++k) {
    next = source.step(next, k);
    seen |= source.flags(next);
  }
  if (seen != 0) return false;
  site = next;
  source.advance(K);
  return true;
}

}  // namespace dla_walk

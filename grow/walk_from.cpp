// Walks that go on from a resume point of their trace (growth.hpp: Resume).
#include <bit>

#include "growth.hpp"
#include "walk_with.hpp"

namespace grow {

// The index found in the boxes serves as a probe index too, since boxes, probes and resumes are
// cut to the same length and entry i of each belongs together.
std::size_t Trace::first_touched(const Site* added, std::size_t count, std::size_t from) const {
  return boxes.first_holding(added, count, from);
}

// Returns size() when no box from index from onward holds a site, which includes count 0 and from
// at or past the end. With 30 boxes and from = 5, the groups start at 5 and 21, the second only 9
// wide.
std::size_t Boxes::first_holding(const Site* sites, std::size_t count, std::size_t from) const {
  // Sixteen boxes at a time against every site, without branches, the first box hit in the
  // first group with one.
  constexpr std::size_t kGroup = 16;
  const std::size_t n = size();
  for (std::size_t i0 = from; i0 < n; i0 += kGroup) {
    const std::size_t width = n - i0 < kGroup ? n - i0 : kGroup;
    const std::int32_t* x0 = x0_.data() + i0;
    const std::int32_t* y0 = y0_.data() + i0;
    const std::int32_t* x1 = x1_.data() + i0;
    const std::int32_t* y1 = y1_.data() + i0;
    std::uint32_t hits = 0;
    for (std::size_t j = 0; j < count; ++j) {
      const std::int32_t x = sites[j].x, y = sites[j].y;
      for (std::size_t i = 0; i < width; ++i) {
        // Box edges count as inside. The comparisons are joined with & rather than &&, so no
        // operand is skipped and the loop stays free of branches.
        hits |=
            static_cast<std::uint32_t>((x >= x0[i]) & (x <= x1[i]) & (y >= y0[i]) & (y <= y1[i]))
            << i;
      }
    }
    // The lowest set bit is the earliest box: hits = 0b10100 in the group at 21 gives 21 + 2 = 23.
    if (hits != 0) return i0 + static_cast<std::size_t>(std::countr_zero(hits));
  }
  return n;
}

// Returns trace.probes.size() if no probe changed; that value is no valid start for walk_from().
std::size_t Growth::first_changed(const Trace& trace, const Site* added, std::size_t count) const {
  // A bound read again is the bound the walk reads there now; the sites a probe of sites read
  // are not kept, so it counts as changed once touched.
  const double sticky = sticky_radius();
  for (std::size_t from = 0;;) {
    const std::size_t i = trace.first_touched(added, count, from);
    if (i == trace.probes.size()) return i;
    const Probe& p = trace.probes[i];
    // A bound of 0 marks a probe of sites, tested first so that no bound is computed for it. A
    // touched probe whose bound comes out equal is passed over, and the search goes on behind it.
    if (p.bound == 0 || lattice_.bound(p.x, p.y, sticky) != p.bound) return i;
    from = i + 1;
  }
}

// Records nothing and leaves the trace as it was; from must index an existing probe.
Arrival Growth::walk_from(std::uint64_t k, const Trace& trace, std::size_t from) {
  const Rules rules = this->rules();
  const Resume& start = trace.resumes[from];
  const Probe& at = trace.probes[from];
  return params_.model == Model::reference
             ? walk_with<true, false, true>(k, rules, nullptr, &start, &at)
             : walk_with<false, false, true>(k, rules, nullptr, &start, &at);
}

Arrival Growth::walk_from_traced(std::uint64_t k, Trace& trace, std::size_t from) {
  trace.cluster = particles_.size();
  trace.current = nullptr;
  Arrival arrival;
  walk_traced_from(k, rules(), trace, from, trace, arrival);
  return arrival;
}

// The caller sets trace.cluster beforehand. On false, arrival has not been assigned, and trace no
// longer holds its former entries from index from onward.
bool Growth::walk_traced_from(std::uint64_t k, const Rules& rules, const Trace& earlier,
                              std::size_t from, Trace& trace, Arrival& arrival) {
  // The walk records the probe it starts at again.
  const Resume start = earlier.resumes[from];
  // Copies, not references: when earlier and trace are the same object, the resize below destroys
  // these entries.
  const Probe at = earlier.probes[from];
  const auto kept = static_cast<std::ptrdiff_t>(from);
  // Cut in place here, because a vector must not be assigned from its own iterators. With from =
  // 3, entries 0 to 2 stay.
  if (&earlier == &trace) {
    trace.probes.resize(from);
    trace.boxes.resize(from);
    trace.resumes.resize(from);
  } else {
    trace.probes.assign(earlier.probes.begin(), earlier.probes.begin() + kept);
    trace.boxes.assign(earlier.boxes, from);
    trace.resumes.assign(earlier.resumes.begin(), earlier.resumes.begin() + kept);
  }
  trace.until_check = 1;
  trace.seen = trace.cluster;
  try {
    arrival = params_.model == Model::reference
                  ? walk_with<true, true, true>(k, rules, &trace, &start, &at)
                  : walk_with<false, true, true>(k, rules, &trace, &start, &at);
  } catch (const walk_detail::GaveUp&) {
    return false;
  }
  return true;
}

// The four combinations used above, all resuming; the second flag is true exactly where a trace is
// passed.
template Arrival Growth::walk_with<true, false, true>(std::uint64_t, const Rules&, Trace*,
                                                      const Resume*, const Probe*);
template Arrival Growth::walk_with<false, false, true>(std::uint64_t, const Rules&, Trace*,
                                                       const Resume*, const Probe*);
template Arrival Growth::walk_with<true, true, true>(std::uint64_t, const Rules&, Trace*,
                                                     const Resume*, const Probe*);
template Arrival Growth::walk_with<false, true, true>(std::uint64_t, const Rules&, Trace*,
                                                      const Resume*, const Probe*);

}  // namespace grow

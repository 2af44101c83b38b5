/*
 * Turns a sweep folder into rows of averaged cluster measures and writes them as CSV, JSON or
 * text. Each task gets a state from its recorded status and its files; the finished clusters are
 * counted first and then measured at the smallest count in their group, which is one program, size
 * and stick value. That smallest count is known only when the whole counting pass is over, hence
 * two parallel passes. Each group is then split into rows by how its clusters were judged radial,
 * and rows of different sizes are fitted for the growth of the radius of gyration. The three
 * writers work from the resulting Summary alone and do not touch the folder.
 */
#include "summary.hpp"
#include "counted.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <thread>
#include <tuple>

#include "json.hpp"
#include "measure.hpp"

namespace dla_sweep {

// Values that are not finite are left out of the mean and of the count, so a cluster lacking one
// measure does not spoil the row. With no finite value the mean and error keep their initial
// values; with a single one only the error does, as one value shows no spread.
MeanError mean_and_error(const std::vector<double>& values) {
  MeanError result;
  double sum = 0;
  for (const double value : values)
    if (std::isfinite(value)) {
      sum += value;
      ++result.count;
    }
  if (result.count == 0) return result;
  const double n = static_cast<double>(result.count);
  result.mean = sum / n;
  if (result.count < 2) return result;
  double squares = 0;
  for (const double value : values)
    if (std::isfinite(value)) squares += (value - result.mean) * (value - result.mean);
  // Sample standard deviation over the root of n, with n - 1 because the mean comes from the same
  // values. For 1, 2, 3 the mean is 2 and the squares add up to 2, so the deviation is 1 and the
  // error 1/√3 = 0.577.
  result.stderr_ = std::sqrt(squares / (n - 1.0)) / std::sqrt(n);
  return result;
}

namespace {

// Calls work(i) for every i below `count` on up to `jobs` threads.
template <typename Work>
void in_parallel(std::size_t count, unsigned jobs, const Work& work) {
  // fetch_add gives each index to exactly one thread, so work(i) may write slot i of a presized
  // vector without a lock. `work` must not let an exception out: on a spawned thread that would
  // terminate the program.
  std::atomic<std::size_t> next{0};
  const auto loop = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < count;) work(i);
  };
  std::vector<std::thread> threads;
  // Counts from 1 because the calling thread runs the loop too: 4 jobs start 3 threads, 0 or 1
  // start none.
  for (unsigned t = 1; t < std::max(1U, jobs); ++t) threads.emplace_back(loop);
  loop();
  for (std::thread& thread : threads) thread.join();
}

// Radial rows first, then clusters too small to judge, then one-sided ones.
int radial_rank(const std::optional<bool>& radial) {
  // The rank is the key of an ordered map in summarize_folder, which is what puts the rows in this
  // order.
  return !radial ? 1 : *radial ? 0 : 2;
}

// The values of one row's clusters, one vector per measure.
struct RowValues {
  // All five grow by one entry per measured cluster, finite or not; mean_and_error filters them,
  // so the measures of one row can have different counts.
  std::vector<double> beta, growth, mass, box, gyration;
};

// Least-squares slope of log Rg on log N over the series' points, with its standard error.
void fit_size_series(SizeSeries& series) {
  // Needs at least one point, and a positive, finite radius at every point because logarithms are
  // taken; size_series_of sees to both. For N = 100 and 10000 with Rg = 10 and 100, log Rg rises
  // half as fast as log N, so the slope is 0.5.
  const double n = static_cast<double>(series.points.size());
  double mean_x = 0, mean_y = 0;
  for (const SizeSeries::Point& p : series.points) {
    mean_x += std::log(p.particles);
    mean_y += std::log(p.radius_of_gyration.mean);
  }
  mean_x /= n;
  mean_y /= n;
  double sxx = 0, sxy = 0;
  for (const SizeSeries::Point& p : series.points) {
    const double dx = std::log(p.particles) - mean_x;
    sxx += dx * dx;
    sxy += dx * (std::log(p.radius_of_gyration.mean) - mean_y);
  }
  // With all points at one N there is no spread to fit a line through, and the division below
  // would be by zero.
  if (sxx <= 0) return;
  series.slope = sxy / sxx;
  // A line passes through two points exactly and n - 2 would be 0, so the error keeps its initial
  // value.
  if (series.points.size() < 3) return;
  double ssr = 0;
  for (const SizeSeries::Point& p : series.points) {
    const double residual = std::log(p.radius_of_gyration.mean) - mean_y -
                            series.slope * (std::log(p.particles) - mean_x);
    ssr += residual * residual;
  }
  // The residual variance, with two degrees of freedom spent on slope and intercept, divided by
  // the spread of log N.
  series.slope_fit_stderr = std::sqrt(ssr / (n - 2.0) / sxx);
}

std::vector<SizeSeries> size_series_of(const std::vector<GroupSummary>& groups) {
  // One-sided rows apart from the others; sizes too small to judge go with the radial ones.
  std::map<std::tuple<std::string, double, bool>, SizeSeries> by_key;
  for (const GroupSummary& g : groups) {
    // The fit takes logarithms, so a row without a positive, finite mean has to stay out.
    if (!std::isfinite(g.radius_of_gyration.mean) || g.radius_of_gyration.mean <= 0) continue;
    // Comparing the optional with false is true only when it holds false; an empty one compares
    // unequal and so joins the radial series.
    SizeSeries& series = by_key[{g.program, g.stick, g.radial == false}];
    series.program = g.program;
    series.stick = g.stick;
    // An undecided row leaves the field alone, so it cannot erase the judgement taken from another
    // size.
    if (g.radial.has_value()) series.radial = g.radial;
    series.points.push_back({static_cast<double>(g.measured_at), g.radius_of_gyration});
  }
  std::vector<SizeSeries> result;
  for (auto& [key, series] : by_key) {
    // Sorting puts the smallest and largest N at the two ends, which the test below and the range
    // printed by summary_text rely on.
    std::sort(series.points.begin(), series.points.end(),
              [](const auto& a, const auto& b) { return a.particles < b.particles; });
    // Equal ends mean a single N, either from one row or from several sizes whose clusters were
    // all measured at the same count. No slope can be had from that.
    if (series.points.front().particles == series.points.back().particles) continue;
    fit_size_series(series);
    result.push_back(std::move(series));
  }
  return result;
}

}  // namespace

Summary summarize_folder(const Folder& folder, unsigned jobs) {
  const std::vector<Task> listed = folder.read_manifest();
  if (listed.empty())
    throw FolderError(folder.file(kManifestName) + ": no tasks here (not a sweep folder?)");
  // A task listed twice (it cannot be, unless edited) counts once.
  std::vector<Task> tasks;
  std::map<std::string, bool> seen;
  for (const Task& task : listed)
    if (seen.emplace(task.name, true).second) tasks.push_back(task);

  // A finished task whose CSV is there but is not the file its status records (another count of
  // particles than the task asked for, other bytes, cut short) is flagged and not measured; one
  // whose CSV is gone has not finished.
  std::vector<State> states(tasks.size());
  std::vector<std::string> mismatches(tasks.size());
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    const TaskStatus status = folder.read_status(tasks[i]);
    const State recorded = status.state;
    // A recorded failure is taken as it stands, without a look at the files; any other recorded
    // state has to be confirmed by folder.finished.
    if (recorded == State::failed || folder.finished(tasks[i])) {
      states[i] = recorded;
    } else if ((recorded == State::done || recorded == State::edge) &&
               ::access(folder.csv(tasks[i]).c_str(), F_OK) == 0) {
      states[i] = State::failed;
      // Measured only to word the message: a whole file is reported with its particle count, any
      // other as not whole.
      const CsvExtent extent = measure_csv_extent(folder.csv(tasks[i]));
      mismatches[i] =
          folder.csv(tasks[i]) + ": does not match its task: " +
          (extent.whole
               ? "it holds " + dla_tools::counted(extent.particles, "particle", "particles")
               : std::string("it is not a whole cluster file")) +
          ", the task asks for " + std::to_string(tasks[i].size) +
          (status.particles >= 0 ? " and its status records " + std::to_string(status.particles)
                                 : std::string()) +
          "; run the sweep again to replace it";
    } else {
      states[i] = State::pending;
    }
  }
  const auto finished = [&](std::size_t i) {
    return states[i] == State::done || states[i] == State::edge;
  };

  // First the size of every finished cluster, then each cluster measured at the smallest size of
  // its group, both in parallel; results stay in task order.
  std::vector<std::optional<std::size_t>> sizes(tasks.size());
  // Shared by both passes, yet no entry is written twice: a cluster that cannot be counted has no
  // size, and the second pass skips it.
  std::vector<std::string> errors(tasks.size());
  in_parallel(tasks.size(), jobs, [&](std::size_t i) {
    if (!finished(i)) return;
    try {
      sizes[i] = count_particles(folder.csv(tasks[i]));
    } catch (const MeasureError& error) {
      errors[i] = error.what();
    }
  });

  using Key = std::tuple<std::string, std::int64_t, double>;
  const auto key_of = [&](std::size_t i) {
    return Key{tasks[i].program, tasks[i].size, tasks[i].stick};
  };
  std::map<Key, std::vector<std::size_t>> groups;
  std::map<Key, std::size_t> common_size;
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    // Every task joins its group, finished or not, so a group without a single cluster still shows
    // up in the tables.
    groups[key_of(i)].push_back(i);
    if (!sizes[i]) continue;
    // emplace leaves an existing entry alone, and the minimum is then taken by hand: counts of
    // 1000, 640 and 1000 end at 640. One cluster that stopped early thus lowers the size at which
    // its whole group is measured, which keeps the averages comparable.
    const auto [at, fresh] = common_size.emplace(key_of(i), *sizes[i]);
    if (!fresh) at->second = std::min(at->second, *sizes[i]);
  }

  std::vector<std::optional<ClusterNumbers>> numbers(tasks.size());
  in_parallel(tasks.size(), jobs, [&](std::size_t i) {
    if (!sizes[i]) return;
    try {
      // The lookup cannot fail, since a task with a size has entered its group's minimum above.
      // The map is complete by now and only read, so the threads can share it.
      numbers[i] = measure_cluster(folder.csv(tasks[i]), common_size.at(key_of(i)));
    } catch (const MeasureError& error) {
      errors[i] = error.what();
    }
  });

  Summary summary;
  for (const auto& [key, members] : groups) {
    // Keyed by radial_rank, so there are at most three rows and begin() is the radial one if it
    // exists.
    std::map<int, std::pair<GroupSummary, RowValues>> rows;
    std::size_t failed = 0;
    std::size_t unfinished = 0;
    for (const std::size_t i : members) {
      switch (states[i]) {
        case State::done:
        case State::edge:
          if (numbers[i]) {
            auto& [row, values] = rows[radial_rank(numbers[i]->radial)];
            // Clusters of equal rank have the same judgement, so repeating the assignment changes
            // nothing.
            row.radial = numbers[i]->radial;
            ++row.clusters;
            if (states[i] == State::edge) ++row.edge_stops;
            values.beta.push_back(numbers[i]->growth_beta);
            values.growth.push_back(numbers[i]->growth_dimension);
            values.mass.push_back(numbers[i]->mass_radius_dimension);
            values.box.push_back(numbers[i]->box_counting_dimension);
            values.gyration.push_back(numbers[i]->radius_of_gyration);
          } else {
            // The run finished but its file could not be counted or measured; it is counted as
            // failed here although its recorded status says otherwise.
            ++failed;
            summary.problems.push_back(errors[i]);
          }
          break;
        case State::failed:
          ++failed;
          // Only a mismatch found above has a text; a failure recorded by the run itself is
          // counted without a line among the problems.
          if (!mismatches[i].empty()) summary.problems.push_back(mismatches[i]);
          break;
        case State::pending:
          ++unfinished;
          break;
      }
    }
    // Indexing creates the empty row. Without it a group that has no measured cluster would vanish
    // from the tables, and begin() below would not be valid.
    if (rows.empty()) rows[radial_rank(std::nullopt)];
    // Tasks without a cluster belong to no kind of cluster: the first row counts them.
    rows.begin()->second.first.failed = failed;
    // With 6 radial clusters, 2 one-sided ones and 2 unfinished tasks, the radial row shows 6
    // clusters and 2 unfinished, the one-sided row 2 clusters. Added over the rows, each task
    // counts once.
    rows.begin()->second.first.unfinished = unfinished;
    for (auto& [rank, entry] : rows) {
      auto& [row, values] = entry;
      row.program = std::get<0>(key);
      row.size = std::get<1>(key);
      row.stick = std::get<2>(key);
      const auto common = common_size.find(key);
      // 0 when no cluster of the group could be counted.
      row.measured_at = common == common_size.end() ? 0 : common->second;
      row.growth_beta = mean_and_error(values.beta);
      row.growth = mean_and_error(values.growth);
      row.mass_radius = mean_and_error(values.mass);
      row.box_counting = mean_and_error(values.box);
      row.radius_of_gyration = mean_and_error(values.gyration);
      summary.groups.push_back(std::move(row));
    }
  }
  summary.size_series = size_series_of(summary.groups);
  return summary;
}

namespace {

// A value that is not finite becomes an empty field, so readers of the CSV see a missing value and
// not the word nan.
std::string csv_number(double value) {
  return std::isfinite(value) ? json_number(value) : "";
}

// A program name as a CSV field: quoted when it holds a comma, a quote or a line break.
std::string csv_text(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  // Inside a quoted field a quote is doubled: a"b becomes "a""b".
  for (const char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

struct Measure {
  const char* name;
  // A pointer to member, so that the writers can loop over one table and pick the field with
  // g.*m.value.
  MeanError GroupSummary::*value;
};

// The averaged measures in the order of the tables; each has a mean, its standard error and its
// count of clusters.
constexpr Measure kMeasures[] = {{"growth_beta", &GroupSummary::growth_beta},
                                 {"growth_dimension", &GroupSummary::growth},
                                 {"mass_radius_dimension", &GroupSummary::mass_radius},
                                 {"box_counting_dimension", &GroupSummary::box_counting},
                                 {"radius_of_gyration", &GroupSummary::radius_of_gyration}};

}  // namespace

std::string summary_csv(const Summary& summary) {
  std::string text =
      "program,stick_probability,size,radial,measured_at,clusters,edge_stops,failed,unfinished";
  // Three columns per measure, after the nine fixed ones, make 24. The loop over the rows below
  // goes through the same table, which keeps header and values in step.
  for (const Measure& m : kMeasures) {
    const std::string name = m.name;
    text += "," + name + "," + name + "_stderr," + name + "_clusters";
  }
  text += "\n";
  for (const GroupSummary& g : summary.groups) {
    // The radial field stays empty when the clusters were too small to judge, where the JSON has
    // null.
    text += csv_text(g.program) + "," + json_number(g.stick) + "," + std::to_string(g.size) + "," +
            (g.radial ? (*g.radial ? "true" : "false") : "") + "," + std::to_string(g.measured_at) +
            "," + std::to_string(g.clusters) + "," + std::to_string(g.edge_stops) + "," +
            std::to_string(g.failed) + "," + std::to_string(g.unfinished);
    for (const Measure& m : kMeasures) {
      const MeanError& value = g.*m.value;
      text += "," + csv_number(value.mean) + "," + csv_number(value.stderr_) + "," +
              std::to_string(value.count);
    }
    text += "\n";
  }
  return text;
}

std::string summary_json(const Summary& summary) {
  std::string text = "[";
  bool first = true;
  for (const GroupSummary& g : summary.groups) {
    JsonObject object;
    object.add("program", g.program).add("stick_probability", g.stick).add("size", g.size);
    if (g.radial)
      object.add("radial", *g.radial);
    else
      object.add_null("radial");
    object.add("measured_at", static_cast<std::uint64_t>(g.measured_at))
        .add("clusters", static_cast<std::uint64_t>(g.clusters))
        .add("edge_stops", static_cast<std::uint64_t>(g.edge_stops))
        .add("failed", static_cast<std::uint64_t>(g.failed))
        .add("unfinished", static_cast<std::uint64_t>(g.unfinished));
    for (const Measure& m : kMeasures) {
      const MeanError& value = g.*m.value;
      const std::string name = m.name;
      object.add(name, value.mean)
          .add(name + "_stderr", value.stderr_)
          .add(name + "_clusters", static_cast<std::uint64_t>(value.count));
    }
    // The separator goes before each object, so none trails after the last one; without groups the
    // result is still a valid empty array.
    text += first ? "\n" : ",\n";
    text += object.str();
    first = false;
  }
  return text + "\n]\n";
}

namespace {

// "1.672 ± 0.004", with the clusters behind it in brackets when not every cluster has the measure.
std::string plus_minus(const MeanError& m, std::size_t clusters, int precision) {
  if (!std::isfinite(m.mean)) return "-";
  char text[80];
  if (std::isfinite(m.stderr_))
    std::snprintf(text, sizeof text, "%.*f ± %.*f", precision, m.mean, precision, m.stderr_);
  else
    std::snprintf(text, sizeof text, "%.*f", precision, m.mean);
  std::string out = text;
  if (m.count < clusters) out += " [" + std::to_string(m.count) + "]";
  return out;
}

std::string radial_text(const std::optional<bool>& radial) {
  return !radial ? "-" : *radial ? "yes" : "one-sided";
}

// `text` followed by spaces to `columns` characters (UTF-8: continuation bytes take no column).
std::string padded(std::string text, std::size_t columns) {
  // A byte of the form 10xxxxxx continues a character and is not counted. "1.672 ± 0.004" has 14
  // bytes but 13 characters, so padding it to 21 adds 8 spaces.
  const auto shown = static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xc0) != 0x80;
  }));
  // The test also guards the unsigned subtraction; text that is already too long is returned
  // uncut.
  if (shown < columns) text.append(columns - shown, ' ');
  return text;
}

}  // namespace

std::string summary_text(const Summary& summary) {
  std::string text;
  char line[400];
  std::snprintf(line, sizeof line, "%-20s %7s %9s %9s %8s %5s %-9s ", "program", "stick", "size",
                "measured", "clusters", "edge", "radial");
  // These columns go through padded because printf widths count bytes and the ± in the rows takes
  // two. The widths here and in the row format below must be changed together.
  text += line + padded("D growth", 21) + padded("D mass-radius", 21) + padded("D box", 21) +
          "radius of gyration\n";
  for (const GroupSummary& g : summary.groups) {
    std::snprintf(line, sizeof line, "%-20s %7s %9lld %9zu %8zu %5zu %-9s ", g.program.c_str(),
                  stick_text(g.stick).c_str(), static_cast<long long>(g.size), g.measured_at,
                  g.clusters, g.edge_stops, radial_text(g.radial).c_str());
    text += line + padded(plus_minus(g.growth, g.clusters, 3), 21) +
            padded(plus_minus(g.mass_radius, g.clusters, 3), 21) +
            padded(plus_minus(g.box_counting, g.clusters, 3), 21) +
            plus_minus(g.radius_of_gyration, g.clusters, 2) + "\n";
  }
  text +=
      "(measured: the particles every cluster of the row was measured at; edge: clusters that "
      "stopped early\nat the lattice edge, measured too; ±: standard error of the mean over the "
      "clusters; [n]: the\nclusters that have the measure when not all do)\n";
  for (const SizeSeries& s : summary.size_series) {
    // Rounded to four decimals, as many as its error is printed with: 0.58479 becomes 5847.9, then
    // 5848, then 0.5848.
    std::string fit = "Rg ~ N^" + json_number(std::round(s.slope * 1e4) / 1e4);
    // A series of only two sizes has no fit error, so the bracket is left out.
    if (std::isfinite(s.slope_fit_stderr)) {
      std::snprintf(line, sizeof line, "%.4f", s.slope_fit_stderr);
      fit += std::string(" (fit SE ") + line + ")";
    }
    // `fit` holds its own copy of the error text, so `line` can be reused. As Rg grows like
    // N^(1/D), the dimension is the inverse of the slope: 0.585 gives 1.709.
    std::snprintf(
        line, sizeof line, "%s, stick %s%s: %s over N = %.0f ... %.0f (%s), D = 1/slope = %.3f\n",
        s.program.c_str(), stick_text(s.stick).c_str(), s.radial == false ? ", one-sided" : "",
        fit.c_str(), s.points.front().particles, s.points.back().particles,
        dla_tools::counted(s.points.size(), "size", "sizes").c_str(), 1.0 / s.slope);
    text += line;
  }
  return text;
}

}  // namespace dla_sweep

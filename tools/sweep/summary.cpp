#include "summary.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <optional>
#include <thread>
#include <tuple>

#include "measure.hpp"

namespace dla_sweep {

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
  result.stderr_ = std::sqrt(squares / (n - 1.0)) / std::sqrt(n);
  return result;
}

Summary summarize_folder(const Folder& folder, unsigned jobs) {
  const std::vector<Task> listed = folder.read_manifest();
  if (listed.empty())
    throw FolderError(folder.file(kManifestName) + ": no tasks here (not a sweep folder?)");
  // A task listed twice (it cannot be, unless edited) counts once.
  std::vector<Task> tasks;
  std::map<std::string, bool> seen;
  for (const Task& task : listed)
    if (seen.emplace(task.name, true).second) tasks.push_back(task);

  std::vector<State> states(tasks.size());
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    const State recorded = folder.read_status(tasks[i]).state;
    states[i] = folder.finished(tasks[i]) || recorded == State::failed ? recorded : State::pending;
  }

  // Measure the clusters that finished by count, in parallel; results stay in task order.
  std::vector<std::optional<ClusterNumbers>> numbers(tasks.size());
  std::vector<std::string> errors(tasks.size());
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < tasks.size();) {
      if (states[i] != State::done) continue;
      try {
        numbers[i] = measure_cluster(folder.csv(tasks[i]));
      } catch (const MeasureError& error) {
        errors[i] = error.what();
      }
    }
  };
  std::vector<std::thread> threads;
  for (unsigned t = 1; t < std::max(1U, jobs); ++t) threads.emplace_back(work);
  work();
  for (std::thread& thread : threads) thread.join();

  using Key = std::tuple<std::string, std::int64_t, double>;
  std::map<Key, std::vector<std::size_t>> groups;
  for (std::size_t i = 0; i < tasks.size(); ++i)
    groups[Key{tasks[i].program, tasks[i].size, tasks[i].stick}].push_back(i);

  Summary summary;
  for (const auto& [key, members] : groups) {
    GroupSummary group;
    group.program = std::get<0>(key);
    group.size = std::get<1>(key);
    group.stick = std::get<2>(key);
    std::vector<double> mass, box, gyration, particles;
    for (const std::size_t i : members) {
      switch (states[i]) {
        case State::done:
          if (numbers[i]) {
            ++group.clusters;
            mass.push_back(numbers[i]->mass_radius_dimension);
            box.push_back(numbers[i]->box_counting_dimension);
            gyration.push_back(numbers[i]->radius_of_gyration);
            particles.push_back(static_cast<double>(numbers[i]->particles));
          } else {
            ++group.failed;
            summary.problems.push_back(errors[i]);
          }
          break;
        case State::edge:
          ++group.edge_stops;
          break;
        case State::failed:
          ++group.failed;
          break;
        case State::pending:
          ++group.unfinished;
          break;
      }
    }
    group.mass_radius = mean_and_error(mass);
    group.box_counting = mean_and_error(box);
    group.radius_of_gyration = mean_and_error(gyration);
    group.particles = mean_and_error(particles);
    summary.groups.push_back(std::move(group));
  }
  return summary;
}

namespace {

std::string csv_number(double value) {
  return std::isfinite(value) ? json_number(value) : "";
}

// A program name as a CSV field: quoted when it holds a comma, a quote or a line break.
std::string csv_text(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (const char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

}  // namespace

std::string summary_csv(const Summary& summary) {
  std::string text =
      "program,stick_probability,size,clusters,edge_stops,failed,unfinished,"
      "mass_radius_dimension,mass_radius_dimension_stderr,"
      "box_counting_dimension,box_counting_dimension_stderr,"
      "radius_of_gyration,radius_of_gyration_stderr,particles,particles_stderr\n";
  for (const GroupSummary& g : summary.groups) {
    text += csv_text(g.program) + "," + json_number(g.stick) + "," + std::to_string(g.size) + "," +
            std::to_string(g.clusters) + "," + std::to_string(g.edge_stops) + "," +
            std::to_string(g.failed) + "," + std::to_string(g.unfinished);
    for (const MeanError* m :
         {&g.mass_radius, &g.box_counting, &g.radius_of_gyration, &g.particles})
      text += "," + csv_number(m->mean) + "," + csv_number(m->stderr_);
    text += "\n";
  }
  return text;
}

std::string summary_json(const Summary& summary) {
  std::string text = "[";
  bool first = true;
  for (const GroupSummary& g : summary.groups) {
    JsonObject object;
    object.add("program", g.program)
        .add("stick_probability", g.stick)
        .add("size", g.size)
        .add("clusters", static_cast<std::uint64_t>(g.clusters))
        .add("edge_stops", static_cast<std::uint64_t>(g.edge_stops))
        .add("failed", static_cast<std::uint64_t>(g.failed))
        .add("unfinished", static_cast<std::uint64_t>(g.unfinished))
        .add("mass_radius_dimension", g.mass_radius.mean)
        .add("mass_radius_dimension_stderr", g.mass_radius.stderr_)
        .add("box_counting_dimension", g.box_counting.mean)
        .add("box_counting_dimension_stderr", g.box_counting.stderr_)
        .add("radius_of_gyration", g.radius_of_gyration.mean)
        .add("radius_of_gyration_stderr", g.radius_of_gyration.stderr_)
        .add("particles", g.particles.mean)
        .add("particles_stderr", g.particles.stderr_);
    text += first ? "\n" : ",\n";
    text += object.str();
    first = false;
  }
  return text + "\n]\n";
}

}  // namespace dla_sweep

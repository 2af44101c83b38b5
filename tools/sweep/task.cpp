#include "task.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <set>
#include <system_error>

namespace dla_sweep {

namespace {

namespace fs = std::filesystem;

// Task names stay within these characters so that every task file is a plain name in the folder.
bool name_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-' || c == '+';
}

std::string name_part(std::string_view program) {
  std::string out;
  for (const char c : program) out += name_character(c) ? c : '_';
  if (out.empty() || out == "." || out == "..") out = "_" + out;
  return out;
}

bool executable_file(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

template <typename T>
bool parse_integer(std::string_view text, T& value) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return false;
  }
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

std::string in_quotes(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

}  // namespace

Program describe_program(const std::string& path) {
  Program program;
  program.path = path;
  program.name = fs::path(path).filename().string();
  const std::string& name = program.name;
  if (name == "lattice-ref") {
    program.family = Family::reference;
    program.takes_stick = false;
  } else if (name == "lattice-ref-stick" || name == "lattice-hybrid-1" ||
             name == "lattice-hybrid-2" || name == "lattice-hybrid-3") {
    program.family = Family::reference;
  } else if (name.size() == 16 && name.starts_with("lattice-model-") &&
             std::isdigit(static_cast<unsigned char>(name[14])) &&
             std::isdigit(static_cast<unsigned char>(name[15]))) {
    program.family = Family::generic;
  }
  return program;
}

Program resolve_program(const std::string& argument) {
  if (argument.empty()) throw UsageError("PROGRAM: the program name is empty");
  if (argument.find('/') != std::string::npos) {
    std::error_code error;
    const std::string path = fs::absolute(argument, error).lexically_normal().string();
    if (error || !executable_file(path))
      throw UsageError("PROGRAM: " + argument + " is not an executable file");
    return describe_program(path);
  }
  std::vector<std::string> places;
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (!error) places.push_back(self.parent_path().string());
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest(path);
    while (true) {
      const std::size_t colon = rest.find(':');
      const std::string_view dir = rest.substr(0, colon);
      places.emplace_back(dir.empty() ? "." : dir);
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (const std::string& dir : places) {
    const std::string candidate = (fs::path(dir) / argument).string();
    if (executable_file(candidate))
      return describe_program(fs::absolute(candidate, error).lexically_normal().string());
  }
  throw UsageError("PROGRAM: no program " + in_quotes(argument) +
                   " beside lattice-sweep or on PATH");
}

SeedRange parse_seed_range(std::string_view text) {
  SeedRange range;
  const std::size_t dots = text.find("..");
  const std::string_view first = text.substr(0, dots);
  const std::string_view last = dots == std::string_view::npos ? first : text.substr(dots + 2);
  if (!parse_integer(first, range.first) || !parse_integer(last, range.last))
    throw UsageError("--seeds: " + in_quotes(text) +
                     " is not a seed or a range FIRST..LAST of 64-bit integers");
  if (range.first > range.last)
    throw UsageError("--seeds: " + in_quotes(text) +
                     " runs backwards (FIRST must not exceed LAST)");
  return range;
}

std::vector<double> parse_stick_list(const std::vector<std::string>& texts) {
  std::vector<double> sticks;
  for (const std::string& text : texts) {
    double value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size() ||
        !(value > 0.0 && value <= 1.0))
      throw UsageError("--stick: " + in_quotes(text) + " is not a probability in (0, 1]");
    sticks.push_back(value);
  }
  if (sticks.empty()) throw UsageError("--stick: the list is empty");
  return sticks;
}

std::vector<std::int64_t> parse_size_list(const std::vector<std::string>& texts) {
  std::vector<std::int64_t> sizes;
  for (const std::string& text : texts) {
    std::int64_t value = 0;
    if (!parse_integer(std::string_view(text), value) || value < 1)
      throw UsageError("--sizes: " + in_quotes(text) + " is not a particle count of at least 1");
    sizes.push_back(value);
  }
  if (sizes.empty()) throw UsageError("--sizes: the list is empty");
  return sizes;
}

std::string stick_text(double stick) {
  return json_number(stick);
}

std::string task_name(std::string_view program, std::int64_t seed, double stick,
                      std::int64_t size) {
  return name_part(program) + "_seed" + std::to_string(seed) + "_stick" + stick_text(stick) +
         "_size" + std::to_string(size);
}

std::vector<Task> expand(const Sweep& sweep) {
  const Program& program = sweep.program;
  const SeedRange& seeds = sweep.seeds;
  if (program.family == Family::reference &&
      (seeds.first < std::numeric_limits<std::int32_t>::min() ||
       seeds.last > std::numeric_limits<std::int32_t>::max()))
    throw UsageError("--seeds: " + program.name + " takes 32-bit signed seeds (-2147483648 .. " +
                     "2147483647)");
  if (program.family == Family::generic && seeds.first < 0)
    throw UsageError("--seeds: " + program.name + " takes seeds of at least 0");
  for (const double stick : sweep.sticks)
    if (!program.takes_stick && stick != 1.0)
      throw UsageError("--stick: " + program.name + " always sticks; use lattice-ref-stick for " +
                       "stick probability " + stick_text(stick));
  for (const std::int64_t size : sweep.sizes)
    if (program.family == Family::reference && size > std::numeric_limits<std::int32_t>::max())
      throw UsageError("--sizes: " + program.name + " takes at most 2147483647 particles");

  std::vector<double> sticks;
  for (const double stick : sweep.sticks)
    if (std::find(sticks.begin(), sticks.end(), stick) == sticks.end()) sticks.push_back(stick);
  std::vector<std::int64_t> sizes;
  for (const std::int64_t size : sweep.sizes)
    if (std::find(sizes.begin(), sizes.end(), size) == sizes.end()) sizes.push_back(size);

  // Unsigned arithmetic: a range spanning all of int64 must not overflow.
  const std::uint64_t seed_count =
      static_cast<std::uint64_t>(seeds.last) - static_cast<std::uint64_t>(seeds.first) + 1;
  if (seed_count == 0 || seed_count > kMaxTasks ||
      seed_count * sticks.size() * sizes.size() > kMaxTasks)
    throw UsageError("--seeds: the sweep would have more than " + std::to_string(kMaxTasks) +
                     " tasks");

  std::vector<Task> tasks;
  tasks.reserve(seed_count * sticks.size() * sizes.size());
  for (const std::int64_t size : sizes)
    for (const double stick : sticks)
      for (std::uint64_t i = 0; i < seed_count; ++i) {
        Task task;
        task.program = program.name;
        task.path = program.path;
        task.takes_stick = program.takes_stick;
        task.seed = static_cast<std::int64_t>(static_cast<std::uint64_t>(seeds.first) + i);
        task.stick = stick;
        task.size = size;
        task.name = task_name(task.program, task.seed, task.stick, task.size);
        tasks.push_back(std::move(task));
      }
  return tasks;
}

std::vector<std::string> task_arguments(const Task& task, const std::string& csv_path) {
  std::vector<std::string> args{std::to_string(task.seed), std::to_string(task.size)};
  if (task.takes_stick) args.push_back(stick_text(task.stick));
  args.push_back(csv_path);
  return args;
}

JsonObject task_json(const Task& task) {
  JsonObject object;
  object.add("name", task.name)
      .add("program", task.program)
      .add("path", task.path)
      .add("seed", task.seed)
      .add("stick", task.stick)
      .add("size", task.size)
      .add("takes_stick", task.takes_stick);
  return object;
}

Task task_from_json(const JsonFields& fields) {
  Task task;
  task.name = fields.string("name");
  task.program = fields.string("program");
  task.path = fields.string("path");
  task.seed = fields.int64("seed");
  task.stick = fields.number("stick");
  task.size = fields.int64("size");
  const auto& takes = fields.fields_.find("takes_stick");
  if (takes == fields.fields_.end() || takes->second.kind != JsonFields::Value::Kind::boolean)
    throw JsonError("the field \"takes_stick\" is missing or not true/false");
  task.takes_stick = takes->second.text == "true";
  // The name must be the one the parameters give: a line edited to point elsewhere is refused.
  if (task.name != task_name(task.program, task.seed, task.stick, task.size))
    throw JsonError("the task name \"" + task.name + "\" does not match its parameters");
  if (!fs::path(task.path).is_absolute())
    throw JsonError("the program path \"" + task.path + "\" is not absolute");
  return task;
}

}  // namespace dla_sweep

/*
 * Turns the texts of a sweep's command line into a checked list of program runs, and turns a run
 * into program arguments or a JSON object and back. The program is located and classified first,
 * because its family decides which seeds, sticks and sizes are accepted. Parsing checks the form
 * of each value alone; expansion then checks the values against the program and against each other
 * before it builds a task. A task's name is a pure function of its parameters, which lets a task
 * read back from JSON be checked by computing the name again. Bad input ends in a UsageError or a
 * JsonError, so no partial list is returned.
 */
#include "task.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <set>
#include <system_error>
#include <utility>

namespace dla_sweep {

namespace {

namespace fs = std::filesystem;

// Task names stay within these characters so that every task file is a plain name in the folder.
bool name_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-' || c == '+';
}

// Works byte by byte, so "my prog" gives "my_prog" and a two-byte UTF-8 letter gives two
// underscores. A "/" is replaced as well, which keeps a task name from reaching into another
// directory.
std::string name_part(std::string_view program) {
  std::string out;
  for (const char c : program) out += name_character(c) ? c : '_';
  // An empty part or a bare dot name gets an underscore in front: ".." becomes "_..".
  if (out.empty() || out == "." || out == "..") out = "_" + out;
  return out;
}

// The regular-file test is needed because directories usually carry the execute bit too and would
// pass access() alone. stat() follows symbolic links, so a link to an executable counts.
bool executable_file(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

// Succeeds only if the whole text is one number that fits T: "12x" leaves characters over and is
// refused, and an overflow comes back as an error code.
template <typename T>
bool parse_integer(std::string_view text, T& value) {
  // std::from_chars takes no leading "+", so it is stripped here. Without the second test "+-5"
  // would then be read as -5.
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

// Decides by file name alone; the file is not opened. A name that matches no branch keeps the
// defaults of Program: family other, with a stick argument.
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
  } else if (name == "lattice-grow") {
    program.family = Family::generic;  // 64-bit unsigned seed, status 2 for a usage error
  }
  return program;
}

namespace {

// The program at `path`, which goes into the folder's JSON lines and so must read back as UTF-8.
Program described(const std::string& argument, const std::string& path) {
  if (!valid_utf8(path))
    throw UsageError("PROGRAM: the path of " + argument + " is not valid UTF-8");
  return describe_program(path);
}

}  // namespace

// Both branches hand on an absolute, normalized path. task_from_json refuses a relative one, and
// an absolute path still names the same program after a change of working directory.
Program resolve_program(const std::string& argument) {
  if (argument.empty()) throw UsageError("PROGRAM: the program name is empty");
  if (argument.find('/') != std::string::npos) {
    std::error_code error;
    const std::string path = fs::absolute(argument, error).lexically_normal().string();
    if (error || !executable_file(path))
      throw UsageError("PROGRAM: " + argument + " is not an executable file");
    return described(argument, path);
  }
  std::vector<std::string> places;
  std::error_code error;
  // The link /proc/self/exe exists on Linux; where it cannot be read, the search goes on with PATH
  // alone. This directory is pushed first, so a program next to the running executable wins over
  // one of the same name on PATH.
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (!error) places.push_back(self.parent_path().string());
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest(path);
    while (true) {
      const std::size_t colon = rest.find(':');
      // At the last entry colon is npos, and substr then takes all that remains. An empty entry,
      // as in "/bin::/usr/bin", means the current directory by POSIX convention.
      const std::string_view dir = rest.substr(0, colon);
      places.emplace_back(dir.empty() ? "." : dir);
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (const std::string& dir : places) {
    const std::string candidate = (fs::path(dir) / argument).string();
    if (executable_file(candidate))
      return described(argument, fs::absolute(candidate, error).lexically_normal().string());
  }
  throw UsageError("PROGRAM: no program " + in_quotes(argument) +
                   " beside lattice-sweep or on PATH");
}

// Reads sign and digits separately, because no built-in 64-bit type spans -2^63 to 2^64 - 1. With
// `plus` unset a leading "+" is left in place and fails the digit test below.
std::optional<Seed> Seed::parse(std::string_view text, bool plus) {
  Seed seed;
  if (plus && !text.empty() && text.front() == '+') {
    text.remove_prefix(1);
  } else if (!text.empty() && text.front() == '-') {
    seed.negative_ = true;
    text.remove_prefix(1);
  }
  // Requiring a digit here rejects a second sign, as in "--5", and a sign with nothing after it.
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), seed.magnitude_);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
  // A magnitude of exactly 2^63 is allowed, since -2^63 is the lowest seed; one more is refused.
  if (seed.negative_ && seed.magnitude_ > std::uint64_t{1} << 63) return std::nullopt;
  // "-0" becomes plain 0. The defaulted equality compares both fields, so a negative zero would
  // differ from 0.
  if (seed.magnitude_ == 0) seed.negative_ = false;
  return seed;
}

std::strong_ordering operator<=>(const Seed& a, const Seed& b) {
  if (a.negative_ != b.negative_)
    return a.negative_ ? std::strong_ordering::less : std::strong_ordering::greater;
  // Among negatives the larger magnitude is the smaller seed, hence the swapped operands: for -5
  // and -3 it compares 3 with 5 and yields less.
  return a.negative_ ? b.magnitude_ <=> a.magnitude_ : a.magnitude_ <=> b.magnitude_;
}

// A negative seed moves up by shrinking its magnitude. From -1 the magnitude reaches 0 and the
// sign is cleared, which keeps zero non-negative.
Seed Seed::next() const {
  Seed seed = *this;
  if (!negative_) {
    if (magnitude_ != std::numeric_limits<std::uint64_t>::max()) ++seed.magnitude_;
  } else if (--seed.magnitude_ == 0) {
    seed.negative_ = false;
  }
  return seed;
}

// Also returns 0 when `last` lies below this seed, so 0 means either an empty range or one too
// large to count.
std::uint64_t Seed::count_to(const Seed& last) const {
  if (last < *this) return 0;
  std::uint64_t distance = 0;
  // With equal signs the distance is the difference of the magnitudes. With different signs this
  // seed is the negative one, as the test above ensures, and the magnitudes add up: from -2 to 3
  // the distance is 5 and the count 6.
  if (negative_ == last.negative_) {
    distance = negative_ ? magnitude_ - last.magnitude_ : last.magnitude_ - magnitude_;
  } else if (__builtin_add_overflow(magnitude_, last.magnitude_, &distance)) {
    return 0;
  }
  // The added 1 counts the first seed itself; at the maximum distance it would wrap around to 0,
  // the value returned on purpose here.
  return distance == std::numeric_limits<std::uint64_t>::max() ? 0 : distance + 1;
}

std::string Seed::text() const {
  return (negative_ ? "-" : "") + std::to_string(magnitude_);
}

// Splits at the first "..". Without one, both ends are the same seed, so "7" is the range 7..7. An
// open end such as "3.." leaves an empty text, which Seed::parse refuses.
SeedRange parse_seed_range(std::string_view text) {
  SeedRange range;
  const std::size_t dots = text.find("..");
  const std::string_view first = text.substr(0, dots);
  const std::string_view last = dots == std::string_view::npos ? first : text.substr(dots + 2);
  const std::optional<Seed> from = Seed::parse(first, true);
  const std::optional<Seed> to = Seed::parse(last, true);
  if (!from || !to)
    throw UsageError("--seeds: " + in_quotes(text) +
                     " is not a seed or a range FIRST..LAST of whole numbers from "
                     "-9223372036854775808 to 18446744073709551615");
  range.first = *from;
  range.last = *to;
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
    // The range test is written as a negation so that NaN, which std::from_chars can read from
    // "nan", is refused as well: comparisons with NaN are false.
    if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size() ||
        !(value > 0.0 && value <= 1.0))
      throw UsageError("--stick: " + in_quotes(text) + " is not a probability in (0, 1]");
    sticks.push_back(value);
  }
  if (sticks.empty()) throw UsageError("--stick: the list is empty");
  return sticks;
}

// Keeps order and duplicates as given; expand drops the repeats. A leading "+" is accepted, as it
// is for seeds.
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

// The task name, the program's argument and the check in stick_accepted share this spelling, so a
// value is judged by the very text the program receives.
std::string stick_text(double stick) {
  return json_number(stick);
}

// For example, program lattice-ref with seed 7, stick 1 and size 1000 gives
// "lattice-ref_seed7_stick1_size1000". Changing this format makes task_from_json refuse task lines
// written before.
std::string task_name(std::string_view program, const Seed& seed, double stick, std::int64_t size) {
  return name_part(program) + "_seed" + seed.text() + "_stick" + stick_text(stick) + "_size" +
         std::to_string(size);
}

namespace {

// Whether the program reads the stick probability `text` as a number above 0, as its front end
// does: the generic programs round it to single precision (where 1e-50 is 0), the reference
// programs refuse a value that underflows a double.
bool stick_accepted(Family family, const std::string& text) {
  // strtod sets errno on a range error but does not clear it on success, so a stale ERANGE from an
  // earlier call would otherwise refuse a good value.
  errno = 0;
  if (family == Family::generic) return std::strtof(text.c_str(), nullptr) > 0.0f;
  const double value = std::strtod(text.c_str(), nullptr);
  return value > 0.0 && errno != ERANGE;
}

}  // namespace

// Computes the starting state of every seed, sorts by it and collects the runs of equal states. It
// takes memory for each seed, so expand bounds the count before calling.
std::vector<std::vector<Seed>> seeds_with_the_same_run(const Program& program,
                                                       const SeedRange& seeds) {
  std::vector<std::vector<Seed>> groups;
  if (program.family != Family::reference) return groups;
  constexpr std::uint32_t kModulus = 2147483647;
  // (state the generator starts from, seed), for every seed of the range.
  std::vector<std::pair<std::uint32_t, Seed>> starts;
  const std::uint64_t count = seeds.first.count_to(seeds.last);
  starts.reserve(count);
  Seed seed = seeds.first;
  for (std::uint64_t i = 0; i < count; ++i, seed = seed.next()) {
    // Negating in unsigned arithmetic and keeping the low 32 bits gives the two's complement
    // reading. Seed -1 becomes 4294967295, which leaves remainder 1; seed -2 becomes 4294967294,
    // which leaves 0 and is taken as 1. Both therefore share a run with seeds 0 and 1.
    const std::uint64_t magnitude = seed.magnitude();
    const std::uint32_t as_unsigned =
        static_cast<std::uint32_t>(seed.negative() ? std::uint64_t{0} - magnitude : magnitude);
    const std::uint32_t reduced = as_unsigned % kModulus;
    starts.emplace_back(reduced == 0 ? 1 : reduced, seed);
  }
  // Pairs sort by state and then by seed, which puts equal states side by side and each group's
  // seeds in increasing order.
  std::sort(starts.begin(), starts.end());
  for (std::size_t i = 0; i < starts.size();) {
    std::size_t end = i + 1;
    while (end < starts.size() && starts[end].first == starts[i].first) ++end;
    if (end - i > 1) {
      std::vector<Seed> group;
      for (std::size_t j = i; j < end; ++j) group.push_back(starts[j].second);
      groups.push_back(std::move(group));
    }
    i = end;
  }
  // The groups were found in order of state, so they are sorted again by their smallest seed,
  // which stands at the front.
  std::sort(groups.begin(), groups.end(),
            [](const auto& a, const auto& b) { return a.front() < b.front(); });
  return groups;
}

namespace {

// "0 and 1", "-1, 0 and 1".
std::string seed_list(const std::vector<Seed>& seeds) {
  std::string text;
  for (std::size_t i = 0; i < seeds.size(); ++i) {
    if (i > 0) text += i + 1 == seeds.size() ? " and " : ", ";
    text += seeds[i].text();
  }
  return text;
}

// Spells out at most four groups to keep the message short; with six, it ends in "; and 2 more
// sets". An empty result, as for families other than reference, passes.
void refuse_seeds_with_the_same_run(const Program& program, const SeedRange& seeds) {
  const std::vector<std::vector<Seed>> groups = seeds_with_the_same_run(program, seeds);
  if (groups.empty()) return;
  constexpr std::size_t kNamed = 4;
  std::string text;
  for (std::size_t i = 0; i < groups.size() && i < kNamed; ++i)
    text += (i == 0 ? "" : "; ") + seed_list(groups[i]);
  if (groups.size() > kNamed)
    text += "; and " + std::to_string(groups.size() - kNamed) + " more " +
            (groups.size() - kNamed == 1 ? "set" : "sets");
  throw UsageError("--seeds: these seeds give " + program.name + " the same run: " + text +
                   " (it reduces a seed, read as unsigned 32-bit, modulo 2147483647 and takes 0 "
                   "as 1); the seeds 2 .. 2147483646 each give a run of their own");
}

}  // namespace

// All checks run before the first task is built. The order matters in one place: the task count
// must be bounded before seeds are compared with each other.
std::vector<Task> expand(const Sweep& sweep) {
  const Program& program = sweep.program;
  const SeedRange& seeds = sweep.seeds;
  constexpr std::int64_t kInt32Min = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();
  constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
  // Testing both ends covers the whole range, because parse_seed_range ensures that FIRST does not
  // exceed LAST. For the same reason the generic check needs only the first seed.
  if (program.family == Family::reference &&
      !(seeds.first.within(kInt32Min, kInt32Max) && seeds.last.within(kInt32Min, kInt32Max)))
    throw UsageError("--seeds: " + program.name + " takes 32-bit signed seeds (-2147483648 .. " +
                     "2147483647)");
  if (program.family == Family::generic && seeds.first.negative())
    throw UsageError("--seeds: " + program.name + " takes seeds of at least 0");
  if (program.family == Family::other &&
      !(seeds.first.within(kInt64Min, kInt64Max) && seeds.last.within(kInt64Min, kInt64Max)))
    throw UsageError("--seeds: " + program.name + " is called with 64-bit signed seeds");
  for (const double stick : sweep.sticks) {
    if (!program.takes_stick && stick != 1.0)
      throw UsageError("--stick: " + program.name + " always sticks; use lattice-ref-stick for " +
                       "stick probability " + stick_text(stick));
    if (program.takes_stick && !stick_accepted(program.family, stick_text(stick)))
      throw UsageError("--stick: " + program.name + " would refuse " + stick_text(stick) +
                       (program.family == Family::generic
                            ? ": it reads the stick probability in single precision, where it "
                              "is 0 (the smallest it takes is about 1.4e-45)"
                            : ": it underflows a double"));
  }
  for (const std::int64_t size : sweep.sizes)
    if (program.family == Family::reference && size > kInt32Max)
      throw UsageError("--sizes: " + program.name + " takes at most 2147483647 particles");

  // Duplicates are found by value, not by spelling, so 0.5 and 0.50 count once. The first
  // occurrence keeps its place, which sets the order of the tasks.
  std::vector<double> sticks;
  for (const double stick : sweep.sticks)
    if (std::find(sticks.begin(), sticks.end(), stick) == sticks.end()) sticks.push_back(stick);
  std::vector<std::int64_t> sizes;
  for (const std::int64_t size : sweep.sizes)
    if (std::find(sizes.begin(), sizes.end(), size) == sizes.end()) sizes.push_back(size);

  const std::uint64_t seed_count = seeds.first.count_to(seeds.last);
  // seed_count is tested alone first, so the product starts from at most a million and does not
  // wrap for lists of ordinary length. A count of 0 stands for a range too large to count. As an
  // example, 500000 seeds with 3 sticks and 1 size make 1500000 tasks and are refused.
  if (seed_count == 0 || seed_count > kMaxTasks ||
      seed_count * sticks.size() * sizes.size() > kMaxTasks)
    throw UsageError("--seeds: the sweep would have more than " + std::to_string(kMaxTasks) +
                     " tasks");
  refuse_seeds_with_the_same_run(program, seeds);

  std::vector<Task> tasks;
  tasks.reserve(seed_count * sticks.size() * sizes.size());
  for (const std::int64_t size : sizes)
    for (const double stick : sticks) {
      // The loop counts instead of comparing with the last seed: next() stays put at 2^64 - 1, so
      // a loop running while seed <= last would not end there.
      Seed seed = seeds.first;
      for (std::uint64_t i = 0; i < seed_count; ++i, seed = seed.next()) {
        Task task;
        task.program = program.name;
        task.path = program.path;
        task.takes_stick = program.takes_stick;
        task.seed = seed;
        task.stick = stick;
        task.size = size;
        task.name = task_name(task.program, task.seed, task.stick, task.size);
        tasks.push_back(std::move(task));
      }
    }
  return tasks;
}

// lattice-grow takes named options; other programs take seed, size, stick and output path by
// position. The stick is left out for a program without that argument, where the path would
// otherwise land one position too late.
std::vector<std::string> task_arguments(const Task& task, const std::string& csv_path) {
  if (task.program == "lattice-grow") {
    return {"--seed",  task.seed.text(),       "--particles", std::to_string(task.size),
            "--stick", stick_text(task.stick), "--out",       csv_path};
  }
  std::vector<std::string> args{task.seed.text(), std::to_string(task.size)};
  if (task.takes_stick) args.push_back(stick_text(task.stick));
  args.push_back(csv_path);
  return args;
}

// The negative seed is formed by unsigned subtraction and then converted, so -2^63, whose
// magnitude does not fit a signed 64-bit integer, is written correctly too.
JsonObject task_json(const Task& task) {
  JsonObject object;
  // A seed is written as the whole number it is, whichever of the two 64-bit types holds it.
  const auto seed = task.seed.negative() ? dla_tools::Json(std::int64_t(0 - task.seed.magnitude()))
                                         : dla_tools::Json(task.seed.magnitude());
  object.add("name", task.name)
      .add("program", task.program)
      .add("path", task.path)
      .add("seed", seed)
      .add("stick", task.stick)
      .add("size", task.size)
      .add("takes_stick", task.takes_stick);
  return object;
}

// Inverse of task_json that checks what it reads. Later steps build on the name and path, so a
// line that fails a check throws instead of yielding a half-filled task.
Task task_from_json(const JsonFields& fields) {
  Task task;
  task.name = fields.string("name");
  task.program = fields.string("program");
  task.path = fields.string("path");
  // The seed is parsed from the number's own text, because a double holds whole numbers exactly
  // only up to 2^53 and would alter larger seeds. A value such as 1e3 or 2.0 is refused.
  const auto seed = fields.fields_.find("seed");
  const std::optional<Seed> read =
      seed == fields.fields_.end() || seed->second.kind != JsonFields::Value::Kind::number
          ? std::nullopt
          : Seed::parse(seed->second.text);
  if (!read) throw JsonError("the field \"seed\" is missing or not a whole number");
  task.seed = *read;
  task.stick = fields.number("stick");
  task.size = fields.int64("size");
  const auto& takes = fields.fields_.find("takes_stick");
  if (takes == fields.fields_.end() || takes->second.kind != JsonFields::Value::Kind::boolean)
    throw JsonError("the field \"takes_stick\" is missing or not true/false");
  task.takes_stick = takes->second.text == "true";
  // The name must be the one the parameters give: a line edited to point elsewhere is refused.
  if (task.name != task_name(task.program, task.seed, task.stick, task.size))
    throw JsonError("the task name \"" + task.name + "\" does not match its parameters");
  // A relative path would depend on the directory the reading process happens to run in;
  // resolve_program produces absolute ones.
  if (!fs::path(task.path).is_absolute())
    throw JsonError("the program path \"" + task.path + "\" is not absolute");
  return task;
}

}  // namespace dla_sweep

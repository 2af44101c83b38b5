// latticedla: the toolkit's cluster files, measurements and pictures for Python, as (N, 2) int32
// NumPy arrays. Every function here is a binding over the tools' own code: load and save are the
// tools' cluster reader and writer, analyze is lattice-analyze's measurement and JSON, render is
// lattice-render's drawing, and the keyword arguments of analyze and render are read by the
// programs' own command lines, so that they take and refuse exactly what the programs do.
//
// grow() runs lattice-grow's engine and run() one of the simulation programs' engines
// (program_runs.hpp), in process, with the GIL released; their particles come back as the same
// (N, 2) int32 array that load() returns (array_of below), so that every function here takes
// their result as it is. Between walkers the engines look at the clock now and then and, every
// 0.1 s, take the GIL back to let Python run its signal handlers (Ctrl-C raises
// KeyboardInterrupt, which stops the run at that release) and to report progress.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <exception>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "analysis.hpp"
#include "analyze_command.hpp"
#include "cluster.hpp"
#include "cluster_file.hpp"
#include "growth.hpp"
#include "output_file.hpp"
#include "program_runs.hpp"
#include "render_command.hpp"

namespace py = pybind11;
using dla_tools::Point;

namespace {

using Int32Array = py::array_t<std::int32_t, py::array::c_style>;

// Hands `points` to NumPy without a copy: the array owns the vector.
Int32Array array_of(std::vector<Point> points) {
  auto* owned = new std::vector<Point>(std::move(points));
  py::capsule free_when_done(owned, [](void* p) { delete static_cast<std::vector<Point>*>(p); });
  const auto rows = static_cast<py::ssize_t>(owned->size());
  return Int32Array({rows, py::ssize_t{2}}, {py::ssize_t{8}, py::ssize_t{4}},
                    reinterpret_cast<const std::int32_t*>(owned->data()), free_when_done);
}

// The particles of `xy`: an array-like of whole numbers of shape (N, 2), N >= 1, every value in
// the signed 32-bit range.
std::vector<Point> points_of(const py::object& xy) {
  const py::module_ numpy = py::module_::import("numpy");
  py::array array = numpy.attr("asarray")(xy);
  const char kind = array.dtype().kind();
  if (kind != 'i' && kind != 'u') {
    throw py::type_error("xy: expected whole numbers, got an array of dtype " +
                         py::str(array.dtype()).cast<std::string>());
  }
  if (array.ndim() != 2 || array.shape(1) != 2) {
    throw py::value_error("xy: expected shape (N, 2), got " +
                          py::str(array.attr("shape")).cast<std::string>());
  }
  if (array.shape(0) == 0) throw py::value_error("xy: no particles");
  if (array.dtype().itemsize() > 4 || kind == 'u') {
    const py::object low = numpy.attr("min")(array);
    const py::object high = numpy.attr("max")(array);
    if (low.cast<double>() < -2147483648.0 || high.cast<double>() > 2147483647.0) {
      throw py::value_error("xy: a coordinate is outside the signed 32-bit range");
    }
  }
  const Int32Array exact = array.attr("astype")("<i4", py::arg("order") = "C");
  std::vector<Point> points(static_cast<std::size_t>(exact.shape(0)));
  std::memcpy(points.data(), exact.data(), points.size() * sizeof(Point));
  return points;
}

// The path argument as a string: str or os.PathLike.
std::string path_of(const py::object& path, const char* name) {
  py::object text;
  try {
    text = py::module_::import("os").attr("fspath")(path);
  } catch (const py::error_already_set& e) {
    if (!e.matches(PyExc_TypeError)) throw;
  }
  if (!text || !py::isinstance<py::str>(text)) {
    throw py::type_error(std::string(name) + ": expected a str or os.PathLike path");
  }
  return text.cast<std::string>();
}

// One keyword argument as a program's option: nothing for None, else "--option" and its text.
// `whole` admits int only; otherwise int or float. bool is neither.
void add_number(std::vector<std::string>& args, const py::object& value, const char* name,
                const char* option, bool whole) {
  if (value.is_none()) return;
  const bool is_int = py::isinstance<py::int_>(value) && !py::isinstance<py::bool_>(value);
  if (!is_int && (whole || !py::isinstance<py::float_>(value))) {
    throw py::type_error(std::string(name) + ": expected " + (whole ? "an int" : "a number") +
                         ", got " + py::str(value.get_type().attr("__name__")).cast<std::string>());
  }
  args.push_back(option);
  args.push_back(py::repr(value).cast<std::string>());
}

void add_text(std::vector<std::string>& args, const py::object& value, const char* name,
              const char* option) {
  if (value.is_none()) return;
  if (!py::isinstance<py::str>(value)) {
    throw py::type_error(std::string(name) + ": expected a str, got " +
                         py::str(value.get_type().attr("__name__")).cast<std::string>());
  }
  args.push_back(option);
  args.push_back(value.cast<std::string>());
}

// Reads `args` with a program's own command line; a refusal is a ValueError with its message,
// given the keyword's name in place of the option's.
template <typename Command, typename Read>
Command read_command(const char* program, std::vector<std::string> args, Read read) {
  args.insert(args.begin(), program);
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  std::ostringstream out;
  std::ostringstream err;
  auto result = read(static_cast<int>(argv.size()), argv.data(), out, err);
  if (auto* command = std::get_if<Command>(&result)) return std::move(*command);
  std::string message = err.str();
  const std::string prefix = std::string(program) + ": ";
  if (message.rfind(prefix, 0) == 0) message.erase(0, prefix.size());
  while (!message.empty() && message.back() == '\n') message.pop_back();
  // The first line says what is wrong; the rest points to --help, which Python has not.
  message = message.substr(0, message.find('\n'));
  for (std::string::size_type at; (at = message.find("--")) != std::string::npos;) {
    std::string::size_type end = at + 2;
    while (end < message.size() &&
           (std::isalnum(static_cast<unsigned char>(message[end])) || message[end] == '-')) {
      ++end;
    }
    std::string name = message.substr(at + 2, end - at - 2);
    for (char& c : name) c = c == '-' ? '_' : c;
    message.replace(at, end - at, name);
  }
  // The picture is the positional argument `path`.
  if (message.rfind("PICTURE:", 0) == 0) message.replace(0, 7, "path");
  throw py::value_error(message);
}

// The name of a Python value's type, for TypeErrors.
std::string type_name(const py::handle& value) {
  return py::str(value.get_type().attr("__name__")).cast<std::string>();
}

bool is_int(const py::handle& value) {
  return py::isinstance<py::int_>(value) && !py::isinstance<py::bool_>(value);
}

// An int argument (bool is none), or TypeError naming it.
const py::handle& whole(const py::handle& value, const char* name) {
  if (!is_int(value)) {
    throw py::type_error(std::string(name) + ": expected an int, got " + type_name(value));
  }
  return value;
}

// An int argument in 0 ... 2^64 - 1 at least `low`, or TypeError / ValueError naming it.
std::uint64_t count_of(const py::handle& value, const char* name, std::uint64_t low,
                       const char* range) {
  const unsigned long long n = PyLong_AsUnsignedLongLong(whole(value, name).ptr());
  if (n == static_cast<unsigned long long>(-1) && PyErr_Occurred() != nullptr) {
    PyErr_Clear();
    throw py::value_error(std::string(name) + ": " + py::repr(value).cast<std::string>() +
                          " is not " + range);
  }
  if (n < low) {
    throw py::value_error(std::string(name) + ": " + py::repr(value).cast<std::string>() +
                          " is not " + range);
  }
  return n;
}

// The engines' question before a release, answered from Python now and then: every 256 releases
// it reads the clock, and every 0.1 s it takes the GIL to run Python's signal handlers and the
// progress callback. An exception there (KeyboardInterrupt, or one the callback raises) stops the
// run and is raised again by rethrow().
class PythonPulse {
 public:
  PythonPulse(py::object progress, std::uint64_t total)
      : progress_(std::move(progress)), total_(total), last_(std::chrono::steady_clock::now()) {}

  bool operator()(std::uint64_t done) {
    if ((++releases_ & 255u) != 0) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ < std::chrono::milliseconds(100)) return true;
    last_ = now;
    return call(done);
  }

  // With the GIL held: the progress callback at the end of a complete run.
  void finish(std::uint64_t done) {
    if (!progress_.is_none()) progress_(done, total_);
  }

  // With the GIL held: raises what stopped the run.
  void rethrow() {
    if (error_) std::rethrow_exception(error_);
  }

 private:
  bool call(std::uint64_t done) {
    const py::gil_scoped_acquire held;
    try {
      if (PyErr_CheckSignals() != 0) throw py::error_already_set();
      if (!progress_.is_none()) progress_(done, total_);
    } catch (...) {
      error_ = std::current_exception();
      return false;
    }
    return true;
  }

  py::object progress_;
  std::uint64_t total_;
  std::chrono::steady_clock::time_point last_;
  unsigned releases_ = 0;
  std::exception_ptr error_;
};

// lattice-grow's release question, answered by the pulse.
struct GrowMonitor {
  PythonPulse& pulse;
  bool at_release(std::uint64_t particles, double, std::uint64_t) { return pulse(particles); }
};

Int32Array grow_cluster(const py::object& particles, const py::object& stick,
                        const py::object& seed, const py::object& model, const py::object& threads,
                        const py::object& progress) {
  grow::Params params;
  params.particles = count_of(particles, "particles", 1, "a whole number of at least 1");
  if (!(is_int(stick) || py::isinstance<py::float_>(stick))) {
    throw py::type_error("stick: expected a number, got " + type_name(stick));
  }
  params.stick = stick.cast<double>();
  if (!(params.stick > 0.0 && params.stick <= 1.0)) {
    throw py::value_error("stick: " + py::repr(stick).cast<std::string>() + " is not in (0, 1]");
  }
  params.seed = count_of(seed, "seed", 0, "a whole number 0 ... 18446744073709551615");
  if (!py::isinstance<py::str>(model)) {
    throw py::type_error("model: expected a str, got " + type_name(model));
  }
  const std::string model_text = model.cast<std::string>();
  if (model_text == "free") {
    params.model = grow::Model::free;
  } else if (model_text == "reference") {
    params.model = grow::Model::reference;
  } else {
    throw py::value_error("model: \"" + model_text + "\" is neither free nor reference");
  }
  const std::uint64_t workers = count_of(threads, "threads", 0, "a whole number 0 ... 4294967295");
  if (workers > UINT32_MAX) {
    throw py::value_error("threads: " + py::repr(threads).cast<std::string>() +
                          " is not a whole number 0 ... 4294967295");
  }
  params.threads = workers != 0 ? static_cast<std::uint32_t>(workers)
                                : std::max(1u, std::thread::hardware_concurrency());
  if (!progress.is_none() && !PyCallable_Check(progress.ptr())) {
    throw py::type_error("progress: expected a callable or None, got " + type_name(progress));
  }

  PythonPulse pulse(progress, params.particles);
  std::vector<Point> points;
  bool complete = false;
  {
    const py::gil_scoped_release unlocked;
    grow::Growth growth(params);
    GrowMonitor monitor{pulse};
    complete = growth.run(monitor);
    if (complete) {
      // The one copy: the engine's sites become the array's particles.
      static_assert(sizeof(grow::Site) == sizeof(Point));
      points.resize(growth.particles().size());
      std::memcpy(points.data(), growth.particles().data(), points.size() * sizeof(Point));
    }
  }
  if (!complete) pulse.rethrow();
  pulse.finish(points.size());
  return array_of(std::move(points));
}

Int32Array run_program(const py::object& program, const py::object& seed,
                       const py::object& max_particles, const py::object& stick) {
  if (!py::isinstance<py::str>(program)) {
    throw py::type_error("program: expected a str, got " + type_name(program));
  }
  latticedla::ProgramRequest request;
  request.program = program.cast<std::string>();
  request.seed = py::str(whole(seed, "seed")).cast<std::string>();
  request.max_particles = py::str(whole(max_particles, "max_particles")).cast<std::string>();
  if (!stick.is_none()) {
    if (!(is_int(stick) || py::isinstance<py::float_>(stick))) {
      throw py::type_error("stick: expected a number, got " + type_name(stick));
    }
    // The shortest text that reads back as the value, as a command line would give it.
    request.stick = py::repr(stick).cast<std::string>();
  }
  PythonPulse pulse(py::none(), 0);
  std::vector<Point> points;
  try {
    const py::gil_scoped_release unlocked;
    points = latticedla::run_program(request, std::ref(pulse));
  } catch (const latticedla::Refusal& e) {
    throw py::value_error(e.what());
  } catch (const latticedla::Stopped&) {
    pulse.rethrow();
    throw;
  }
  return array_of(std::move(points));
}

Int32Array load(const py::object& path) {
  const std::string file = path_of(path, "path");
  std::vector<Point> points;
  try {
    py::gil_scoped_release unlocked;
    points = dla_tools::read_cluster_file(file);
  } catch (const dla_tools::CsvError& e) {
    throw py::value_error(e.what());
  }
  return array_of(std::move(points));
}

void save(const py::object& path, const py::object& xy) {
  const std::string file = path_of(path, "path");
  const std::vector<Point> points = points_of(xy);
  try {
    py::gil_scoped_release unlocked;
    dla_tools::write_cluster_file(file, points);
  } catch (const dla_tools::OutputError& e) {
    throw py::value_error(e.what());
  }
}

py::object analyze(const py::object& xy, const py::object& n_min, const py::object& n_max,
                   const py::object& r_min, const py::object& r_max) {
  const std::vector<Point> points = points_of(xy);
  std::vector<std::string> args{"-", "--json"};
  add_number(args, n_min, "n_min", "--n-min", true);
  add_number(args, n_max, "n_max", "--n-max", true);
  add_number(args, r_min, "r_min", "--r-min", false);
  add_number(args, r_max, "r_max", "--r-max", false);
  const auto command = read_command<dla_tools::AnalyzeCommand>("lattice-analyze", args,
                                                               dla_tools::read_analyze_command);
  std::string json;
  {
    py::gil_scoped_release unlocked;
    json = dla_tools::to_json(dla_tools::analyze(points, command.ranges));
  }
  // The very text lattice-analyze --json prints, read by Python's own parser.
  return py::module_::import("json").attr("loads")(json);
}

void render(const py::object& xy, const py::object& path, const py::object& size,
            const py::object& colormap, const py::object& color, const py::object& background,
            const py::object& margin, bool colorbar) {
  const std::vector<Point> points = points_of(xy);
  std::vector<std::string> args{"-", path_of(path, "path")};
  add_number(args, size, "size", "--size", true);
  add_text(args, colormap, "colormap", "--colormap");
  add_text(args, color, "color", "--color");
  add_text(args, background, "background", "--background");
  add_number(args, margin, "margin", "--margin", false);
  if (colorbar) args.push_back("--colorbar");
  const auto command = read_command<dla_tools::RenderCommand>("lattice-render", args,
                                                              dla_tools::read_render_command);
  try {
    py::gil_scoped_release unlocked;
    dla_tools::draw_cluster(points, command.options,
                            *dla_tools::picture_format_of(command.picture_path))
        .write(command.picture_path);
  } catch (const dla_tools::OutputError& e) {
    throw py::value_error(e.what());
  } catch (const std::runtime_error& e) {
    throw py::value_error("cannot draw " + command.picture_path + ": " + e.what());
  }
}

}  // namespace

PYBIND11_MODULE(latticedla, m) {
  m.doc() =
      "Clusters of diffusion-limited aggregation on the square lattice, as NumPy arrays.\n\n"
      "A cluster is an (N, 2) int32 array of lattice sites (x, y), one row per particle in the\n"
      "order they froze, the seed first: what the simulation programs write to their CSV files.";
  m.def(
      "grow", &grow_cluster, py::arg("particles"), py::arg("stick") = 1.0, py::arg("seed") = 1,
      py::arg("model") = "free", py::arg("threads") = 1, py::arg("progress") = py::none(),
      R"(grow(particles, stick=1.0, seed=1, model="free", threads=1, progress=None) -> numpy.ndarray

Grows one cluster with lattice-grow's engine and returns its particles: an (N, 2) int32
array of lattice sites in arrival order, the seed particle (0, 0) first. The same arguments
give the same particles as `lattice-grow --particles N --stick P --seed S --model M` writes,
on every machine.

Walkers cross empty space in jumps drawn from the exact exit law of squares that hold no site
next to the cluster and take single steps beside it, so the clusters have exactly the
distribution of the single-step rules: a walker steps to one of its four neighbours at random,
a step onto the cluster is refused, and on a site next to the cluster it freezes with
probability `stick` per occupied neighbour.

Models:
  "free"       (default) killing-free growth: walkers come from far away and are never
               discarded (the arrival law of each particle is that of a walker from infinity
               to within 2e-7 in total variation).
  "reference"  the rules of lattice-ref-stick without its lattice edge: release on the add
               circle max(1.2 r, r + 5), kill circle 1.7 times it.

Arguments:
  particles  particles in the cluster, the seed included (an int >= 1)
  stick      stick probability per occupied neighbour, in (0, 1]
  seed       an int 0 ... 2**64 - 1; particle k draws from its own ChaCha12 stream of (seed, k)
  model      "free" or "reference"
  threads    worker threads (an int >= 0, 0 for all cores); does not change the result
  progress   None, or a callable called now and then (about every 0.1 s) and at the end as
             progress(particles_done, particles)

The GIL is released while the cluster grows. Ctrl-C stops the run at the next release and
raises KeyboardInterrupt; an exception from progress stops it likewise. Wrong types raise
TypeError, refused values ValueError, naming the argument.)");
  m.def("run", &run_program, py::arg("program"), py::arg("seed"), py::arg("max_particles"),
        py::arg("stick") = py::none(),
        R"(run(program, seed, max_particles, stick=None) -> numpy.ndarray

Runs one of the toolkit's simulation programs in process, with its own engine, and returns
the particles its CSV file would hold: an (N, 2) int32 array in freezing order, the seed
first. N is max_particles, or fewer when the run stops at the program's lattice edge.

  program        a name of programs.txt: lattice-ref, lattice-ref-stick, lattice-hybrid-1 ...
                 3, lattice-model-01 ... 12 (programs() lists them)
  seed           an int, read as the program reads its seed (the reference and hybrid
                 programs take -2**31 ... 2**31 - 1, the model programs 0 ... 2**64 - 1;
                 lattice-model-03, 07, 08, 09, 10 and 11 are seeded by the operating
                 system and ignore it)
  max_particles  an int, read as the program reads it
  stick          the stick probability per occupied neighbour (None: 1); lattice-ref takes
                 none

The arguments are read by the programs' own readers: what a program refuses raises ValueError
naming the argument, a wrong type TypeError. The GIL is released while the engine runs;
Ctrl-C raises KeyboardInterrupt at the next release. Runs go one at a time.)");
  m.def(
      "programs",
      [] {
        py::list names;
        for (const std::string& name : latticedla::program_names()) names.append(name);
        return names;
      },
      "programs() -> list[str]\n\nThe names run() takes, in the order of programs.txt.");
  m.def("load", &load, py::arg("path"),
        "load(path) -> numpy.ndarray\n\n"
        "Reads a cluster file as the tools read it: the CSV forms 'x,y' and 'x, y', or NumPy's\n"
        ".npy (version 1.0, '<i4', shape (N, 2)) when the name ends in .npy. Returns an (N, 2)\n"
        "int32 array. A file that is missing or not a cluster raises ValueError naming it.");
  m.def("save", &save, py::arg("path"), py::arg("xy"),
        "save(path, xy) -> None\n\n"
        "Writes the cluster xy (whole numbers of shape (N, 2)) to path, whole or not at all: as\n"
        ".npy when the name ends in .npy, otherwise as CSV with the header 'x,y'.");
  m.def("analyze", &analyze, py::arg("xy"), py::kw_only(), py::arg("n_min") = py::none(),
        py::arg("n_max") = py::none(), py::arg("r_min") = py::none(), py::arg("r_max") = py::none(),
        "analyze(xy, *, n_min=None, n_max=None, r_min=None, r_max=None) -> dict\n\n"
        "Measures the cluster xy as lattice-analyze --json does and returns its object: the\n"
        "particle count, extent, radii, centre of mass and the fractal dimension from the\n"
        "growth of the radius of gyration (fitted over n_min ... n_max particles), the\n"
        "mass-radius relation (over radii r_min ... r_max) and box counting. None keeps the\n"
        "program's default range.");
  m.def("render", &render, py::arg("xy"), py::arg("path"), py::kw_only(),
        py::arg("size") = py::none(), py::arg("colormap") = py::none(),
        py::arg("color") = py::none(), py::arg("background") = py::none(),
        py::arg("margin") = py::none(), py::arg("colorbar") = false,
        "render(xy, path, *, size=None, colormap=None, color=None, background=None,\n"
        "       margin=None, colorbar=False) -> None\n\n"
        "Draws the cluster xy to path (.png, .svg or .pdf) as lattice-render does: one square\n"
        "per particle coloured along the arrival order by colormap (viridis, magma, inferno,\n"
        "plasma, cividis) or all in one color '#rrggbb'; size is the picture's longer side in\n"
        "pixels (800), background 'dark', 'light' or '#rrggbb', margin the blank border as a\n"
        "fraction of the cluster's extent (0.05), colorbar a bar mapping colours to arrival.");
}

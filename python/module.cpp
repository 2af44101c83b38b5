// latticedla: the toolkit's cluster files, measurements and pictures for Python, as (N, 2) int32
// NumPy arrays. Every function here is a binding over the tools' own code: load and save are the
// tools' cluster reader and writer, analyze is lattice-analyze's measurement and JSON, render is
// lattice-render's drawing, and the keyword arguments of analyze and render are read by the
// programs' own command lines, so that they take and refuse exactly what the programs do.
//
// Growing clusters slots in beside these: a grow() or run() binding calls an engine with the GIL
// released and hands its particles over as the same (N, 2) int32 array that load() returns
// (array_of below), so that every function here takes its result as it is.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "analysis.hpp"
#include "analyze_command.hpp"
#include "cluster.hpp"
#include "cluster_file.hpp"
#include "output_file.hpp"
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

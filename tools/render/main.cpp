// lattice-render: the picture of a cluster CSV as a PNG, SVG or PDF file, by the extension.
//
// Exit status: 0 on success, 1 when the cluster cannot be read or the picture cannot be written,
// 2 for a usage error. The picture is written whole or not at all.
#include <CLI/CLI.hpp>

#include <filesystem>
#include <iostream>
#include <string>

#include "cluster.hpp"
#include "cluster_picture.hpp"
#include "colormap.hpp"
#include "font_cache.hpp"
#include "output_file.hpp"
#include "picture_file.hpp"
#include "tool_cli.hpp"

namespace {

constexpr int kExitInputOutput = 1;
constexpr int kExitUsage = 2;

}  // namespace

int main(int argc, char** argv) {
  const dla_tools::FontCacheRelease release_fonts_at_exit;
  CLI::App app{
      "Draws a cluster: one square per particle, coloured from the first particle to "
      "arrive to the last.",
      "lattice-render"};
  dla_tools::set_up_tool_command_line(app, "lattice-render");
  std::string cluster_path;
  std::string picture_path;
  dla_tools::PictureOptions options;
  std::string colormap_name = "viridis";
  std::string single_colour;
  std::string background = "dark";
  app.add_option("CLUSTER.csv", cluster_path, "cluster CSV written by a simulation program")
      ->required();
  app.add_option("PICTURE", picture_path,
                 "picture to write: its extension, .png, .svg or .pdf, chooses the format")
      ->required()
      ->check(dla_tools::picture_path_problem, ".png|.svg|.pdf");
  app.add_option("-s,--size", options.size, "pixels along the longer side of the picture")
      ->transform(dla_tools::whole_number_in(1, dla_tools::kMaxPictureSize))
      ->capture_default_str();
  auto* colormap_option =
      app.add_option("-c,--colormap", colormap_name, "colour map along the arrival order")
          ->check(CLI::IsMember(dla_tools::colormap_names()))
          ->capture_default_str();
  app.add_option("--color", single_colour, "draw every particle in this one colour, #rrggbb")
      ->check(
          [](const std::string& text) {
            return dla_tools::parse_rgb(text) ? std::string() : "not a colour #rrggbb: " + text;
          },
          "#RRGGBB")
      ->excludes(colormap_option);
  auto* single_colour_option = app.get_option("--color");
  app.add_flag("--colorbar", options.colour_bar,
               "add a colour bar that maps the colours to the arrival order")
      ->excludes(single_colour_option);
  app.add_option("-b,--background", background, "background: dark, light or #rrggbb")
      ->check(
          [](const std::string& text) {
            return text == "dark" || text == "light" || dla_tools::parse_rgb(text)
                       ? std::string()
                       : "not dark, light or a colour #rrggbb: " + text;
          },
          "dark|light|#RRGGBB")
      ->capture_default_str();
  app.add_option("-m,--margin", options.margin,
                 "blank border on each side, as a fraction of the cluster's longer extent")
      ->check(CLI::Range(0.0, 1.0))
      ->capture_default_str();
  app.footer(
      "Exit status: 0 success, 1 the cluster cannot be read or the picture cannot be written, "
      "2 usage error.");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // --help and --version end here too, with status 0.
    return app.exit(e) == 0 ? 0 : kExitUsage;
  }

  options.colours = single_colour.empty()
                        ? *dla_tools::Colormap::named(colormap_name)
                        : dla_tools::Colormap::single(*dla_tools::parse_rgb(single_colour));
  if (background == "dark") {
    options.background = {0x10, 0x10, 0x14};
  } else if (background == "light") {
    options.background = {0xff, 0xff, 0xff};
  } else {
    options.background = *dla_tools::parse_rgb(background);
  }
  {
    std::error_code error;
    if (std::filesystem::equivalent(cluster_path, picture_path, error)) {
      std::cerr << "lattice-render: the picture " << picture_path
                << " is the cluster file itself; choose another path\n";
      return kExitUsage;
    }
  }

  try {
    const auto cluster = dla_tools::read_cluster_csv(cluster_path);
    dla_tools::draw_cluster(cluster, options, *dla_tools::picture_format_of(picture_path))
        .write(picture_path);
  } catch (const dla_tools::CsvError& e) {
    std::cerr << "lattice-render: " << e.what() << '\n';
    return kExitInputOutput;
  } catch (const dla_tools::OutputError& e) {
    std::cerr << "lattice-render: " << e.what() << '\n';
    return kExitInputOutput;
  } catch (const std::runtime_error& e) {
    std::cerr << "lattice-render: cannot draw " << picture_path << ": " << e.what() << '\n';
    return kExitInputOutput;
  }
  return 0;
}

/*
 * Declares the options with CLI11, parses the arguments and turns the accepted text into drawing
 * options. Paths, size, margin and the colour bar flag are written straight into the command,
 * while colours are first held as text and converted once parsing has succeeded. The conversions
 * dereference optionals without testing them, so they depend on the checks attached to the
 * options: loosening a check means changing the conversion below it too.
 */
#include "render_command.hpp"

#include <CLI/CLI.hpp>

#include <cmath>

#include "colormap.hpp"
#include "tool_cli.hpp"

namespace dla_tools {

std::variant<RenderCommand, int> read_render_command(int argc, const char* const* argv,
                                                     std::ostream& out, std::ostream& err) {
  CLI::App app{
      "Draws a cluster: one square per particle, coloured from the first particle to "
      "arrive to the last.",
      "lattice-render"};
  set_up_tool_command_line(app, "lattice-render");
  RenderCommand command;
  // An alias into the command, so whatever is set through it is part of what is returned. CLI11
  // keeps references to these variables, so they must outlive the parse.
  PictureOptions& options = command.options;
  std::string colormap_name = "viridis";
  std::string single_colour;
  std::string background = "dark";
  // A CLI11 check accepts a value by returning an empty string; other text is the error message.
  // The check is needed beside required(), which an empty argument still satisfies.
  app.add_option("CLUSTER.csv", command.cluster_path,
                 "cluster written by a simulation program (CSV, or NumPy .npy by extension)")
      ->required()
      ->check([](const std::string& text) { return text.empty() ? "the path is empty" : ""; },
              "PATH");
  app.add_option("PICTURE", command.picture_path,
                 "picture to write: its extension, .png, .svg or .pdf, chooses the format")
      ->required()
      ->check(picture_path_problem, ".png|.svg|.pdf");
  app.add_option("-s,--size", options.size, "pixels along the longer side of the picture")
      ->transform(whole_number_in(1, kMaxPictureSize))
      ->capture_default_str();
  auto* colormap_option =
      app.add_option("-c,--colormap", colormap_name, "colour map along the arrival order")
          ->check(CLI::IsMember(colormap_names()))
          ->capture_default_str();
  // The exclusion counts only options given on the command line, so the default colour map does
  // not clash with this one.
  auto* single_colour_option =
      app.add_option("--color", single_colour, "draw every particle in this one colour, #rrggbb")
          ->check(
              [](const std::string& text) {
                return parse_rgb(text) ? std::string() : "not a colour #rrggbb: " + text;
              },
              "#RRGGBB")
          ->excludes(colormap_option);
  app.add_flag("--colorbar", options.colour_bar,
               "add a colour bar that maps the colours to the arrival order")
      ->excludes(single_colour_option);
  app.add_option("-b,--background", background, "background: dark, light or #rrggbb")
      ->check(
          [](const std::string& text) {
            return text == "dark" || text == "light" || parse_rgb(text)
                       ? std::string()
                       : "not dark, light or a colour #rrggbb: " + text;
          },
          "dark|light|#RRGGBB")
      ->capture_default_str();
  // A range check alone lets NaN through: every comparison with it is false.
  app.add_option("-m,--margin", options.margin,
                 "blank border on each side, as a fraction of the cluster's longer extent")
      ->check(CLI::Range(0.0, 1.0))
      ->check(
          [](const std::string& text) {
            double value = 0;
            return CLI::detail::lexical_cast(text, value) && std::isfinite(value)
                       ? std::string()
                       : "not a number from 0 to 1: " + text;
          },
          "FRACTION")
      ->capture_default_str();
  app.footer(
      "Exit status: 0 success, 1 the cluster cannot be read or the picture cannot be written, "
      "2 usage error.");
  // CLI11 has its own nonzero codes for different errors; all become kRenderUsageStatus, so the
  // caller gets 0 or 2.
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // --help and --version end here too, with status 0.
    return app.exit(e, out, err) == 0 ? 0 : kRenderUsageStatus;
  }

  // An empty single_colour means the option was not given, because its check refuses empty text.
  // The default "viridis" must stay a name in the colour map table, or this lookup yields nothing
  // to dereference.
  options.colours = single_colour.empty() ? *Colormap::named(colormap_name)
                                          : Colormap::single(*parse_rgb(single_colour));
  if (background == "dark") {
    options.background = {0x10, 0x10, 0x14};
  } else if (background == "light") {
    options.background = {0xff, 0xff, 0xff};
  } else {
    // The check on the option let through only the two words above or text that parse_rgb accepts.
    options.background = *parse_rgb(background);
  }
  return command;
}

}  // namespace dla_tools

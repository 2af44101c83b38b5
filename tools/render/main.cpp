// lattice-render: the picture of a cluster CSV as a PNG, SVG or PDF file, by the extension.
//
// Exit status: 0 on success, 1 when the cluster cannot be read or the picture cannot be written,
// 2 for a usage error. The picture is written whole or not at all.
#include <filesystem>
#include <iostream>
#include <new>
#include <string>
#include <variant>
#include <vector>

#include "cluster.hpp"
#include "cluster_file.hpp"
#include "cluster_picture.hpp"
#include "font_cache.hpp"
#include "output_file.hpp"
#include "picture_file.hpp"
#include "render_command.hpp"
#include "run_control.hpp"

namespace {

constexpr int kExitInputOutput = 1;
constexpr int kExitUsage = dla_tools::kRenderUsageStatus;

}  // namespace

int main(int argc, char** argv) {
  const dla_tools::FontCacheRelease release_fonts_at_exit;
  dla_run::prepare_process();
  dla_run::install_ending_handlers();
  const auto read = dla_tools::read_render_command(argc, argv, std::cout, std::cerr);
  if (const int* status = std::get_if<int>(&read)) return *status;
  const auto& [cluster_path, picture_path, options] = std::get<dla_tools::RenderCommand>(read);
  {
    std::error_code error;
    if (std::filesystem::equivalent(cluster_path, picture_path, error)) {
      std::cerr << "lattice-render: the picture " << picture_path
                << " is the cluster file itself; choose another path\n";
      return kExitUsage;
    }
  }

  std::vector<dla_tools::Point> cluster;
  try {
    cluster = dla_tools::read_cluster_file(cluster_path);
  } catch (const dla_tools::CsvError& e) {
    std::cerr << "lattice-render: " << e.what() << '\n';
    return kExitInputOutput;
  }
  try {
    dla_tools::draw_cluster(cluster, options, *dla_tools::picture_format_of(picture_path))
        .write(picture_path);
  } catch (const dla_tools::OutputError& e) {
    std::cerr << "lattice-render: " << e.what() << '\n';
    return kExitInputOutput;
  } catch (const std::runtime_error& e) {
    std::cerr << "lattice-render: cannot draw " << picture_path << ": " << e.what() << '\n';
    return kExitInputOutput;
  } catch (const std::bad_alloc&) {
    std::cerr << "lattice-render: cannot draw " << picture_path << ": not enough memory\n";
    return kExitInputOutput;
  }
  return 0;
}

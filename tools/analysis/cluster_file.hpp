// Reading and writing a cluster file of either kind by its extension: NumPy's .npy, or the CSV
// forms (cluster.hpp) otherwise.
//
// Clusters in NumPy's .npy format, so that Python reads a large cluster in one np.load instead of
// parsing text.
//
// The one form written and read is format version 1.0 holding a C-ordered array of little-endian
// 32-bit integers of shape (N, 2), one row per particle in the order they froze, the seed first:
// what np.save writes for np.asarray(xy, dtype="<i4") of shape (N, 2). The header is NumPy's
// dictionary literal, e.g. {'descr': '<i4', 'fortran_order': False, 'shape': (3, 2), }, padded
// with spaces to a multiple of 64 bytes and ended by a line feed. Another version, another dtype,
// Fortran order, another shape, a cluster of no particle, a malformed header and a file whose
// data is shorter or longer than its shape says are refused with a message naming the file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cluster.hpp"

namespace dla_tools {

// Parses the whole bytes of a .npy file. `name` is what messages call them (usually the path).
// Throws CsvError (the tools' one error for an unreadable cluster file).
std::vector<Point> parse_cluster_npy(std::string_view bytes, std::string_view name);

// The bytes of the .npy file that holds `cluster`.
std::string cluster_npy_bytes(const std::vector<Point>& cluster);

// The bytes before the data of a .npy file of `particles` rows, and the 8 bytes of one row, for
// writers that stream a cluster (cluster_npy_bytes is the header, then every row).
std::string cluster_npy_header(std::uint64_t particles);
void put_npy_row(char* row, std::int32_t x, std::int32_t y);

// Reads the .npy file at `path`: the header first, then exactly the data it announces, so that a
// device that never ends is not read without end. Throws CsvError naming the path.
std::vector<Point> read_cluster_npy(const std::string& path);

// Whether `path` names a NumPy .npy file (by its extension, in any case).
bool is_npy_path(std::string_view path);

// Reads a cluster file of either kind by its extension: .npy, CSV otherwise.
std::vector<Point> read_cluster_file(const std::string& path);

// The CSV text of `cluster` in the "x,y" form: the header, then one row per particle.
std::string cluster_csv_text(const std::vector<Point>& cluster);

// Writes `cluster` to `path` as .npy or "x,y" CSV by its extension, whole or not at all. Throws
// OutputError (output_file.hpp) naming the path.
void write_cluster_file(const std::string& path, const std::vector<Point>& cluster);

}  // namespace dla_tools

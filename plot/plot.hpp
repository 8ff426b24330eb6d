// Draws with gnuplot: the data and a script are written beside the picture, then gnuplot
// runs the script. The drawing is generic; a sweep or scaling series is one thing it draws.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "report/latency.hpp"
#include "report/loaded.hpp"
#include "report/matrix.hpp"
#include "report/series.hpp"

namespace memband::plot {

// The files of one plot: the picture, and beside it its data and its gnuplot script.
struct PlotFiles {
  std::string image;   // "sweep.svg" or "sweep.png"
  std::string data;    // "sweep.dat": one row per point, the median GB/s of each kernel
  std::string script;  // "sweep.gp"
};

// The data and script names beside `image` (its extension replaced by .dat and .gp).
PlotFiles plot_files(const std::string& image);

// The data file: a comment line naming the columns, then per point the size in bytes (or
// the thread count) and for each kernel: the bytes it touches (report::bytes_touched(); for
// scaling, the threads), its median GB/s, 1 where --stores auto switched, 1 where its
// figure is unreliable, 1 where the point is incomplete (not validated), else 0.
std::string plot_data(const report::Series& series);

// The data columns (from 1) of kernel k (from 0) of plot_data(): its x, its GB/s, and its
// flags: stores switched, unreliable, incomplete.
int x_column(std::size_t k);
int y_column(std::size_t k);
int switch_column(std::size_t k);
int unreliable_column(std::size_t k);
int incomplete_column(std::size_t k);

// The gnuplot script that draws `series` from files.data into files.image: for a sweep,
// GB/s against the bytes each kernel touches on a log2 axis, with a dashed line at each
// cache size the threads reach together (where every kernel's knee falls); for scaling,
// GB/s against threads; one line per kernel, titled with processor, sizes, stores, threads
// and date; open marks around the points where the stores switched, the unreliable figures
// and the incomplete points, each with an entry in the key where some point has it.
std::string gnuplot_script(const report::Series& series, const PlotFiles& files);

// ---------------------------------------------------------------------------------------
// What every plot shares.

// The colour of line k: dark enough on white (no yellow), told apart in order.
std::string line_colour(std::size_t k);

// The x range from `first` to `last` bytes (on a log2 axis) with a tic at each power of two
// from 1 KiB, named in binary units.
std::string size_axis(std::uint64_t first, std::uint64_t last);

// The key, below the plot, as every plot sets it.
std::string key_lines();

// The marks every plot draws around a point: an unreliable figure (fewer clean samples than
// asked for: "?" in the tables) and an incomplete point, each open, in black.
inline constexpr const char* kUnreliableStyle = "pointtype 6 pointsize 2.2 linecolor rgb 'black'";
inline constexpr const char* kUnreliableTitle = "unreliable (too few clean samples)";
inline constexpr const char* kIncompleteStyle = "pointtype 4 pointsize 2.8 linecolor rgb 'black'";

// ", \\\n     DATA using X:($FLAG > 0 ? Y : 1/0) with points STYLE title 'TITLE'": a mark
// where column `flag` is 1 (no entry in the key for an empty title).
std::string marker_plot(const std::string& data, int x, const std::string& y, int flag,
                        const char* style, const std::string& title);

// Whether every file of the plot can be written, checked before anything is measured;
// `error` says which cannot, in one line.
bool check_plot_files(const PlotFiles& files, std::string& error);

// A gnuplot string in single quotes (only a doubled quote is special there); a name with a
// control character must be refused before it gets here.
std::string gnuplot_quoted(const std::string& text);

// A file name as a gnuplot string that gnuplot takes only as a file: a relative name gets
// "./" in front, since a name that begins with '<' or '|' is a command to gnuplot, '$' a
// datablock and '-' standard input.
std::string gnuplot_file(const std::string& path);

// A number for a data file: fixed-point with `digits` decimals, whatever the locale.
std::string gnuplot_number(double value, int digits);

// The caches as vertical lines over an x axis of bytes from `first` to `last`: each level
// reported at what `threads` workers reach of it (dashed, grey), and each as the curve's knee
// showed it behave (solid, orange, "L3 as measured").
std::string cache_lines(const std::vector<topology::Cache>& caches, std::size_t threads,
                        const std::vector<report::MeasuredLevel>& measured, std::uint64_t first,
                        std::uint64_t last);

// The script's first lines: the terminal that the image's extension (.png, else SVG) asks
// for, at `width` x `height`, and the output file.
std::string terminal_lines(const PlotFiles& files, int width, int height);

// How draw_plot() ended.
enum class PlotStatus { ok, cannot_write, gnuplot_missing, gnuplot_failed };

// How long gnuplot may take to draw before it is stopped.
inline constexpr double kGnuplotSeconds = 120.0;

// The script that draws the data of `files.data` into `files.image`, for any such files.
using ScriptMaker = std::function<std::string(const PlotFiles& files)>;

// Writes `data` and the script, then runs `gnuplot` (a name looked up on PATH, or a path)
// on a copy of the script that draws into a temporary image, which becomes `image` once
// gnuplot has made it whole; `error` says what went wrong, in one line. Each file is whole
// or absent.
PlotStatus draw_with_gnuplot(const std::string& image, const std::string& data,
                             const ScriptMaker& script, const std::string& gnuplot,
                             std::string& error);

// draw_with_gnuplot() of a series: plot_data() drawn by gnuplot_script().
PlotStatus draw_plot(const report::Series& series, const std::string& image,
                     const std::string& gnuplot, std::string& error);

// A latency sweep's data: per size in bytes the median ns per load of each chain count.
std::string plot_data(const report::Latency& latency);

// Its script: ns per load on a log axis against a log2 size axis, a dashed line at each
// cache's size, one line per chain count.
std::string gnuplot_script(const report::Latency& latency, const PlotFiles& files);

// A loaded run's data: per delay the load's median GB/s and the chase's median ns per load.
std::string plot_data(const report::Loaded& loaded);

// Its script: ns per load against the load's GB/s, one line titled with the load kernel.
std::string gnuplot_script(const report::Loaded& loaded, const PlotFiles& files);

// draw_with_gnuplot() of a latency sweep or a loaded run.
PlotStatus draw_plot(const report::Latency& latency, const std::string& image,
                     const std::string& gnuplot, std::string& error);
PlotStatus draw_plot(const report::Loaded& loaded, const std::string& image,
                     const std::string& gnuplot, std::string& error);

// A matrix's data: per cell its row and column (from 0), its CPU and memory node, each
// kernel's median GB/s, the chase's median ns per load and the system's distance (NaN where
// there is none).
std::string plot_data(const report::Matrix& matrix);

// Its script: side by side a heat map per kernel, one of the latency and one of the
// distances, CPU nodes as rows (the first at the top), memory nodes as columns, each cell's
// figure written in it.
std::string gnuplot_script(const report::Matrix& matrix, const PlotFiles& files);

// draw_with_gnuplot() of a matrix.
PlotStatus draw_plot(const report::Matrix& matrix, const std::string& image,
                     const std::string& gnuplot, std::string& error);

}  // namespace memband::plot

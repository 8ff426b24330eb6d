#include "plot/plot.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/platform.hpp"
#include "report/output.hpp"

extern char** environ;

namespace memband::plot {

namespace {

std::string quoted(const std::string& text) { return gnuplot_quoted(text); }

std::size_t series_threads(const report::Series& series) {
  return series.points.empty() ? 0 : series.points.back().result.worker_pus.size();
}

}  // namespace

std::string gnuplot_number(double value, int digits) {
  char text[64];
  const auto [end, status] =
      std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, digits);
  return status == std::errc{} ? std::string(text, end) : "0";
}

std::string gnuplot_quoted(const std::string& text) {
  std::string out = "'";
  for (char ch : text) out += ch == '\'' ? std::string("''") : std::string(1, ch);
  return out + "'";
}

std::string gnuplot_file(const std::string& path) {
  const bool plain =
      path.empty() || path[0] == '/' || path.rfind("./", 0) == 0 || path.rfind("../", 0) == 0;
  return gnuplot_quoted(plain ? path : "./" + path);
}

std::string terminal_lines(const PlotFiles& files, int width, int height) {
  const std::string size = " size " + std::to_string(width) + "," + std::to_string(height);
  std::string s;
  if (std::string_view(files.image).ends_with(".png")) {
    s += "set terminal pngcairo" + size + " font 'Sans,11' background rgb 'white'\n";
  } else {
    s += "set terminal svg" + size + " font 'Sans,12' background rgb 'white'\n";
  }
  return s + "set output " + gnuplot_file(files.image) + "\n";
}

PlotFiles plot_files(const std::string& image) {
  const std::size_t slash = image.find_last_of('/');
  const std::size_t dot = image.find_last_of('.');
  const std::string stem = dot != std::string::npos && (slash == std::string::npos || dot > slash)
                               ? image.substr(0, dot)
                               : image;
  return {image, stem + ".dat", stem + ".gp"};
}

std::string line_colour(std::size_t k) {
  // Dark enough on white, told apart also in grey: blue, red, green, purple, brown, black,
  // teal, magenta; no yellow or light orange.
  static const char* const kColours[] = {"#1f5fa8", "#c62828", "#2e7d32", "#6a3d9a",
                                         "#8c510a", "#000000", "#00796b", "#ad1457"};
  return kColours[k % std::size(kColours)];
}

std::string size_axis(std::uint64_t first, std::uint64_t last) {
  std::string text =
      "set xrange [" + std::to_string(first) + "/1.1:" + std::to_string(last) + "*1.1]\n";
  std::string tics;
  for (std::uint64_t tic = 1024; tic <= last && tic <= (std::uint64_t{1} << 62); tic *= 2) {
    if (tic < first) continue;
    tics +=
        (tics.empty() ? "" : ", ") + quoted(report::format_bytes(tic)) + " " + std::to_string(tic);
  }
  // Each label ends at its tic, so that none reaches into the key below.
  if (!tics.empty()) text += "set xtics (" + tics + ") rotate by 45 right\n";
  return text;
}

std::string key_lines() {
  // Below the plot, in up to four columns, each mark before its words.
  return "set key below center horizontal maxcols 4 Left reverse samplen 2 noenhanced\n";
}

std::string marker_plot(const std::string& data, int x, const std::string& y, int flag,
                        const char* style, const std::string& title) {
  return ", \\\n     " + data + " using " + std::to_string(x) + ":($" + std::to_string(flag) +
         " > 0 ? " + y + " : 1/0) with points " + style + " " +
         (title.empty() ? std::string("notitle") : "title " + gnuplot_quoted(title));
}

// The data columns of kernel k (from 0): its x (the bytes it touches, or the threads) and
// its median GB/s, then whether the point's stores switched, whether its figure is
// unreliable and whether the point is incomplete; after column 1, the point's size or
// threads.
int x_column(std::size_t k) { return static_cast<int>(5 * k + 2); }
int y_column(std::size_t k) { return static_cast<int>(5 * k + 3); }
int switch_column(std::size_t k) { return static_cast<int>(5 * k + 4); }
int unreliable_column(std::size_t k) { return static_cast<int>(5 * k + 5); }
int incomplete_column(std::size_t k) { return static_cast<int>(5 * k + 6); }

namespace {

// A point whose validation did not pass: its figure is not whole.
bool point_incomplete(const report::SeriesPoint& point) {
  return !point.result.validated || point.result.mismatch.has_value();
}

}  // namespace

std::string plot_data(const report::Series& series) {
  const bool sweep = series.kind == report::SeriesKind::sweep;
  std::string text = sweep ? "# size_bytes" : "# threads";
  if (!series.points.empty()) {
    for (const auto& samples : series.points.front().result.kernels) {
      const std::string name = engine::kernel_name(samples.kernel);
      text += " " + name + (sweep ? "_touched_bytes " : "_threads ") + name + "_median_gbps " +
              name + "_stores_switched " + name + "_unreliable " + name + "_incomplete";
    }
  }
  text += "\n";
  for (std::size_t i = 0; i < series.points.size(); ++i) {
    const report::SeriesPoint& point = series.points[i];
    const std::size_t threads = point.result.worker_pus.size();
    const bool switched =
        i > 0 && point.kernel_set.stores != series.points[i - 1].kernel_set.stores;
    text += sweep ? std::to_string(point.size_bytes) : std::to_string(threads);
    for (const auto& samples : point.result.kernels) {
      // Each kernel against what it touches, so that its knee falls at a cache's size.
      const std::uint64_t x =
          sweep ? report::bytes_touched(point.size_bytes, samples.kernel) : threads;
      text += " " + std::to_string(x) + " " +
              gnuplot_number(engine::summarize(samples).median_gbps, 3) + " " +
              (switched ? "1" : "0") + " " + (samples.unreliable ? "1" : "0") + " " +
              (point_incomplete(point) ? "1" : "0");
    }
    text += "\n";
  }
  return text;
}

namespace {

// "stores nt", "stores cached to 16 MiB, then nt": the stores of the points, in order.
std::string stores_title(const report::Series& series) {
  std::string text;
  for (std::size_t i = 0; i < series.points.size(); ++i) {
    const kernels::Stores stores = series.points[i].kernel_set.stores;
    if (i == 0) {
      text = std::string("stores ") + report::stores_word(stores);
    } else if (stores != series.points[i - 1].kernel_set.stores) {
      text += " to " + report::format_bytes(series.points[i - 1].size_bytes) + ", then " +
              report::stores_word(stores);
    }
  }
  return text;
}

// The plot's title: processor, sizes, stores, threads, date, and whether it stopped early.
std::string series_title(const report::Series& series) {
  const bool sweep = series.kind == report::SeriesKind::sweep;
  const std::size_t threads = series_threads(series);
  std::string size;
  if (!series.points.empty()) {
    const std::uint64_t first = series.points.front().size_bytes;
    const std::uint64_t last = series.points.back().size_bytes;
    size = report::format_bytes(first) +
           (first == last ? "" : " to " + report::format_bytes(last)) + " per array";
  }
  const std::string model =
      series.machine.processor.empty() ? "processor not reported" : series.machine.processor;
  std::string title = "memband " + std::string(report::series_name(series.kind)) + ": " + model +
                      ", " + size + ", " + stores_title(series) + ", " +
                      (sweep ? std::to_string(threads) + (threads == 1 ? " thread" : " threads")
                             : "1 to " + std::to_string(threads) + " threads") +
                      ", " + series.date;
  if (!series.incomplete.empty()) {
    title += " (INCOMPLETE: " + std::to_string(series.points.size()) + " of " +
             std::to_string(series.planned_points) + " points)";
  }
  return title;
}

}  // namespace

std::string gnuplot_script(const report::Series& series, const PlotFiles& files) {
  const bool sweep = series.kind == report::SeriesKind::sweep;
  const std::size_t threads = series_threads(series);
  std::string s = terminal_lines(files, 1000, 680);
  s += "set title " + quoted(series_title(series)) + " noenhanced\n";
  s += "set ylabel 'GB/s (10^9 bytes a second, median)' noenhanced\n";
  s += "set yrange [0:*]\nset grid ytics\n" + key_lines();
  const auto& kernels = series.points.empty() ? std::vector<engine::KernelSamples>{}
                                              : series.points.front().result.kernels;
  if (sweep && !series.points.empty()) {
    // The x range covers every kernel's working set: from the smallest size times the
    // fewest arrays touched to the largest times the most.
    unsigned fewest = 3;
    unsigned most = 1;
    for (const auto& samples : kernels) {
      fewest = std::min(fewest, engine::arrays_touched(samples.kernel));
      most = std::max(most, engine::arrays_touched(samples.kernel));
    }
    const std::uint64_t first = series.points.front().size_bytes * std::max(fewest, 1u);
    const std::uint64_t last = series.points.back().size_bytes * most;
    s += std::string("set xlabel 'Bytes each kernel touches: all its arrays") +
         (threads == 1 ? "" : ", all " + std::to_string(threads) + " threads together") +
         " (log2 scale)' noenhanced\n";
    s += "set logscale x 2\n";
    s += size_axis(first, last);
    s += cache_lines(series.machine.caches, threads, report::caches_as_measured(series), first,
                     last);
  } else {
    s += "set xlabel 'Threads (each on its own core)' noenhanced\n";
    s += "set xrange [0.5:" + std::to_string(threads) + ".5]\n";
    s += "set xtics 1\n";
  }
  const std::string data = gnuplot_file(files.data);
  std::string plot;
  for (std::size_t k = 0; k < kernels.size(); ++k) {
    plot += std::string(plot.empty() ? "plot " : ", \\\n     ") + data + " using " +
            std::to_string(x_column(k)) + ":" + std::to_string(y_column(k)) +
            " with linespoints linewidth 2 pointtype 7 pointsize 0.6 linecolor rgb '" +
            line_colour(k) + "' title " + quoted(engine::kernel_name(kernels[k].kernel));
  }
  // Marks around the points, each with one entry in the key where some point has it: the
  // first point after --stores auto switched between cached and non-temporal stores, the
  // unreliable figures, the incomplete points.
  bool switches = false, unreliable = false, incomplete = false;
  for (std::size_t i = 0; i < series.points.size(); ++i) {
    switches = switches || (i > 0 && series.points[i].kernel_set.stores !=
                                         series.points[i - 1].kernel_set.stores);
    incomplete = incomplete || point_incomplete(series.points[i]);
    for (const auto& samples : series.points[i].result.kernels) {
      unreliable = unreliable || samples.unreliable;
    }
  }
  const struct {
    bool drawn;
    int (*flag)(std::size_t);
    const char* style;
    const char* title;
  } marks[] = {
      {switches, switch_column, "pointtype 12 pointsize 1.6 linecolor rgb 'gray30'",
       "stores switched (cached / nt)"},
      {unreliable, unreliable_column, kUnreliableStyle, kUnreliableTitle},
      {incomplete, incomplete_column, kIncompleteStyle, "incomplete (not validated)"},
  };
  for (const auto& mark : marks) {
    if (!mark.drawn) continue;
    for (std::size_t k = 0; k < kernels.size(); ++k) {
      plot += marker_plot(data, x_column(k), "$" + std::to_string(y_column(k)), mark.flag(k),
                          mark.style, k == 0 ? mark.title : "");
    }
  }
  s += plot + "\n";
  return s;
}

bool check_plot_files(const PlotFiles& files, std::string& error) {
  for (const std::string* path : {&files.image, &files.data, &files.script}) {
    report::OutputFile out;
    if (!out.check("--plot", *path, error)) return false;
  }
  return true;
}

namespace {

// A temporary file beside `path` with its extension ("dir/.name.XXXXXX.svg"), made empty;
// "" when it cannot be.
std::string temporary_beside(const std::string& path) {
  const std::filesystem::path target(path);
  const std::string extension = target.extension().string();
  std::string temporary =
      (target.parent_path() / ("." + target.stem().string() + ".XXXXXX" + extension)).string();
  const int fd = platform::create_temporary(temporary, static_cast<int>(extension.size()));
  if (fd < 0) return "";
  ::close(fd);
  return temporary;
}

// gnuplot's standard descriptors, the script, the data, the image and its fonts: below
// this open-file limit a failure may be the limit's.
constexpr rlim_t kFewestOpenFiles = 16;

// Waits for `pid` at most `seconds`, then kills it; false when it had to be killed or lost.
bool wait_bounded(pid_t pid, int& status, double seconds) {
  for (double waited = 0.0;; waited += 0.01) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return true;
    if (done < 0 && errno != EINTR) return false;
    if (waited >= seconds) {
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return false;
    }
    ::usleep(10000);
  }
}

}  // namespace

PlotStatus draw_plot(const report::Series& series, const std::string& image,
                     const std::string& gnuplot, std::string& error) {
  return draw_with_gnuplot(
      image, plot_data(series),
      [&series](const PlotFiles& files) { return gnuplot_script(series, files); }, gnuplot, error);
}

namespace {

// The last line gnuplot said (kept in `said`), as the end of a message: ": line", or "".
// gnuplot names the script it ran, a temporary copy gone by now (`temporaries`, as
// absolute and as given): the kept one, `kept`, is named instead.
std::string last_said(std::FILE* said, std::initializer_list<const std::string*> temporaries,
                      const std::string& kept) {
  if (said == nullptr) return std::string();
  std::string text;
  std::rewind(said);
  char chunk[4096];
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, said)) > 0;) {
    text.append(chunk, got);
    if (text.size() > (1u << 20)) text.erase(0, text.size() - 4096);
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  const std::size_t line = text.find_last_of('\n');
  text = line == std::string::npos ? text : text.substr(line + 1);
  for (const std::string* temporary : temporaries) {
    for (std::size_t at;
         !temporary->empty() && (at = text.find(*temporary)) != std::string::npos;) {
      text.replace(at, temporary->size(), kept);
    }
  }
  return text.empty() ? text : ": " + report::printable(text.substr(0, 200));
}

// The temporary image and script of one drawing, removed when it ends unless kept.
struct Temporaries {
  PlotFiles files;
  Temporaries() = default;
  Temporaries(const Temporaries&) = delete;
  Temporaries& operator=(const Temporaries&) = delete;
  ~Temporaries() {
    for (const std::string* temporary : {&files.image, &files.script}) {
      if (temporary->empty()) continue;
      ::unlink(temporary->c_str());
      platform::forget_temporary(*temporary);
    }
  }
};

// Runs `gnuplot` on the script `drawn.script`, which draws into `drawn.image`, within
// kGnuplotSeconds; `head` starts every message, `script` is the script's name to give in
// one.
PlotStatus run_gnuplot(const std::string& gnuplot, const PlotFiles& drawn,
                       const std::string& script, const std::string& head, std::string& error) {
  std::string program = gnuplot;
  // An absolute path, so that gnuplot never takes the script's name for an option.
  std::string script_path = std::filesystem::absolute(drawn.script).string();
  char* const argv[] = {program.data(), script_path.data(), nullptr};
  const auto missing = [&](int cause) {
    error = head + "cannot run " + gnuplot + " (" + std::strerror(cause) +
            "); install the Debian package gnuplot-nox, then run: gnuplot " + script;
    return PlotStatus::gnuplot_missing;
  };
  // gnuplot's own messages, often several lines, are kept to say the last of them in ours.
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> said(std::tmpfile(), &std::fclose);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (said != nullptr) {
    // gnuplot gets it as its output only, not as one more descriptor beside: under a low
    // ulimit -n it needs every one for the script, the data and the image.
    (void)::fcntl(::fileno(said.get()), F_SETFD, FD_CLOEXEC);
    posix_spawn_file_actions_adddup2(&actions, ::fileno(said.get()), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, ::fileno(said.get()), STDERR_FILENO);
  }
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned == ENOENT || spawned == EACCES) return missing(spawned);
  if (spawned != 0) {
    error = head + "cannot run " + gnuplot + ": " + std::strerror(spawned);
    return PlotStatus::gnuplot_failed;
  }
  platform::kill_child_on_ending_signals(pid);
  int status = 0;
  const bool finished = wait_bounded(pid, status, kGnuplotSeconds);
  platform::kill_child_on_ending_signals(0);
  if (!finished) {
    error = head + gnuplot + " did not finish within " +
            std::to_string(static_cast<int>(kGnuplotSeconds)) + " s on " + script;
    return PlotStatus::gnuplot_failed;
  }
  // Where the C library cannot report a failed exec to the parent (under an emulator, say),
  // the child ends with 127, as a shell does for a command it cannot find.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127) return missing(ENOENT);
  struct stat drawn_image {};
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
      ::stat(drawn.image.c_str(), &drawn_image) != 0 || drawn_image.st_size == 0) {
    error = head + gnuplot + " failed on " + script + " (no image made)" +
            last_said(said.get(), {&script_path, &drawn.script}, script);
    // Without a descriptor for its data gnuplot says only that there was none to plot.
    if (rlimit files_open{};
        ::getrlimit(RLIMIT_NOFILE, &files_open) == 0 && files_open.rlim_cur < kFewestOpenFiles) {
      error += "; the open-file limit (ulimit -n) is " + std::to_string(files_open.rlim_cur) +
               ", and gnuplot may need more";
    }
    return PlotStatus::gnuplot_failed;
  }
  return PlotStatus::ok;
}

}  // namespace

PlotStatus draw_with_gnuplot(const std::string& image, const std::string& data,
                             const ScriptMaker& script_of, const std::string& gnuplot,
                             std::string& error) {
  const PlotFiles files = plot_files(image);
  if (!check_plot_files(files, error)) return PlotStatus::cannot_write;
  for (const auto& [path, text] :
       {std::pair{files.data, data}, std::pair{files.script, script_of(files)}}) {
    report::OutputFile out;
    if (!out.check("--plot", path, error) || !out.write(text, error)) {
      return PlotStatus::cannot_write;
    }
  }
  // gnuplot draws into a temporary image beside the final one, from a temporary copy of
  // the script that names it; the image is renamed into place only once it is whole.
  Temporaries drawn;
  drawn.files = files;
  drawn.files.image = temporary_beside(image);
  drawn.files.script = drawn.files.image.empty() ? "" : temporary_beside(files.script);
  const std::string head = "--plot " + report::printable(image) + ": ";
  if (drawn.files.script.empty()) {
    error = head + "cannot make a file beside it: " + std::strerror(errno);
    return PlotStatus::cannot_write;
  }
  {
    report::OutputFile out;
    if (!out.check("--plot", drawn.files.script, error) ||
        !out.write(script_of(drawn.files), error)) {
      return PlotStatus::cannot_write;
    }
  }
  const PlotStatus ran = run_gnuplot(gnuplot, drawn.files, files.script, head, error);
  if (ran != PlotStatus::ok) return ran;
  if (!report::replace_with(drawn.files.image, image, error)) {
    error = head + error;
    return PlotStatus::cannot_write;
  }
  drawn.files.image.clear();
  return PlotStatus::ok;
}

std::string cache_lines(const std::vector<topology::Cache>& caches, std::size_t threads,
                        const std::vector<report::MeasuredLevel>& measured, std::uint64_t first,
                        std::uint64_t last) {
  std::string s;
  int arrow = 1;
  const auto line = [&](std::uint64_t bytes, const std::string& name, const char* colour,
                        const char* dash, const char* label_colour, const char* height) {
    if (bytes < first || bytes > last) return;
    const std::string x = std::to_string(bytes);
    s += "set arrow " + std::to_string(arrow++) + " from " + x + ", graph 0 to " + x +
         ", graph 1 nohead " + dash + "linecolor rgb '" + colour + "'\n";
    s += "set label " + gnuplot_quoted(name) + " at " + x + ", graph " + height +
         " offset 0.5,0 left textcolor rgb '" + label_colour + "'\n";
  };
  // A worker reaches one instance of each cache; threads together reach up to that many.
  for (const topology::Cache& cache : caches) {
    line(topology::Topology::reach(cache, threads), cache.name, "gray40", "dashtype 2 ", "gray30",
         "0.97");
  }
  for (const report::MeasuredLevel& level : measured) {
    if (!level.level.measured) continue;
    line(level.knee_bytes, level.level.name + " as measured", "dark-orange", "", "dark-orange",
         "0.90");
  }
  return s;
}

}  // namespace memband::plot

#include "report/internal/text.hpp"
#include "report/report.hpp"

namespace memband::report {

namespace {

using internal::field_line;
using internal::fixed;
using internal::pad;

// The kernels of a series, as the first point ran them.
std::vector<engine::Kernel> series_kernels(const Series& series) {
  std::vector<engine::Kernel> kernels;
  if (series.points.empty()) return kernels;
  for (const auto& samples : series.points.front().result.kernels) {
    kernels.push_back(samples.kernel);
  }
  return kernels;
}

std::size_t point_threads(const SeriesPoint& point) { return point.result.worker_pus.size(); }

std::string point_label(const Series& series, const SeriesPoint& point) {
  if (series.kind == SeriesKind::sweep) return format_bytes(point.size_bytes);
  return std::to_string(point_threads(point));
}

// "avx-cached (cached stores) at 16 KiB to 8 MiB; avx-stream (...) at 9.5 MiB to 256 MiB".
std::string kernel_sets_text(const Series& series) {
  std::string text;
  std::size_t first = 0;
  for (std::size_t i = 0; i < series.points.size(); ++i) {
    const KernelSet& set = series.points[i].kernel_set;
    const bool last =
        i + 1 == series.points.size() || series.points[i + 1].kernel_set.name != set.name;
    if (!last) continue;
    if (!text.empty()) text += "; ";
    text += set.name + " (stores " + stores_word(set.stores) + ")";
    if (series.kind == SeriesKind::sweep && (first != 0 || i + 1 != series.points.size())) {
      text += " at " + format_bytes(series.points[first].size_bytes) + " to " +
              format_bytes(series.points[i].size_bytes);
    }
    first = i + 1;
  }
  return text;
}

std::string validation_text(const Series& series) {
  if (series.points.empty()) return "not run";
  for (const SeriesPoint& point : series.points) {
    if (!internal::passed(point.result)) {
      return internal::validation_text(point.result) + " (at " + point_label(series, point) +
             (series.kind == SeriesKind::sweep ? ")" : " threads)");
    }
  }
  return "passed at every point: every element and every read result as computed";
}

class SeriesTableWriter final : public SeriesWriter {
 public:
  bool write(const Series& series, Sink& sink) const override {
    const bool sweep = series.kind == SeriesKind::sweep;
    std::string text =
        "memband " + series.version + ": " + series_name(series.kind) +
        (sweep ? ", bandwidth against array size\n\n" : ", bandwidth against threads\n\n");
    std::string threads;
    if (!series.points.empty()) {
      const SeriesPoint& last = series.points.back();
      const std::string pins = pinning_text(last.result.worker_pus);
      if (sweep) {
        threads = internal::threads_text(last.result.worker_pus, series.bind);
      } else {
        threads =
            "1 to " + std::to_string(point_threads(last)) +
            (pins.empty() ? ", not pinned"
                          : ", added in this order, pinned (" + series.bind + ") to PUs " + pins);
      }
    }
    text += internal::machine_lines(series.machine, threads);
    text += field_line("Kernels", kernel_sets_text(series));
    if (!series.points.empty()) {
      if (sweep) {
        text += field_line("Sizes", std::to_string(series.points.size()) + ", " +
                                        format_bytes(series.points.front().size_bytes) + " to " +
                                        format_bytes(series.points.back().size_bytes) +
                                        " per array (3 arrays), " +
                                        std::to_string(series.steps_per_octave) + " per doubling");
      } else {
        text += field_line("Size",
                           format_bytes(series.points.front().size_bytes) + " per array, 3 arrays");
      }
      text +=
          field_line("Clock", internal::clock_line_text(series.points.front().result,
                                                        series.sampling.resolutions_per_sample));
    }
    text += field_line(
        "Samples",
        "at least " + std::to_string(series.sampling.repetitions) + " clean and " +
            internal::seconds_figure(series.sampling.min_time_s) + " s per kernel and " +
            (sweep ? "size" : "thread count") + " after a warm-up; up to " +
            internal::sampling_bound_text(series.sampling.max_time_s, series.sampling.repetitions) +
            " for clean ones");
    text += field_line("Validation", validation_text(series));
    // The context, with the huge pages of the largest point.
    if (!series.points.empty()) {
      text += internal::context_lines(point_run(series, series.points.size() - 1));
    }
    if (!series.incomplete.empty()) {
      text += field_line("INCOMPLETE", std::to_string(series.points.size()) + " of " +
                                           std::to_string(series.planned_points) +
                                           " points measured, then: " + series.incomplete);
    }
    text += field_line("Date", series.date);
    text += "\nMedian GB/s\n";
    const std::vector<engine::Kernel> kernels = series_kernels(series);
    text += pad(sweep ? "Size" : "Threads", 10, false);
    for (engine::Kernel kernel : kernels) text += pad(engine::kernel_name(kernel), 10, true);
    text += "\n";
    internal::Marks marks;
    for (const SeriesPoint& point : series.points) {
      text += pad(point_label(series, point), 10, false);
      for (const engine::KernelSamples& samples : point.result.kernels) {
        const engine::Summary s = engine::summarize(samples);
        const char* mark =
            internal::mark(samples, s, s.median_gbps, point.result.worker_pus.size(), marks);
        text += pad(fixed(s.median_gbps, 2) + mark, 10, true);
      }
      text += "\n";
    }
    text += internal::table_footer(marks, "that point");
    return sink.write(text) && sink.finish();
  }
};

class SeriesJsonWriter final : public SeriesWriter {
 public:
  bool write(const Series& series, Sink& sink) const override {
    return sink.write(json_text(to_json(series)) + "\n") && sink.finish();
  }
};

class SeriesCsvWriter final : public SeriesWriter {
 public:
  bool write(const Series& series, Sink& sink) const override {
    std::string text = internal::csv_header() + ",complete\n";
    const char* complete = series.incomplete.empty() ? ",true" : ",false";
    for (std::size_t i = 0; i < series.points.size(); ++i) {
      text += internal::csv_rows(point_run(series, i), complete);
    }
    return sink.write(text) && sink.finish();
  }
};

}  // namespace

const char* series_name(SeriesKind kind) { return kind == SeriesKind::sweep ? "sweep" : "scaling"; }

bool series_passed(const Series& series) {
  if (series.points.empty()) return false;
  for (const SeriesPoint& point : series.points) {
    if (!internal::passed(point.result)) return false;
  }
  return true;
}

Run point_run(const Series& series, std::size_t point) {
  const SeriesPoint& p = series.points.at(point);
  Run run;
  run.version = series.version;
  run.context = series.context;
  run.machine = series.machine;
  run.bind = series.bind;
  run.size_bytes = p.size_bytes;
  run.elements = p.elements;
  run.sampling = series.sampling;
  run.kernel_set = p.kernel_set;
  run.result = p.result;
  return run;
}

std::unique_ptr<SeriesWriter> make_series_writer(Format format) {
  switch (format) {
    case Format::json:
      return std::make_unique<SeriesJsonWriter>();
    case Format::csv:
      return std::make_unique<SeriesCsvWriter>();
    case Format::table:
      break;
  }
  return std::make_unique<SeriesTableWriter>();
}

}  // namespace memband::report

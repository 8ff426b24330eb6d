/*
 * Renders a benchmark Run as an aligned table, JSON or CSV and passes the text to a Sink.
 * format_from_name turns a name into a Format through kFormats, and make_writer turns that into
 * the matching Writer. Each writer builds its whole text before one sink.write and calls finish
 * only if that write succeeded, so true means both did.
 */
#include <charconv>
#include <cmath>

#include "report/internal/text.hpp"
#include "report/report.hpp"

namespace memband::report {

namespace {

using internal::field_line;
using internal::fixed;
using internal::pad;

}  // namespace

namespace internal {

std::string run_table(const Run& run, const std::string& title) {
  std::string text = title + "\n\n";
  text +=
      internal::machine_lines(run.machine, internal::threads_text(run.result.worker_pus, run.bind));
  text += field_line("Kernels", internal::kernel_set_text(run.kernel_set));
  text += field_line("Size", format_bytes(run.size_bytes) + " per array, 3 arrays (" +
                                 std::to_string(run.elements) + " doubles each)");
  const engine::Sampling& sampling = run.sampling;
  text +=
      field_line("Clock", internal::clock_line_text(run.result, sampling.resolutions_per_sample));
  text += field_line("Samples",
                     "at least " + std::to_string(sampling.repetitions) + " clean and " +
                         internal::seconds_figure(sampling.min_time_s) +
                         " s per kernel after a warm-up; up to " +
                         internal::sampling_bound_text(sampling.max_time_s, sampling.repetitions) +
                         " for clean ones");
  text += field_line("Validation", internal::validation_text(run.result));
  text += internal::context_lines(run);
  text += "\n";
  text += "Kernel  Best GB/s  Median GB/s  Worst GB/s  Spread  Samples  Disturbed  Passes/sample\n";
  internal::Marks marks;
  for (const engine::KernelSamples& samples : run.result.kernels) {
    const engine::Summary s = engine::summarize(samples);
    // The one marks object passes through every row and then into table_footer, so the footer is
    // built after the loop.
    const char* mark = internal::mark(samples, s, s.best_gbps, run.result.worker_pus.size(), marks);
    // Widths follow the header: a title plus its two leading spaces, so "Best GB/s" takes 9 + 2 =
    // 11. Samples gets 8, not 9, which leaves one column for mark; changing a title means changing
    // its width here.
    text += pad(engine::kernel_name(samples.kernel), 6, false) +
            pad(fixed(s.best_gbps, 2), 11, true) + pad(fixed(s.median_gbps, 2), 13, true) +
            pad(fixed(s.worst_gbps, 2), 12, true) + pad(fixed(100.0 * s.spread, 1) + "%", 8, true) +
            mark + pad(std::to_string(s.counted), 8, true) +
            pad(std::to_string(s.counted - s.clean), 11, true) +
            pad(std::to_string(samples.passes_per_sample), 15, true) + "\n";
  }
  text += internal::table_footer(marks, "the run");
  return text;
}

}  // namespace internal

namespace {

class TableWriter final : public Writer {
 public:
  bool write(const Run& run, Sink& sink) const override {
    return sink.write(internal::run_table(run, "memband " + run.version + ": memory bandwidth")) &&
           sink.finish();
  }
};

class JsonWriter final : public Writer {
 public:
  bool write(const Run& run, Sink& sink) const override {
    return sink.write(json_text(to_json(run)) + "\n") && sink.finish();
  }
};

class CsvWriter final : public Writer {
 public:
  bool write(const Run& run, Sink& sink) const override {
    return sink.write(internal::csv_header() + "\n" + internal::csv_rows(run, "")) && sink.finish();
  }
};

// A new entry also needs its case in make_writer, which otherwise falls back to the table.
constexpr FormatSpec kFormats[] = {
    {"table", Format::table, "a table"},
    {"json", Format::json, "JSON"},
    {"csv", Format::csv, "CSV"},
};

}  // namespace

std::span<const FormatSpec> format_table() { return kFormats; }

// Matches exactly, case included; on false, format keeps its old value.
bool format_from_name(std::string_view name, Format& format) {
  for (const FormatSpec& spec : kFormats) {
    if (name == spec.name) {
      format = spec.format;
      return true;
    }
  }
  return false;
}

std::unique_ptr<Writer> make_writer(Format format) {
  switch (format) {
    case Format::json:
      return std::make_unique<JsonWriter>();
    case Format::csv:
      return std::make_unique<CsvWriter>();
    case Format::table:
      break;
  }
  // Outside the switch so that table and any value without a case both get a writer, not null.
  return std::make_unique<TableWriter>();
}

std::string shortest_number(double value) {
  if (!std::isfinite(value)) return "";
  char text[32];
  const auto [end, status] = std::to_chars(text, text + sizeof text, value);
  return status == std::errc{} ? std::string(text, end) : "";
}

std::string format_bytes(std::uint64_t bytes) {
  const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  std::size_t unit = 0;
  double value = static_cast<double>(bytes);
  // Stops at the last unit, so 2048 TiB stays in TiB rather than indexing past units.
  while (value >= 1024.0 && unit + 1 < std::size(units)) {
    value /= 1024.0;
    ++unit;
  }
  // 2048 gives "2 KiB" and 1536 "1.5 KiB"; 1025 gives "1.0 KiB", the decimal showing a rounded
  // value.
  const bool whole = value == std::floor(value);
  return fixed(value, whole ? 0 : 1) + " " + units[unit];
}

}  // namespace memband::report

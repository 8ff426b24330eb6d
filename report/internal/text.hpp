// Text pieces that the documents' tables and CSV share; only the report library includes
// this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine.hpp"
#include "report/latency.hpp"
#include "report/run.hpp"

namespace memband::report::internal {

// Fixed-point text with `digits` decimals, whatever the locale.
std::string fixed(double value, int digits);

// `text` padded with spaces to `width`, on the left when `right`.
std::string pad(std::string text, std::size_t width, bool right);

// "Label:          value\n": one line of a table's header.
std::string field_line(const char* label, const std::string& value);

// The header lines every table starts with: processor, `threads` (no line when ""), NUMA
// nodes, caches and memory.
std::string machine_lines(const Machine& machine, const std::string& threads);

// "15, pinned (core) to PUs 0,1,2", "2, pinned (core) to PUs 2,3 of NUMA node 1" or "15,
// not pinned".
std::string threads_text(const std::vector<std::vector<unsigned>>& worker_pus,
                         const Placement& placement);

// The header lines of where the memory went: "Placement:" (as asked for, and bound) and
// "Pages:" (what the sampled pages say).
std::string placement_lines(const Placement& placement, const topology::PlacementCheck& check);

// "avx-stream, non-temporal stores".
std::string kernel_set_text(const KernelSet& set);

// "25 ns", "1.5 us", "2.0 ms", "1.25 s".
std::string seconds_text(double seconds);

// Seconds with the digits they have, at most 9 after the point: "0.02", "0", "1.5".
std::string seconds_figure(double seconds);

// How far sampling for clean samples goes: "0.08 s" (as given, shortest), or, with no time
// to bound it, "40 samples".
std::string sampling_bound_text(double max_time_s, unsigned repetitions);

// "steady clock, resolution 30 ns; a sample lasts at least 1000 resolutions".
std::string clock_line_text(const engine::Result& result, double resolutions_per_sample);
std::string clock_line_text(const std::string& clock_name, double resolution_s,
                            double resolutions_per_sample);

// "passed: ...", "FAILED: kernel, array[index]" or "not run".
std::string validation_text(const engine::Result& result);

// The marks a table put beside its figures.
struct Marks {
  bool wide = false;         // *: a spread of the clean samples above 5 %
  bool implausible = false;  // !: beyond what the workers can move
  bool unreliable = false;   // ?: fewer clean samples than asked for within the bound
  std::string cause;         // the first unreliable figure's cause
  bool from_clean = false;   // a figure came from its clean samples
  bool from_all = false;     // a figure had no clean sample and came from all its samples
};

// The mark of one figure, "!", "?", "*" or " ", the first that applies; adds it to `marks`.
const char* mark(const engine::KernelSamples& samples, const engine::Summary& summary, double gbps,
                 std::size_t workers, Marks& marks);

// The header lines a run's table gives its context: timing, disturbance accounting, huge
// pages, where and when.
std::string context_lines(const Run& run);

// "run-queue wait, involuntary switches, steal read": which accounting the run read.
std::string disturbance_text(const engine::DisturbanceSources& sources);

// "2026-12-22T10:30:00Z on host, Linux 6.1, load average 0.1 0.2 0.3 before, ..."; "" when
// the context says nothing.
std::string where_text(const RunContext& context);

// The table's closing lines: the units, how bytes are counted and what each mark used
// means for `where` ("the run", "that point").
std::string table_footer(const Marks& marks, const char* where);

// The closing lines on clean samples and what each mark used means for `where`.
std::string marks_text(const Marks& marks, const char* where);

// Whether validation ran and found every value as expected.
bool passed(const engine::Result& result);

// The header line of a document of several trials: "3, each on arrays allocated afresh
// (arrays 3, 6, 9 of this process), the kernels in turn first; figures: the median of the
// trials' medians"; `on` says what each trial had afresh.
std::string trials_line(const std::vector<Trial>& trials, const char* items,
                        const char* on = "arrays allocated afresh");

// The largest run-to-run spread among `samples` (each named), as a table's line says it:
// "4.1 % (copy at 1 MiB), the standard deviation of the trials' medians"; "" with none.
std::string largest_run_to_run(
    const std::vector<std::pair<std::string, const engine::KernelSamples*>>& samples);

// A table of the trials of a run: a row per trial, its order, each kernel's median
// (`latency`: in ns a load, else GB/s) and whether it passed.
std::string trials_table(
    const std::vector<Trial>& trials,
    const std::vector<std::pair<std::string, const engine::KernelSamples*>>& columns, bool latency);

// The table of a run under `title`: what was measured, a row per kernel, the footnotes.
std::string run_table(const Run& run, const std::string& title);

// The header line of memband's CSV for runs like `run` (of several trials: the columns runs
// and run_to_run_fraction after validated; a size found by measurement: its columns), and
// its rows for `run`, each ending in `suffix` (",all," or ",3,node2" for memband_mpi's
// columns, "" for none), then in what `more` gives of its kernel (columns of each row's own).
std::string csv_header(const Run& run);
std::string csv_rows(const Run& run, const std::string& suffix,
                     const std::function<std::string(const engine::KernelSamples&)>& more = {});

// Arrays of at least this many bytes are expected to get huge pages.
inline constexpr std::uint64_t kHugePage = std::uint64_t{2} << 20;

// "random: one cycle through every 64-byte line (line size from the topology), seed 1".
std::string chase_text(const ChaseSetup& chase);

// "at least 10 clean and 0.1 s per `per` after a warm-up; up to 0.4 s for clean ones".
std::string samples_line(const engine::Sampling& sampling, const char* per);

// "1 GiB of the 1 GiB of lines (transparent huge pages: madvise)".
std::string huge_pages_line(const std::optional<std::uint64_t>& huge, std::uint64_t bytes,
                            const RunContext& context);

// "passed: ...", "FAILED: back at the start after 3 of 256 lines" or "not run".
std::string cycle_text(const ChaseCycle& cycle, std::uint64_t lines);

// Adds "`what` (3 of 10 clean)" to `list` when `samples` are unreliable, and the first
// cause to `cause`.
void add_unreliable(std::string& list, std::string& cause, const std::string& what,
                    const engine::KernelSamples& samples);

// The warning lines of unreliable figures and of huge pages that were not given.
std::vector<std::string> warnings_of(const std::string& unreliable, const std::string& cause,
                                     const engine::Sampling& sampling, bool huge_missing,
                                     const RunContext& context);

}  // namespace memband::report::internal

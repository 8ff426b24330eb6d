// The text pieces that the documents' tables share.
#include <algorithm>
#include <charconv>

#include "report/internal/json.hpp"
#include "report/internal/text.hpp"
#include "report/latency.hpp"
#include "report/output.hpp"
#include "report/run.hpp"

namespace memband::report::internal {

// std::to_chars ignores the locale, so the decimal sign is a point everywhere, which JSON and CSV
// need as much as the tables. A value too long for the 64 characters gives "?": 1e70 alone would
// need 71 digits.
std::string fixed(double value, int digits) {
  char text[64];
  const auto [end, status] =
      std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, digits);
  if (status != std::errc{}) return "?";
  return std::string(text, end);
}

// `right` moves the text to the right edge, so the fill goes in front: "ab" at width 5 becomes
// three spaces and "ab". A text as wide as the column or wider is returned whole, never cut.
std::string pad(std::string text, std::size_t width, bool right) {
  if (text.size() >= width) return text;
  const std::string fill(width - text.size(), ' ');
  return right ? fill + text : text + fill;
}

// The colon counts towards the 16 columns: "Processor:" takes 10 and is followed by 6 spaces. A
// label of 15 characters or more would touch its value.
std::string field_line(const char* label, const std::string& value) {
  return pad(std::string(label) + ":", 16, false) + value + "\n";
}

std::string machine_lines(const Machine& machine, const std::string& threads) {
  std::string text =
      field_line("Processor", machine.processor.empty() ? "(not reported)" : machine.processor);
  if (!threads.empty()) text += field_line("Threads", threads);
  // The note on distances appears only when there is a table and at least two nodes, since a
  // single node has no distance to another.
  text +=
      field_line("NUMA nodes", std::to_string(machine.numa_nodes) +
                                   (machine.distances.empty() || machine.nodes.size() < 2
                                        ? ""
                                        : " (distances: the firmware's table, 10 a node's own)"));
  for (std::size_t i = 0; i < machine.nodes.size(); ++i) {
    const std::string label = "  node " + std::to_string(machine.nodes[i].node);
    text += field_line(label.c_str(), node_text(machine, i));
  }
  std::string caches;
  for (const topology::Cache& cache : machine.caches) {
    if (!caches.empty()) caches += ", ";
    caches +=
        cache.name + " " + format_bytes(cache.bytes) + " x " + std::to_string(cache.instances);
  }
  text += field_line("Caches", caches.empty() ? "(not reported)" : caches);
  text += field_line("Memory", machine.memory_bytes == 0 ? std::string("(not reported)")
                                                         : format_bytes(machine.memory_bytes));
  // A named source means that the topology was supplied from elsewhere, so the reader is told that
  // the lines above do not describe this machine. The wording says "above", so this line has to
  // stay after the caches and the memory.
  if (!machine.topology_source.empty()) {
    text += field_line("Topology", "from " + printable(machine.topology_source) +
                                       ": the caches and memory above are not read from this "
                                       "machine");
  }
  return text;
}

// The outer vector has one entry per worker, so its size is the thread count even when no worker
// is pinned. An empty text from pinning_text() is what marks an unpinned run.
std::string threads_text(const std::vector<std::vector<unsigned>>& worker_pus,
                         const Placement& placement) {
  const std::string pins = pinning_text(worker_pus);
  return std::to_string(worker_pus.size()) +
         (pins.empty() ? ", not pinned" : ", pinned (" + placement.bind + ") to PUs " + pins) +
         (placement.cpu_node ? " of NUMA node " + std::to_string(*placement.cpu_node) : "");
}

std::string placement_lines(const Placement& placement, const topology::PlacementCheck& check) {
  return field_line("Placement", memory_placement_text(placement, check.binding)) +
         field_line("Pages", pages_text(check));
}

std::string kernel_set_text(const KernelSet& set) {
  return set.name + ", stores " + stores_word(set.stores) + " (" + stores_name(set.stores) + ")";
}

// Picks the unit by size and the number of decimals by unit: 2.5e-5 s is below 1e-3 and prints as
// "25.0 us", while 3 s prints as "3.00 s".
std::string seconds_text(double seconds) {
  if (seconds < 1e-6) return fixed(seconds * 1e9, 0) + " ns";
  if (seconds < 1e-3) return fixed(seconds * 1e6, 1) + " us";
  if (seconds < 1.0) return fixed(seconds * 1e3, 1) + " ms";
  return fixed(seconds, 2) + " s";
}

// Finds the fewest decimals that read back as exactly the same double, so a setting is shown as it
// was given: 3 prints as "3", and 0.25 passes over "0" and one decimal before "0.25" matches. A
// value that never matches, such as 1/3, keeps nine decimals.
std::string seconds_figure(double seconds) {
  std::string text;
  for (int digits = 0; digits <= 9; ++digits) {
    text = fixed(seconds, digits);
    double back = 0.0;
    const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), back);
    if (status == std::errc{} && end == text.data() + text.size() && back == seconds) break;
  }
  return text;
}

std::string sampling_bound_text(double max_time_s, unsigned repetitions) {
  // Written as a negation so that NaN takes this branch along with zero and negative times:
  // without a time limit the bound is a number of samples.
  if (!(max_time_s > 0.0)) {
    return std::to_string(engine::sampling_bound_samples(repetitions)) + " samples";
  }
  return seconds_figure(max_time_s) + " s";
}

std::string clock_line_text(const engine::Result& result, double resolutions_per_sample) {
  return clock_line_text(result.clock_name, result.clock_resolution_s, resolutions_per_sample);
}

std::string clock_line_text(const std::string& clock_name, double resolution_s,
                            double resolutions_per_sample) {
  return engine::clock_text(clock_name) + ", resolution " + seconds_text(resolution_s) +
         "; a sample lasts at least " + fixed(resolutions_per_sample, 0) + " resolutions";
}

// The order of the tests matters: a missing mismatch means success only once validation is known
// to have run. The array index of a failure is given as in "copy, c[17]".
std::string validation_text(const engine::Result& result) {
  if (!result.validated) return "not run";
  if (!result.mismatch) return "passed: every element and every read result as computed";
  const engine::Mismatch& m = *result.mismatch;
  return "FAILED: " + m.kernel + ", " + m.array + "[" + std::to_string(m.index) + "]";
}

namespace {

// "copy, scale 2 words; add, triad 3; read, write 1": kernels of the same words together.
std::string words_text() {
  std::string text;
  bool first_group = true;
  const auto table = engine::kernel_table();
  for (std::size_t i = 0; i < table.size(); ++i) {
    text += table[i].name;
    if (i + 1 < table.size() && table[i + 1].words == table[i].words) {
      text += ", ";
      continue;
    }
    text += " " + std::to_string(table[i].words) + (first_group ? " words" : "");
    if (i + 1 < table.size()) text += "; ";
    first_group = false;
  }
  return text;
}

}  // namespace

// The marks must be complete by now, so the table's rows, which fill them through mark(), have to
// be made before the footer.
std::string table_footer(const Marks& marks, const char* where) {
  std::string text =
      "\nGB/s = 10^9 bytes per second; bytes counted as words x 8 x elements per pass\n(" +
      words_text() + ").\n";
  return text + marks_text(marks, where);
}

// The first sentence is always given; a mark is explained only if mark() recorded it. `where`
// completes the phrase "changed during".
std::string marks_text(const Marks& marks, const char* where) {
  std::string text =
      "Figures come from clean samples only: a sample is disturbed when a worker waited to "
      "run\nfor more than 1 % of it (it was taken off its core).\n";
  if (marks.wide) {
    text += std::string(
                "* spread of the clean samples above 5 %: the memory's speed changed "
                "during ") +
            where +
            "\n  (frequency, or other programs' memory traffic), with no worker off its core.\n";
  }
  if (marks.unreliable) {
    text +=
        "? unreliable: fewer clean samples than asked for within the bound on sampling; the "
        "cause:\n  " +
        marks.cause + ".\n";
  }
  if (marks.implausible) {
    text += "! beyond what the workers can move (" + fixed(engine::kMaxGbpsPerWorker, 0) +
            " GB/s each at most): the clock is wrong, the figure is not the memory's.\n";
  }
  return text;
}

// A figure gets one mark, the gravest that applies: beyond the workers' reach, then unreliable,
// then widely spread. A kernel that is both unreliable and widely spread shows "?" and does not
// set marks.wide. The blank for an unmarked figure has the width of a mark, which keeps the
// columns in line.
const char* mark(const engine::KernelSamples& samples, const engine::Summary& summary, double gbps,
                 std::size_t workers, Marks& marks) {
  if (engine::implausible(gbps, workers)) {
    marks.implausible = true;
    return "!";
  }
  if (samples.unreliable) {
    // The footer has room for one cause, so the first unreliable figure's is kept and later ones
    // do not replace it.
    if (!marks.unreliable) marks.cause = samples.unreliable_cause;
    marks.unreliable = true;
    return "?";
  }
  if (summary.wide_spread()) {
    marks.wide = true;
    return "*";
  }
  return " ";
}

std::string context_lines(const Run& run) {
  std::string text = field_line(
      "Timing",
      run.sampling.timing == engine::Timing::window
          ? "window: each worker streams until the time is up; the clock read once a 32nd at most"
          : "step: every worker one share of each pass, the sample ends with the last");
  text += field_line("Disturbance", disturbance_text(run.result.sources));
  // run.size_bytes is the size of one array and a run has three, so 1 GiB per array is reported as
  // 3 GiB of arrays.
  const std::uint64_t arrays = 3 * run.size_bytes;
  const std::string& thp = run.context.transparent_hugepages;
  // An absent count prints "not known", whereas a count of zero is a measurement and prints as a
  // figure.
  text +=
      field_line("Huge pages",
                 (run.result.huge_page_bytes ? format_bytes(*run.result.huge_page_bytes) +
                                                   " of the " + format_bytes(arrays) + " of arrays"
                                             : std::string("not known")) +
                     (thp.empty() ? "" : " (transparent huge pages: " + thp + ")"));
  const std::string where = where_text(run.context);
  if (!where.empty()) text += field_line("Run", where);
  return text;
}

// Sorts the three sources into those read and those missing. With only the switches missing the
// text is "run-queue wait, steal read; not read: involuntary switches", followed by the remark on
// the statistics.
std::string disturbance_text(const engine::DisturbanceSources& sources) {
  std::string read;
  std::string missing;
  const auto source = [&](bool there, const char* name) {
    std::string& list = there ? read : missing;
    list += (list.empty() ? "" : ", ") + std::string(name);
  };
  source(sources.run_queue_wait, "run-queue wait");
  source(sources.context_switches, "involuntary switches");
  source(sources.steal, "steal");
  return (read.empty() ? std::string("nothing read") : read + " read") +
         (missing.empty() ? ""
                          : "; not read: " + missing + " (told apart by the statistics alone)");
}

// Each part is added only if the context has it. The host follows " on " after a date and stands
// alone without one.
std::string where_text(const RunContext& context) {
  std::string where = context.date_utc;
  if (!context.host.empty()) where += (where.empty() ? "" : " on ") + context.host;
  if (!context.kernel_release.empty()) where += ", Linux " + context.kernel_release;
  if (!context.load_average.empty()) {
    where += ", load average";
    for (const double load : context.load_average) where += " " + fixed(load, 2);
    where += " before";
  }
  if (!context.governor.empty()) where += ", governor " + context.governor;
  if (context.cpu_quota) where += ", CPU quota " + fixed(*context.cpu_quota, 1);
  return where;
}

// A result that was never validated does not pass, even though it has no mismatch.
bool passed(const engine::Result& result) { return result.validated && !result.mismatch; }

// A trial with allocation 0 is left out of the list in brackets but still counted: allocations 1,
// 2 and 0 give "3, each on" and "(arrays 1, 2 of this process)".
std::string trials_line(const std::vector<Trial>& trials, const char* items, const char* on) {
  std::string allocations;
  for (const Trial& trial : trials) {
    if (trial.allocation == 0) continue;
    allocations += (allocations.empty() ? "" : ", ") + std::to_string(trial.allocation);
  }
  return std::to_string(trials.size()) + ", each on " + on +
         (allocations.empty() ? "" : " (arrays " + allocations + " of this process)") + ", the " +
         items + " in turn first; figures: the median of the trials' medians";
}

std::string largest_run_to_run(
    const std::vector<std::pair<std::string, const engine::KernelSamples*>>& samples) {
  // Starts below any real spread, so that a spread of exactly zero is still reported and a
  // negative value at the end means that no kernel had more than one trial. The strict comparison
  // keeps the first of equal spreads.
  double largest = -1.0;
  std::string where;
  for (const auto& [name, kernel] : samples) {
    const double spread = engine::summarize(*kernel).run_to_run;
    if (kernel->trials.size() > 1 && spread > largest) {
      largest = spread;
      where = name;
    }
  }
  if (largest < 0.0) return "";
  // The spread is a fraction, so 0.023 prints as "2.3 %".
  return fixed(100.0 * largest, 1) + " % (" + where +
         "), the standard deviation of the trials' medians";
}

// One row per trial and one column per entry of `columns`. The samples hold rates in either case;
// with `latency` each median is converted by latency_ns() when it is printed.
std::string trials_table(
    const std::vector<Trial>& trials,
    const std::vector<std::pair<std::string, const engine::KernelSamples*>>& columns,
    bool latency) {
  // Six columns fit the heading "Order" and one space; a longer list of names widens the column to
  // its length plus two. The names are joined here exactly as in the rows below, which the width
  // depends on.
  std::size_t order_width = 6;
  for (const Trial& trial : trials) {
    std::string order;
    for (const std::string& name : trial.order) order += (order.empty() ? "" : ",") + name;
    order_width = std::max(order_width, order.size() + 2);
  }
  std::string text = "\nTrials (" + std::string(latency ? "median ns per load" : "median GB/s") +
                     " of each)\n" + pad("Trial", 7, false) + pad("Order", order_width, false);
  for (const auto& [name, samples] : columns) text += pad(name, 11, true);
  text += "  Validation\n";
  std::vector<engine::Summary> summaries;
  // Each column is summarized once, before the rows, and not again for every trial.
  for (const auto& column : columns) summaries.push_back(engine::summarize(*column.second));
  for (std::size_t t = 0; t < trials.size(); ++t) {
    std::string order;
    for (const std::string& name : trials[t].order) order += (order.empty() ? "" : ",") + name;
    text += pad(std::to_string(t + 1), 7, false) + pad(order, order_width, false);
    for (const engine::Summary& s : summaries) {
      // A column with fewer trial medians than there are rows takes 0.0 here and is not read past
      // its end.
      const double median = t < s.trial_median_gbps.size() ? s.trial_median_gbps[t] : 0.0;
      text += pad(fixed(latency ? latency_ns(median) : median, 2), 11, true);
    }
    text += std::string("  ") + (trials[t].passed ? "passed" : "FAILED") + "\n";
  }
  return text;
}

// Any pattern other than "random" is described as the one that goes page by page. The text also
// says whether the line size was read or assumed, since the number of loads in a cycle depends on
// it.
std::string chase_text(const ChaseSetup& chase) {
  return chase.pattern +
         (chase.pattern == "random" ? ": one cycle through every "
                                    : ": one cycle through every line of each 4 KiB page in "
                                      "random order, the pages in order, every ") +
         std::to_string(chase.line_bytes) + "-byte line (line size " +
         (chase.line_bytes_known ? "from the topology" : "assumed: the topology gives none") +
         "), seed " + std::to_string(chase.seed);
}

std::string samples_line(const engine::Sampling& sampling, const char* per) {
  return "at least " + std::to_string(sampling.repetitions) + " clean and " +
         seconds_figure(sampling.min_time_s) + " s per " + per + " after a warm-up; up to " +
         sampling_bound_text(sampling.max_time_s, sampling.repetitions) + " for clean ones";
}

// `bytes` is the size of all the chase's lines together. As in context_lines(), an absent count is
// "not known" and zero is a figure.
std::string huge_pages_line(const std::optional<std::uint64_t>& huge, std::uint64_t bytes,
                            const RunContext& context) {
  const std::string& thp = context.transparent_hugepages;
  return (huge ? format_bytes(*huge) + " of the " + format_bytes(bytes) + " of lines"
               : std::string("not known")) +
         (thp.empty() ? "" : " (transparent huge pages: " + thp + ")");
}

// A chase is right only if it comes back to its start after visiting each line once. With 1024
// lines, a return after 512 loads means that half of them were never visited, and both numbers are
// printed.
std::string cycle_text(const ChaseCycle& cycle, std::uint64_t lines) {
  if (!cycle.checked) return "not run";
  if (cycle.whole) return "passed: back at the start after exactly one load per line";
  return "FAILED: back at the start after " + std::to_string(cycle.loads) + " of " +
         std::to_string(lines) + " lines";
}

// Called once per figure with the same `list` and `cause`, which then go to warnings_of(). The
// list grows by entries such as "read (3 of 10 clean)", and the cause stays that of the first
// unreliable figure.
void add_unreliable(std::string& list, std::string& cause, const std::string& what,
                    const engine::KernelSamples& samples) {
  if (!samples.unreliable) return;
  const engine::Summary s = engine::summarize(samples);
  list += (list.empty() ? "" : ", ") + what + " (" + std::to_string(s.clean) + " of " +
          std::to_string(s.counted) + " clean)";
  if (cause.empty()) cause = samples.unreliable_cause;
}

// An empty `unreliable` means that add_unreliable() found nothing to list, and no warning on the
// figures is made.
std::vector<std::string> warnings_of(const std::string& unreliable, const std::string& cause,
                                     const engine::Sampling& sampling, bool huge_missing,
                                     const RunContext& context) {
  std::vector<std::string> warnings;
  if (!unreliable.empty()) {
    warnings.push_back("warning: unreliable figures for " + unreliable + ": fewer than " +
                       std::to_string(sampling.repetitions) + " clean samples within " +
                       sampling_bound_text(sampling.max_time_s, sampling.repetitions) +
                       ", the cause: " + cause);
  }
  const std::string& thp = context.transparent_hugepages;
  // Missing huge pages are worth a warning only where the system's setting would have allowed
  // them; with any other setting, or an unknown one, nothing is said.
  if (huge_missing && (thp == "always" || thp == "madvise")) {
    warnings.push_back(
        "warning: huge pages were asked for the chase's lines and none were given "
        "(transparent huge pages: " +
        thp + "); TLB misses add to the latency");
  }
  return warnings;
}

}  // namespace memband::report::internal

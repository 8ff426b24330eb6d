#include <charconv>

#include "report/internal/text.hpp"
#include "report/report.hpp"

namespace memband::report::internal {

std::string fixed(double value, int digits) {
  char text[64];
  const auto [end, status] =
      std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, digits);
  if (status != std::errc{}) return "?";
  return std::string(text, end);
}

std::string pad(std::string text, std::size_t width, bool right) {
  if (text.size() >= width) return text;
  const std::string fill(width - text.size(), ' ');
  return right ? fill + text : text + fill;
}

std::string field_line(const char* label, const std::string& value) {
  return pad(std::string(label) + ":", 16, false) + value + "\n";
}

std::string machine_lines(const Machine& machine, const std::string& threads) {
  std::string text =
      field_line("Processor", machine.processor.empty() ? "(not reported)" : machine.processor);
  if (!threads.empty()) text += field_line("Threads", threads);
  text += field_line("NUMA nodes", std::to_string(machine.numa_nodes));
  std::string caches;
  for (const topology::Cache& cache : machine.caches) {
    if (!caches.empty()) caches += ", ";
    caches +=
        cache.name + " " + format_bytes(cache.bytes) + " x " + std::to_string(cache.instances);
  }
  text += field_line("Caches", caches.empty() ? "(not reported)" : caches);
  text += field_line("Memory", format_bytes(machine.memory_bytes));
  return text;
}

std::string threads_text(const std::vector<std::vector<unsigned>>& worker_pus,
                         const std::string& bind) {
  const std::string pins = pinning_text(worker_pus);
  return std::to_string(worker_pus.size()) +
         (pins.empty() ? ", not pinned" : ", pinned (" + bind + ") to PUs " + pins);
}

std::string kernel_set_text(const KernelSet& set) {
  return set.name + ", stores " + stores_word(set.stores) + " (" + stores_name(set.stores) + ")";
}

std::string seconds_text(double seconds) {
  if (seconds < 1e-6) return fixed(seconds * 1e9, 0) + " ns";
  if (seconds < 1e-3) return fixed(seconds * 1e6, 1) + " us";
  if (seconds < 1.0) return fixed(seconds * 1e3, 1) + " ms";
  return fixed(seconds, 2) + " s";
}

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

std::string table_footer(const Marks& marks, const char* where) {
  std::string text =
      "\nGB/s = 10^9 bytes per second; bytes counted as words x 8 x elements per pass\n(" +
      words_text() + ").\n";
  return text + marks_text(marks, where);
}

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

const char* mark(const engine::KernelSamples& samples, const engine::Summary& summary, double gbps,
                 std::size_t workers, Marks& marks) {
  if (engine::implausible(gbps, workers)) {
    marks.implausible = true;
    return "!";
  }
  if (samples.unreliable) {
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
      run.timing == "window"
          ? "window: each worker streams until the time is up; the clock read once a 32nd at most"
          : "step: every worker one share of each pass, the sample ends with the last");
  text += field_line("Disturbance", disturbance_text(run.result.sources));
  const std::uint64_t arrays = 3 * run.size_bytes;
  const std::string& thp = run.context.transparent_hugepages;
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

bool passed(const engine::Result& result) { return result.validated && !result.mismatch; }

std::string csv_header() {
  return "kernel,threads,size_bytes,kernel_set,stores,timing,samples,clean_samples,"
         "disturbed_samples,passes_per_sample,best_gbps,median_gbps,worst_gbps,spread_fraction,"
         "unreliable,implausible,validated";
}

std::string csv_rows(const Run& run, const std::string& suffix) {
  std::string text;
  const auto flag = [](bool value) { return value ? ",true" : ",false"; };
  for (const engine::KernelSamples& samples : run.result.kernels) {
    const engine::Summary s = engine::summarize(samples);
    text += std::string(engine::kernel_name(samples.kernel)) + "," +
            std::to_string(run.result.worker_pus.size()) + "," + std::to_string(run.size_bytes) +
            "," + run.kernel_set.name + "," + stores_word(run.kernel_set.stores) + "," +
            run.timing + "," + std::to_string(s.counted) + "," + std::to_string(s.clean) + "," +
            std::to_string(s.counted - s.clean) + "," + std::to_string(samples.passes_per_sample) +
            "," + fixed(s.best_gbps, 3) + "," + fixed(s.median_gbps, 3) + "," +
            fixed(s.worst_gbps, 3) + "," + fixed(s.spread, 4) + flag(samples.unreliable) +
            flag(engine::implausible(s.best_gbps, run.result.worker_pus.size())) +
            flag(passed(run.result)) + suffix + "\n";
  }
  return text;
}

}  // namespace memband::report::internal

namespace memband::report {

Machine machine_of(const topology::Topology& topology) {
  return {topology.processor_model, topology.memory_bytes, topology.numa_nodes,
          topology.cores.size(),    topology.pu_count(),   topology.allowed_cpus,
          topology.caches};
}

KernelSet kernel_set_of(const kernels::Kernels* implementation) {
  if (implementation == nullptr) return {};
  return {implementation->name, implementation->stores};
}

const char* stores_name(kernels::Stores stores) {
  return stores == kernels::Stores::streaming ? "non-temporal" : "cached";
}

std::string mismatch_text(const engine::Mismatch& m) {
  const auto exact = [](double value) {
    const std::string text = shortest_number(value);
    return text.empty() ? std::string("?") : text;
  };
  return m.kernel + " left " + m.array + "[" + std::to_string(m.index) + "] = " + exact(m.actual) +
         ", expected " + exact(m.expected);
}

std::vector<std::string> run_warnings(const Run& run) {
  std::vector<std::string> warnings;
  const std::size_t workers = run.result.worker_pus.size();
  std::string implausible;
  std::string unreliable;
  std::string cause;
  for (const engine::KernelSamples& samples : run.result.kernels) {
    const engine::Summary s = engine::summarize(samples);
    if (engine::implausible(s.best_gbps, workers)) {
      implausible += std::string(implausible.empty() ? "" : ", ") +
                     engine::kernel_name(samples.kernel) + " at " +
                     internal::fixed(s.best_gbps, 2) + " GB/s";
    }
    if (samples.unreliable) {
      unreliable += std::string(unreliable.empty() ? "" : ", ") +
                    engine::kernel_name(samples.kernel) + " (" + std::to_string(s.clean) + " of " +
                    std::to_string(s.counted) + " clean)";
      if (cause.empty()) cause = samples.unreliable_cause;
    }
  }
  if (!implausible.empty()) {
    warnings.push_back("warning: " + implausible + " is more than " + std::to_string(workers) +
                       (workers == 1 ? " worker" : " workers") + " can move (" +
                       internal::fixed(engine::kMaxGbpsPerWorker, 0) + " GB/s each at most); the " +
                       engine::clock_text(run.result.clock_name) +
                       " is likely wrong, and the figure with it");
  }
  if (!unreliable.empty()) {
    warnings.push_back("warning: unreliable figures for " + unreliable + ": fewer than " +
                       std::to_string(run.repetitions) + " clean samples within " +
                       internal::sampling_bound_text(run.max_time_s, run.repetitions) +
                       ", the cause: " + cause);
  }
  // Huge pages were asked for arrays large enough to take them, and none came.
  constexpr std::uint64_t kHugePage = std::uint64_t{2} << 20;
  const std::string& thp = run.context.transparent_hugepages;
  if (run.size_bytes >= kHugePage && run.result.huge_page_bytes == std::uint64_t{0} &&
      (thp == "always" || thp == "madvise")) {
    warnings.push_back(
        "warning: huge pages were asked for the arrays and none were given "
        "(transparent huge pages: " +
        thp + "); the figures may be lower for it");
  }
  return warnings;
}

std::string busy_warning(const RunContext& context, std::size_t free_processors) {
  if (context.load_average.empty()) return "";
  const double load = context.load_average.front();
  if (!(load > static_cast<double>(free_processors) + 0.5)) return "";
  return "warning: the machine is busy before the run (load average " + internal::fixed(load, 2) +
         " with " + std::to_string(free_processors) +
         " processors free of workers): expect disturbed samples";
}

std::string pinning_text(const std::vector<std::vector<unsigned>>& worker_pus) {
  std::string text;
  bool pinned = false;
  for (const auto& pus : worker_pus) {
    if (!text.empty()) text += ",";
    for (std::size_t i = 0; i < pus.size(); ++i) {
      text += (i == 0 ? "" : "+") + std::to_string(pus[i]);
    }
    pinned = pinned || !pus.empty();
  }
  return pinned ? text : "";
}

}  // namespace memband::report

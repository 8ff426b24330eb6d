// What the scheduler says of the workers, and what it makes of a sample.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/engine.hpp"

namespace memband::engine {

namespace {

// The whole numbers at the start of `text`, as many as there are.
std::vector<std::uint64_t> numbers(std::string_view text) {
  std::vector<std::uint64_t> values;
  const char* at = text.data();
  const char* end = text.data() + text.size();
  // from_chars does not skip blanks, so the loop does that before each number. It ends at the
  // first thing that is not a number or does not fit 64 bits: " 2048 kB" gives just 2048.
  for (;;) {
    while (at < end && (*at == ' ' || *at == '\t')) ++at;
    std::uint64_t value = 0;
    const auto [next, status] = std::from_chars(at, end, value);
    if (status != std::errc{}) break;
    values.push_back(value);
    at = next;
  }
  return values;
}

// Reads the calling thread's schedstat; the file stays open for the thread's life.
std::optional<double> run_queue_wait_s() {
  // Opened on a thread's first call, so the descriptor belongs to that thread's own file. A failed
  // open is remembered too: later calls on the thread return nothing without trying again.
  thread_local int fd = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char text[128];
  // Offset 0 on every call rereads the current figures through the open descriptor, with no seek
  // between.
  const ssize_t length = ::pread(fd, text, sizeof text - 1, 0);
  if (length <= 0) return std::nullopt;
  // "exec runtime (ns), run-queue wait (ns), time slices"
  const std::vector<std::uint64_t> fields =
      numbers(std::string_view(text, static_cast<std::size_t>(length)));
  if (fields.size() < 2) return std::nullopt;
  return static_cast<double>(fields[1]) * 1e-9;
}

}  // namespace

ThreadReading SystemAccounting::thread_reading() {
  ThreadReading reading;
#if defined(RUSAGE_THREAD)
  rusage usage{};
  if (::getrusage(RUSAGE_THREAD, &usage) == 0) {
    reading.involuntary_switches = static_cast<std::uint64_t>(usage.ru_nivcsw);
  }
#endif
  reading.run_queue_wait_s = run_queue_wait_s();
  return reading;
}

// Adds up the cumulative ticks of the chosen lines and divides by the ticks in a second: 250 ticks
// at 100 a second give 2.5 s. A processor listed twice in `pus` counts once, since the loop goes
// over the file's lines.
std::optional<double> SystemAccounting::steal_s(const std::vector<unsigned>& pus) {
  std::ifstream stat("/proc/stat");
  if (!stat) return std::nullopt;
  const long ticks = ::sysconf(_SC_CLK_TCK);
  if (ticks <= 0) return std::nullopt;
  std::uint64_t steal = 0;
  bool found = false;
  for (std::string line; std::getline(stat, line);) {
    // "cpu3 user nice system idle iowait irq softirq steal ..."; the line "cpu " is all.
    if (line.rfind("cpu", 0) != 0) continue;
    const std::size_t space = line.find(' ');
    // In "cpu3 ..." the space is at 4, which leaves "3"; in "cpu ..." it is at 3, which leaves an
    // empty name.
    const std::string name = line.substr(3, space - 3);
    const bool all = name.empty();
    // The total line is taken only when `pus` is empty, the numbered lines only when it is not;
    // mixing them would count steal twice.
    if (pus.empty() != all) continue;
    if (!all) {
      unsigned cpu = 0;
      const auto [end, status] = std::from_chars(name.data(), name.data() + name.size(), cpu);
      if (status != std::errc{} || std::find(pus.begin(), pus.end(), cpu) == pus.end()) continue;
    }
    const std::vector<std::uint64_t> fields = numbers(std::string_view(line).substr(space));
    // Steal is the eighth figure. Skipping a line that lacks it lets the result be nothing, which
    // callers can tell from a steal of zero.
    if (fields.size() < 8) continue;
    steal += fields[7];
    found = true;
  }
  if (!found) return std::nullopt;
  return static_cast<double>(steal) / static_cast<double>(ticks);
}

bool sample_disturbed(std::span<const ThreadReading> before, std::span<const ThreadReading> after,
                      double seconds) {
  for (std::size_t w = 0; w < before.size() && w < after.size(); ++w) {
    const ThreadReading& b = before[w];
    const ThreadReading& a = after[w];
    // A wait known on both sides decides alone, even if the worker was switched out. For a 0.5 s
    // sample the limit is 0.005 s, and a wait of exactly that still passes.
    if (b.run_queue_wait_s && a.run_queue_wait_s) {
      if (*a.run_queue_wait_s - *b.run_queue_wait_s > kDisturbedShare * seconds) return true;
    } else if (b.involuntary_switches && a.involuntary_switches &&
               *a.involuntary_switches > *b.involuntary_switches) {
      return true;
    }
  }
  return false;
}

std::string unreliable_cause(std::size_t clean, std::size_t wanted, const Disturbance& seen,
                             double sampled_s, std::size_t workers) {
  if (clean >= wanted) return "";
  // Steal is summed over processors, so it is held against the time of all workers together: 2 s
  // sampled with 4 workers make 8 worker-seconds, and steal must exceed 0.08 s to be named.
  const double worker_seconds = sampled_s * static_cast<double>(std::max<std::size_t>(workers, 1));
  if (seen.steal_s > kDisturbedShare * worker_seconds) return "hypervisor steal";
  return "other processes on the workers' cores";
}

const char* timing_name(Timing timing) {
  switch (timing) {
    case Timing::step:
      return "step";
    case Timing::window:
      return "window";
    case Timing::alternate:
      return "alternate";
  }
  return "step";
}

bool timing_from_name(std::string_view name, Timing& timing) {
  // Timing::alternate is left out, so its name is refused here although timing_name() gives it.
  // `timing` keeps its value when nothing matches.
  for (const Timing candidate : {Timing::step, Timing::window}) {
    if (name == timing_name(candidate)) {
      timing = candidate;
      return true;
    }
  }
  return false;
}

std::optional<std::uint64_t> huge_page_bytes(std::string_view smaps, std::uintptr_t begin,
                                             std::uint64_t bytes) {
  const std::uintptr_t end = begin + bytes;
  std::optional<std::uint64_t> total;
  bool inside = false;
  std::uint64_t overlap = 0;
  std::istringstream lines{std::string(smaps)};
  for (std::string line; std::getline(lines, line);) {
    // A mapping starts "7f12a0000000-7f12b0000000 rw-p ..."; its fields follow.
    const std::size_t dash = line.find('-');
    const std::size_t space = line.find(' ');
    // Mapping lines have their first colon after the first space (in the device number) or none at
    // all; field lines such as "AnonHugePages: 2048 kB" have it before.
    if (dash != std::string::npos && space != std::string::npos && dash < space &&
        line.find(':') > space) {
      std::uintptr_t from = 0;
      std::uintptr_t to = 0;
      const auto first = std::from_chars(line.data(), line.data() + dash, from, 16);
      const auto second = std::from_chars(line.data() + dash + 1, line.data() + space, to, 16);
      inside = first.ec == std::errc{} && second.ec == std::errc{} && from < end && to > begin;
      overlap = inside ? std::min(to, end) - std::max(from, begin) : 0;
      continue;
    }
    if (!inside || line.rfind("AnonHugePages:", 0) != 0) continue;
    const std::vector<std::uint64_t> kib = numbers(std::string_view(line).substr(14));
    if (kib.empty()) continue;
    // The figure covers the whole mapping without saying where its huge pages lie, so it is capped
    // at the overlap: 6144 kB in a mapping that shares 4 MiB with the range counts as 4 MiB.
    total = total.value_or(0) + std::min<std::uint64_t>(kib[0] * 1024, overlap);
  }
  return total;
}

}  // namespace memband::engine

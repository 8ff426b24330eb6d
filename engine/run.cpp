// Bandwidth as a workload: three arrays, each worker first-touching its own share, the
// kernels of the table over it, and validation afterwards.
#include <algorithm>
#include <cassert>
#include <fstream>
#include <initializer_list>
#include <sstream>

#include "engine/engine.hpp"
#include "engine/internal/aligned_array.hpp"
#include "engine/internal/blocks.hpp"

namespace memband::engine {

namespace {

using internal::AlignedArray;
using internal::kBlockElements;

// What one worker found, written only by that worker.
struct alignas(64) WorkerSums {
  double read_sum = 0.0;  // of the last read pass or block, checked between samples
  std::uint64_t read_n = 0;
  std::uint64_t read_begin = 0;
  Share share;             // its elements
  std::uint64_t next = 0;  // where its next block starts, within its share
  std::optional<Mismatch> read_mismatch;
};

// The arrays' names, as the reports give them.
const std::string kArrayNames[] = {"a", "b", "c"};

class Bandwidth final : public Workload {
 public:
  Bandwidth(const Config& config, topology::PageLocator& locator, double* a, double* b, double* c)
      : config_(config),
        code_(*config.implementation),
        locator_(locator),
        a_(a),
        b_(b),
        c_(c),
        workers_(config.worker_pus.size()),
        sums_(config.worker_pus.size()),
        pages_(3, std::vector<topology::SharePages>(config.worker_pus.size())),
        expected_(expected_values(config.kernels)) {
    for (std::size_t worker = 0; worker < workers_; ++worker) {
      sums_[worker].share = worker_share(config_.elements, worker, workers_);
    }
  }

  // Each worker first-touches its share, then asks where the pages went.
  void prepare(std::size_t worker) override {
    const Share share = worker_share(config_.elements, worker, workers_);
    code_.fill(a_ + share.begin, b_ + share.begin, c_ + share.begin, kStartA, kStartB, kStartC,
               share.end - share.begin);
    if (worker >= config_.memory.worker_nodes.size()) return;
    const std::uint64_t bytes = (share.end - share.begin) * sizeof(double);
    const double* const arrays[] = {a_, b_, c_};
    for (std::size_t i = 0; i < 3; ++i) {
      pages_[i][worker] = topology::locate_share(locator_, arrays[i] + share.begin, bytes,
                                                 config_.memory.worker_nodes[worker]);
    }
  }

  // Where the sampled pages of a, b and c were.
  topology::PlacementCheck placement() const { return topology::check_pages(kArrayNames, pages_); }

  void run(std::size_t worker, std::size_t task, std::uint64_t passes) override {
    const Share share = worker_share(config_.elements, worker, workers_);
    const Kernel kernel = config_.kernels[task];
    const double sum =
        kernel.spec().run(code(task), arrays(share.begin), share.end - share.begin, passes);
    if (kernel.spec().sums) {
      sums_[worker].read_sum = sum;
      sums_[worker].read_n = share.end - share.begin;
      sums_[worker].read_begin = share.begin;
    }
  }

  // Blocks go round the worker's share; every block of a kernel writes the values a whole
  // pass writes (a whole pass ran first, in the warm-up), so validation holds.
  double block(std::size_t worker, std::size_t task) override { return blocks(worker, task, 1); }

  // `count` blocks from where the last turn ended: the rest of the pass it was in, then whole
  // passes in one call, as in step, then the start of the next pass; the blocks that follow
  // one another in the share run as one call (measured on one core: a call a block lost 3 %
  // at 256 KiB, and a call a pass with its read check 2 % against step).
  double blocks(std::size_t worker, std::size_t task, std::uint64_t count) override {
    WorkerSums& sums = sums_[worker];
    const Share share = sums.share;
    const std::uint64_t length = share.end - share.begin;
    if (length == 0 || count == 0) return 0.0;
    const Kernel kernel = config_.kernels[task];
    const KernelSpec& spec = kernel.spec();
    const auto run = [&](std::uint64_t from, std::uint64_t n, std::uint64_t passes) {
      const double sum = spec.run(code(task), arrays(share.begin + from), n, passes);
      if (spec.sums) note_read(worker, kernel, task, sum, share.begin + from, n);
    };
    const auto blocks_in = [](std::uint64_t elements) {
      return elements / kBlockElements + (elements % kBlockElements != 0 ? 1 : 0);
    };
    if (sums.next >= length) sums.next = 0;
    std::uint64_t elements = 0;
    const std::uint64_t to_pass_end = blocks_in(length - sums.next);
    if (sums.next > 0 || count < to_pass_end) {
      const std::uint64_t n = count < to_pass_end ? count * kBlockElements : length - sums.next;
      run(sums.next, n, 1);
      elements += n;
      sums.next += n;
      count -= std::min(count, to_pass_end);
      if (sums.next < length) return bytes_of(spec, elements);
      sums.next = 0;
    }
    const std::uint64_t per_pass = blocks_in(length);
    if (const std::uint64_t passes = count / per_pass; passes > 0) {
      run(0, length, passes);
      elements += passes * length;
    }
    if (const std::uint64_t rest = count % per_pass; rest > 0) {
      run(0, rest * kBlockElements, 1);
      elements += rest * kBlockElements;
      sums.next = rest * kBlockElements;
    }
    return bytes_of(spec, elements);
  }

  double per_pass(std::size_t task) const override {
    return static_cast<double>(std::uint64_t{config_.kernels[task].spec().words} * 8u *
                               config_.elements);
  }

  void sample_done(std::size_t task, std::span<const double>, double) override {
    const Kernel kernel = config_.kernels[task];
    if (!kernel.spec().sums) return;
    for (std::size_t worker = 0; worker < workers_; ++worker) check_read(worker, kernel, task);
  }

  std::optional<Mismatch> read_mismatch() const {
    for (const WorkerSums& sums : sums_) {
      if (sums.read_mismatch) return sums.read_mismatch;
    }
    return std::nullopt;
  }

 private:
  static double bytes_of(const KernelSpec& spec, std::uint64_t elements) {
    return static_cast<double>(spec.words) * 8.0 * static_cast<double>(elements);
  }

  Arrays arrays(std::uint64_t begin) const { return {a_ + begin, b_ + begin, c_ + begin}; }

  const kernels::Kernels& code(std::size_t task) const {
    return config_.kernel_code.empty() ? code_ : *config_.kernel_code[task];
  }

  // A read block's sum, kept and checked.
  void note_read(std::size_t worker, Kernel kernel, std::size_t task, double sum,
                 std::uint64_t begin, std::uint64_t n) {
    WorkerSums& sums = sums_[worker];
    sums.read_sum = sum;
    sums.read_n = n;
    sums.read_begin = begin;
    check_read(worker, kernel, task);
  }

  // The worker's last sum against the value each element of a holds.
  void check_read(std::size_t worker, Kernel kernel, std::size_t task) {
    WorkerSums& sums = sums_[worker];
    const double a_value = expected_.a_before[task];
    if (!sums.read_mismatch && sums.read_n > 0 &&
        !read_result_ok(sums.read_sum, sums.read_n, a_value)) {
      sums.read_mismatch = Mismatch{kernel_name(kernel), "sum of a", sums.read_begin,
                                    static_cast<double>(sums.read_n) * a_value, sums.read_sum};
    }
  }

  const Config& config_;
  const kernels::Kernels& code_;
  topology::PageLocator& locator_;
  double* const a_;
  double* const b_;
  double* const c_;
  const std::size_t workers_;
  std::vector<WorkerSums> sums_;
  std::vector<std::vector<topology::SharePages>> pages_;  // of each array, by worker
  const Expected expected_;
};

// Compares every element with its expected value.
std::optional<Mismatch> check_arrays(const Config& config, const double* a, const double* b,
                                     const double* c) {
  const Expected e = expected_values(config.kernels);
  const std::size_t n = static_cast<std::size_t>(config.elements);
  const struct {
    const double* data;
    double value;
    const char* kernel;
    const char* name;
  } arrays[] = {{a, e.a, e.last_a, "a"}, {b, e.b, e.last_b, "b"}, {c, e.c, e.last_c, "c"}};
  for (const auto& array : arrays) {
    if (const auto index = first_mismatch({array.data, n}, array.value)) {
      const char* kernel = *array.kernel != '\0' ? array.kernel : "fill";
      return Mismatch{kernel, array.name, *index, array.value, array.data[*index]};
    }
  }
  return std::nullopt;
}

// The huge-page bytes of the three arrays, from this process's smaps.
std::optional<std::uint64_t> arrays_huge_page_bytes(const double* const (&arrays)[3],
                                                    std::uint64_t bytes) {
  std::optional<std::uint64_t> total;
  for (const double* array : arrays) {
    if (const auto found = huge_page_bytes_now(array, bytes)) total = total.value_or(0) + *found;
  }
  return total;
}

// The residency check of the arrays after the run: a quarter of every worker's share of
// each, then the whole; its window, unless given, one pass at the run's fastest kernel.
std::optional<ReadCheck> check_residency(const Config& config, const Team& team,
                                         const Result& result, double* const (&arrays)[3]) {
  Sampling sampling = *config.residency;
  if (!(sampling.window_s > 0.0)) {
    double fastest = 0.0;
    for (const KernelSamples& samples : result.kernels) {
      fastest = std::max(fastest, summarize(samples).median_gbps);
    }
    sampling.window_s =
        quick_read_window_s(3.0 * 8.0 * static_cast<double>(config.elements), fastest);
  }
  const double fractions[] = {0.25, 1.0};
  Measurement measurement;
  std::string error;
  if (read_shares(team, *config.implementation, arrays, config.elements, fractions, false, sampling,
                  measurement, error) != RunStatus::ok ||
      measurement.tasks.size() != 2) {
    return std::nullopt;
  }
  return ReadCheck{std::move(measurement.tasks[0]), std::move(measurement.tasks[1])};
}

// Binds the three arrays as `plan` says: the weakest binding of the three, or why not.
topology::BindStatus bind_arrays(std::initializer_list<AlignedArray*> arrays,
                                 const topology::MemoryPlan& plan, std::string& error) {
  topology::BindStatus weakest = topology::BindStatus::strict;
  for (AlignedArray* array : arrays) {
    const topology::BindStatus status = array->bind(plan, error);
    if (status == topology::BindStatus::failed || status == topology::BindStatus::unavailable) {
      return status;
    }
    if (status != topology::BindStatus::strict) weakest = status;
  }
  return weakest;
}

}  // namespace

std::optional<std::uint64_t> huge_page_bytes_now(const void* begin, std::uint64_t bytes) {
  std::ifstream file("/proc/self/smaps");
  if (!file) return std::nullopt;
  std::ostringstream text;
  text << file.rdbuf();
  return huge_page_bytes(text.str(), reinterpret_cast<std::uintptr_t>(begin), bytes);
}

Share worker_share(std::uint64_t elements, std::size_t worker, std::size_t workers) {
  assert(workers > 0 && worker < workers);
  const std::uint64_t each = elements / workers;
  const std::uint64_t extra = elements % workers;
  const auto start = [&](std::uint64_t k) {
    if (k == workers) return elements;
    return (each * k + std::min(k, extra)) / 8u * 8u;
  };
  return {start(worker), start(worker + 1)};
}

RunStatus run(const Config& config, Clock& clock, SampleHook& hook, Progress& progress,
              Result& result, std::string& error, Accounting* accounting) {
  assert(config.implementation != nullptr && !config.worker_pus.empty());
  assert(config.elements >= config.worker_pus.size());
  assert(config.kernel_code.empty() || config.kernel_code.size() == config.kernels.size());
  result = Result{};
  AlignedArray a, b, c;
  const bool allocated =
      a.allocate(config.elements) && b.allocate(config.elements) && c.allocate(config.elements);
  const ArrayCount count = array_count();
  result.allocation = count.allocated;
  result.arrays_live = count.live;
  std::string bind_error;
  const topology::BindStatus binding = allocated
                                           ? bind_arrays({&a, &b, &c}, config.memory, bind_error)
                                           : topology::BindStatus::failed;
  const bool bound = !topology::binding_stops_run(binding, config.memory);
  if (!hook.all_ready(allocated && bound)) {
    if (!allocated) {
      error = "cannot allocate three arrays of " + std::to_string(config.elements) + " doubles";
      return RunStatus::allocation_failed;
    }
    if (!bound) {
      error = bind_error;
      return RunStatus::allocation_failed;
    }
    error = "another process could not allocate or start its workers";
    return RunStatus::peer_failed;
  }
  topology::KernelPageLocator kernel_pages;
  topology::PageLocator& locator =
      config.page_locator != nullptr ? *config.page_locator : kernel_pages;
  Bandwidth bandwidth(config, locator, a.data(), b.data(), c.data());
  const Team team{config.worker_pus, &clock, &hook, &progress, accounting};
  Measurement measurement;
  const RunStatus status =
      measure(team, bandwidth, config.sampling, config.kernels, measurement, error);
  result.clock_name = measurement.clock_name;
  result.clock_resolution_s = measurement.clock_resolution_s;
  if (status != RunStatus::ok) return status;
  result.kernels = std::move(measurement.tasks);
  result.sources = measurement.sources;
  result.worker_pus = std::move(measurement.worker_pus);
  const double* const arrays[3] = {a.data(), b.data(), c.data()};
  result.huge_page_bytes = arrays_huge_page_bytes(arrays, config.elements * sizeof(double));
  if (!config.memory.worker_nodes.empty()) result.placement = bandwidth.placement();
  result.placement.binding = binding;
  result.mismatch = bandwidth.read_mismatch();
  if (!result.mismatch) result.mismatch = check_arrays(config, a.data(), b.data(), c.data());
  result.validated = true;
  double* const writable[3] = {a.data(), b.data(), c.data()};
  if (config.residency) result.residency = check_residency(config, team, result, writable);
  return RunStatus::ok;
}

}  // namespace memband::engine

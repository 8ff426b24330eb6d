// The chase as engine workloads: alone on one worker, or on worker 0 while the others load
// the memory.
#include <algorithm>
#include <cassert>
#include <exception>
#include <limits>
#include <new>

#include "latency/latency.hpp"
#include "platform/platform.hpp"

namespace memband::latency {

namespace {

// What the system says of the chase's huge pages: nothing when it does not say, or when
// there is no memory left to read it with.
std::optional<std::uint64_t> huge_pages_of(const Chase& chase) {
  try {
    return engine::huge_page_bytes_now(chase.data(), chase.bytes());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Fills `chosen` with as many of the `heads` as it holds, spread evenly along the cycle,
// for a chase of fewer chains.
void spread(const std::vector<const void*>& heads, std::vector<const void*>& chosen) {
  for (std::size_t j = 0; j < chosen.size(); ++j) {
    chosen[j] = heads[j * heads.size() / chosen.size()];
  }
}

constexpr std::uint64_t kAlignment = std::uint64_t{2} << 20;

// The bytes huge_array() maps for `elements` doubles: whole 2 MiB; 0 when they do not fit
// in the address space.
std::size_t huge_array_bytes(std::uint64_t elements) {
  constexpr std::uint64_t kMost = std::numeric_limits<std::size_t>::max() - kAlignment;
  if (elements == 0 || elements > kMost / sizeof(double)) return 0;
  const std::uint64_t bytes = elements * sizeof(double);
  return static_cast<std::size_t>((bytes + kAlignment - 1) / kAlignment * kAlignment);
}

// An array of `bytes` (huge_array_bytes()) of fresh memory on a 2 MiB boundary, huge pages
// asked for; nullptr when it cannot be had.
double* huge_array(std::size_t bytes) {
  if (bytes == 0) return nullptr;
  void* memory = platform::map_fresh_memory(bytes, kAlignment);
  if (memory != nullptr) platform::advise_huge_pages(memory, bytes);
  return static_cast<double*>(memory);
}

// The stronger of two bindings' outcomes, a refusal first.
topology::BindStatus weaker(topology::BindStatus a, topology::BindStatus b) {
  using topology::BindStatus;
  for (const BindStatus worst : {BindStatus::failed, BindStatus::unavailable,
                                 BindStatus::not_strict, BindStatus::first_touch}) {
    if (a == worst || b == worst) return worst;
  }
  return BindStatus::strict;
}

// The intended nodes of worker `worker` in `plan`; none when the plan does not say.
std::vector<unsigned> intended_of(const topology::MemoryPlan& plan, std::size_t worker) {
  return worker < plan.worker_nodes.size() ? plan.worker_nodes[worker] : std::vector<unsigned>{};
}

const std::string kChaseName = "chase";

}  // namespace

topology::SharePages chase_pages(const Chase& chase, const MemorySetup& memory) {
  topology::KernelPageLocator kernel;
  topology::PageLocator& locator = memory.locator != nullptr ? *memory.locator : kernel;
  return topology::locate_share(locator, chase.data(), chase.bytes(), intended_of(memory.plan, 0));
}

LatencyWorkload::LatencyWorkload(ChaseSpec spec, std::vector<unsigned> chain_counts,
                                 MemorySetup memory)
    : spec_(spec),
      chain_counts_(std::move(chain_counts)),
      memory_(std::move(memory)),
      heads_(chain_counts_.size()),
      lead_in_(chain_counts_.size(), 0) {
  assert(!chain_counts_.empty() &&
         std::all_of(chain_counts_.begin(), chain_counts_.end(),
                     [](unsigned chains) { return chains >= 1 && chains <= kMaxChains; }));
}

bool LatencyWorkload::allocate() {
  // Everything the workers use is had here, where a failure ends the run in order.
  try {
    starts_.resize(*std::max_element(chain_counts_.begin(), chain_counts_.end()));
    for (std::size_t task = 0; task < chain_counts_.size(); ++task) {
      heads_[task].resize(chain_counts_[task]);
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  return chase_.allocate(spec_.lines, spec_.line_bytes);
}

topology::BindStatus LatencyWorkload::bind(std::string& error) {
  binding_ = chase_.bind(memory_.plan, error);
  return binding_;
}

topology::PlacementCheck LatencyWorkload::placement() const {
  topology::PlacementCheck check;
  if (!memory_.plan.worker_nodes.empty()) {
    const std::vector<std::vector<topology::SharePages>> shares = {{pages_}};
    check = topology::check_pages(std::span(&kChaseName, 1), shares);
  }
  check.binding = binding_;
  return check;
}

void LatencyWorkload::prepare(std::size_t worker) {
  assert(worker == 0);
  (void)worker;
  chase_.link(spec_.pattern, spec_.seed);
  pages_ = chase_pages(chase_, memory_);
  // Reading smaps sweeps the caches; the check's walk after it leaves the lines warm.
  huge_page_bytes_ = huge_pages_of(chase_);
  check_ = chase_.check(starts_);
  for (std::size_t task = 0; task < chain_counts_.size(); ++task) spread(starts_, heads_[task]);
}

void LatencyWorkload::begin(std::size_t task) {
  if (task == walked_) return;
  const unsigned chains = chain_counts_[task];
  if (walked_ != kCheckWalked || chains != 1) {
    lead_in_[task] = spec_.lines / chains + (spec_.lines % chains != 0);
    chase(heads_[task], lead_in_[task]);
  }
  walked_ = task;
}

void LatencyWorkload::run(std::size_t, std::size_t task, std::uint64_t passes) {
  begin(task);
  chase(heads_[task], passes * kStepsPerPass);
}

double LatencyWorkload::block(std::size_t, std::size_t task) {
  begin(task);
  chase(heads_[task], kStepsPerPass);
  return per_pass(task);
}

double LatencyWorkload::per_pass(std::size_t) const { return static_cast<double>(kStepsPerPass); }

LoadedWorkload::LoadedWorkload(ChaseSpec chase, LoadSpec load, std::size_t load_workers,
                               engine::Clock& clock, MemorySetup memory)
    : clock_(clock),
      memory_(std::move(memory)),
      pages_(4),
      chase_spec_(chase),
      load_(std::move(load)),
      load_workers_(load_workers),
      head_(1),
      states_(load_workers + 1),
      counts_(load_.delays.size()) {
  assert(load_workers_ >= 1 && load_.implementation != nullptr);
  assert(std::all_of(load_.delays.begin(), load_.delays.end(),
                     [](std::uint64_t delay) { return delay <= kMaxDelay; }));
}

LoadedWorkload::~LoadedWorkload() {
  for (double* array : {a_, b_, c_}) platform::unmap_fresh_memory(array, array_bytes_);
}

bool LoadedWorkload::allocate() {
  if (!chase_.allocate(chase_spec_.lines, chase_spec_.line_bytes)) return false;
  array_bytes_ = huge_array_bytes(load_.elements);
  a_ = huge_array(array_bytes_);
  b_ = huge_array(array_bytes_);
  c_ = huge_array(array_bytes_);
  try {
    pages_[0].resize(1);
    for (std::size_t i = 1; i < pages_.size(); ++i) pages_[i].resize(load_workers_ + 1);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return a_ != nullptr && b_ != nullptr && c_ != nullptr;
}

topology::BindStatus LoadedWorkload::bind(std::string& error) {
  binding_ = chase_.bind(memory_.plan, error);
  for (double* array : {a_, b_, c_}) {
    if (binding_ == topology::BindStatus::failed || binding_ == topology::BindStatus::unavailable)
      break;
    binding_ = weaker(binding_, topology::bind_memory(array, array_bytes_, memory_.plan, error));
  }
  return binding_;
}

topology::PlacementCheck LoadedWorkload::placement() const {
  topology::PlacementCheck check;
  if (!memory_.plan.worker_nodes.empty()) {
    const std::string names[] = {kChaseName, "a", "b", "c"};
    check = topology::check_pages(names, pages_);
  }
  check.binding = binding_;
  return check;
}

void LoadedWorkload::prepare(std::size_t worker) {
  if (worker == 0) {
    chase_.link(chase_spec_.pattern, chase_spec_.seed);
    pages_[0][0] = chase_pages(chase_, memory_);
    huge_page_bytes_ = huge_pages_of(chase_);
    check_ = chase_.check(head_);
    return;
  }
  const engine::Share share = engine::worker_share(load_.elements, worker - 1, load_workers_);
  states_[worker].share = share;
  load_.implementation->fill(a_ + share.begin, b_ + share.begin, c_ + share.begin, engine::kStartA,
                             engine::kStartB, engine::kStartC, share.end - share.begin);
  const std::vector<unsigned> intended = intended_of(memory_.plan, worker);
  if (intended.empty() || pages_[1].size() <= worker) return;
  topology::KernelPageLocator kernel;
  topology::PageLocator& locator = memory_.locator != nullptr ? *memory_.locator : kernel;
  const std::uint64_t bytes = (share.end - share.begin) * sizeof(double);
  const double* const arrays[] = {a_, b_, c_};
  for (std::size_t i = 0; i < 3; ++i) {
    pages_[i + 1][worker] =
        topology::locate_share(locator, arrays[i] + share.begin, bytes, intended);
  }
}

void LoadedWorkload::run(std::size_t worker, std::size_t task, std::uint64_t passes) {
  if (worker == 0) {
    chase(head_, passes * kLoadedPassSteps);
    chase_runs_.fetch_add(1, std::memory_order_release);
    return;
  }
  // As long as the chase's pass and one block at most, whatever the delay: the warm-up
  // sample sets how long a window lasts.
  const std::uint64_t run = ++states_[worker].runs;
  do {
    (void)block(worker, task);
  } while (chase_runs_.load(std::memory_order_acquire) < run);
}

double LoadedWorkload::block(std::size_t worker, std::size_t task) {
  if (worker == 0) {
    if (!chase_timed_) chase_start_s_ = clock_.now_s();
    chase_timed_ = true;
    chase(head_, kStepsPerPass);
    chase_end_s_ = clock_.now_s();
    return static_cast<double>(kStepsPerPass);
  }
  LoadState& state = states_[worker];
  const engine::Share share = state.share;
  const std::uint64_t length = share.end - share.begin;
  if (length == 0) return 0.0;
  if (state.next >= length) state.next = 0;
  const std::uint64_t n = std::min(kLoadBlockElements, length - state.next);
  const std::uint64_t begin = share.begin + state.next;
  const engine::KernelSpec& spec = load_.kernel.spec();
  state.sink += spec.run(*load_.implementation, {a_ + begin, b_ + begin, c_ + begin}, n, 1);
  state.next += n;
  ++state.blocks;
  spin(load_.delays[task]);
  return static_cast<double>(spec.words) * 8.0 * static_cast<double>(n);
}

double LoadedWorkload::per_pass(std::size_t) const {
  // Only the warm-up runs in step; its figure is the chase's loads.
  return static_cast<double>(kLoadedPassSteps);
}

void LoadedWorkload::sample_done(std::size_t task, std::span<const double> worker_counts,
                                 double seconds) {
  const double chase = chase_end_s_ - chase_start_s_;
  LoadedCounts counts{seconds, chase_timed_ && chase > 0.0 ? chase : seconds,
                      worker_counts.empty() ? 0.0 : worker_counts[0], 0.0};
  chase_timed_ = false;
  for (std::size_t w = 1; w < worker_counts.size(); ++w) counts.bytes += worker_counts[w];
  // On worker 0, amid the samples: without memory for the counts, the task's counts are
  // dropped, and split_loaded_samples() finds that they do not line up.
  try {
    counts_[task].push_back(counts);
  } catch (const std::bad_alloc&) {
    counts_[task] = {};
  }
}

bool split_loaded_samples(const engine::KernelSamples& measured,
                          const std::vector<LoadedCounts>& counts, engine::KernelSamples& latency,
                          engine::KernelSamples& bandwidth) {
  const std::size_t n = measured.samples.size();
  if (counts.size() < n) return false;
  latency = measured;
  bandwidth = measured;
  const std::size_t first = counts.size() - n;
  for (std::size_t i = 0; i < n; ++i) {
    const LoadedCounts& c = counts[first + i];
    if (c.seconds != measured.samples[i].seconds) return false;
    latency.samples[i].seconds = c.chase_seconds;
    latency.samples[i].bytes = c.loads;
    bandwidth.samples[i].bytes = c.bytes;
  }
  return true;
}

}  // namespace memband::latency

/*
 * Runs the benchmark from the word-size probe to the final table and turns its outcome into an
 * exit status. The arrays carry state through the run: the fill and one timed pass set their
 * starting values, and each trial's kernels feed the next. The clock check comes before the
 * trials, so a clock that never changes ends the run early. The outer function supplies the
 * console streams and reports failures.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "bench/bench.hpp"

namespace memband::bench {

namespace {

constexpr std::string_view kRule = "----------------------------------------------------";

// The duration of `work` between two readings of `second`, with nothing else between them.
template <class Work>
probes::Seconds timed(probes::Clock second, Work&& work) {
  // Only the work sits between the readings, so its duration includes no report output.
  const probes::Seconds start = second();
  work();
  const probes::Seconds end = second();
  return probes::elapsed(start, end);
}

}  // namespace

int run(const Variant& variant, textio::Sink& sink, textio::LineSource& in,
        const kernels::Kernels& kernels) {
  using namespace textio;
  RecordWriter out(sink, variant.free_layout, variant.fixed_style);
  const probes::Clock second = variant.second;

  const std::int32_t bytes_per_word = probes::REALSIZE(out, in, variant.reader, variant.digits);

  out.write_record(SizeLayout, {"Array size = ", N});
  out.write_record(SizeLayout, {"Offset     = ", OFFSET});
  out.write_record(MemoryLayout, {"The total memory requirement is ",
                                  memory_requirement_mb(bytes_per_word), " MB"});
  out.write_record(TrialsLayout, {"You are running each test ", NTIMES, " times"});
  out.write_record(TrialsLayout, {"The *best* time for each test is used"});

  // Must precede the fill, which is the first write to the arrays.
  request_huge_pages_for_arrays();
  kernels.fill(a, b, c, 1.0, 2.0, 0.0, N);
  // Doubles a in place, from 1.0 to 2.0; both the time estimate and the scalar below depend on
  // this pass.
  const probes::Seconds pass_time = timed(second, [&] { kernels.scale(a, a, 2.0, N); });

  out.write_free({kRule});
  const std::optional<std::int32_t> checked = probes::CHECKTICK(second, out, variant.watch, variant.patience_readings);
  // The report stops after the first rule; no trial runs.
  if (!checked) return kExitNoClock;
  const std::int32_t quantum = *checked;
  out.write_record(GranularityLayout,
                   {"Your clock granularity/precision appears to be ", quantum, " microseconds"});

  const double microseconds = 1.0e6 * pass_time;
  out.write_free({"The tests below will each take a time on the order "});
  out.write_free({"of ", probes::nearest_int32(microseconds), " microseconds"});
  // A pass of 30000 microseconds with a quantum of 10000 gives 3 ticks.
  out.write_free({"   (= ", probes::nearest_int32(microseconds / quantum), " clock ticks)"});
  out.write_free({"Increase the size of the arrays if this shows that"});
  out.write_free({"you are not getting at least 20 clock ticks per test."});
  out.write_free({kRule});
  out.write_free({"WARNING -- The above is only a rough guideline."});
  out.write_free({"For best results, please be sure you know the"});
  out.write_free({"precision of your system timer."});
  out.write_free({kRule});

  // a[0] is 2.0 after the timed pass, so scalar is 3.0.
  const double scalar = 1.5 * a[0];
  TrialTimes times;
  // The order matters, since each kernel reads what an earlier one wrote. With scalar 3, c = a, b
  // = 3a, c = 4a, then a = 3a + 12a, so each trial multiplies a by 15.
  for (auto& trial : times) {
    trial[0] = timed(second, [&] { kernels.copy(c, a, N); });
    trial[1] = timed(second, [&] { kernels.scale(b, c, scalar, N); });
    trial[2] = timed(second, [&] { kernels.add(c, a, b, N); });
    trial[3] = timed(second, [&] { kernels.triad(a, b, c, scalar, N); });
  }

  report_results(out, times, bytes_per_word, variant.statistics);
  return kExitOk;
}

int run_program(const Variant& variant) {
  platform::use_binary_stdout();
  textio::StdoutSink out;
  textio::StdinLines in;
  const int status = run(variant, out, in, kernels::fastest_kernels());
  int error = out.error();
  // Flushing brings out write errors that buffering has held back; EIO stands in when errno holds
  // no cause.
  if (error == 0 && (std::fflush(stdout) != 0 || std::ferror(stdout))) {
    error = errno != 0 ? errno : EIO;
  }
  if (status == kExitNoClock) {
    std::fprintf(stderr, "%s: the time-of-day clock does not advance\n", variant.program);
  }
  if (error != 0) {
    std::fprintf(stderr, "%s: the report could not be written to standard output: %s\n",
                 variant.program, std::strerror(error));
    // A failed write outranks the clock's status, though both messages are printed.
    return kExitOutput;
  }
  return status;
}

}  // namespace memband::bench

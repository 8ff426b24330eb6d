// A busy machine: the remedy line computed from made-up counts of clean samples and free
// processors, the task it is about, and what the table's footer says the figures are.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "report/document.hpp"
#include "report/run.hpp"
#include "tests/support/made_up_topology.hpp"

namespace memband::report {
namespace {

// A task with `clean` of 10 clean samples asked for in 2 s, of a run of 15 workers on a
// machine of 15 processors, all of them usable, whose load average was `load`.
ShortSamples short_of(std::size_t clean, std::optional<double> load) {
  ShortSamples s;
  s.task = "copy";
  s.clean = clean;
  s.sampled_s = 2.0;
  s.wanted = 10;
  s.bound_s = 2.0;
  s.threads = 15;
  s.fewest_threads = 1;
  s.most_threads = 15;
  s.load = load;
  s.processors_online = 15;
  s.usable = 15;
  return s;
}

// The rows fix two sums. Free processors are those online less the load, rounded down, at least
// zero and at most the usable count: 15 less 9.7 is 5.3, so 5. The time offered is the sampled
// seconds times the wanted samples over the clean ones: 2.00 s x 10 / 4 gives 5, and with 3 clean
// 6.67 is printed as 6.7. With no clean sample there is nothing to divide by, so the line gives no
// time.
TEST(MembandBusy, TheRemedyLineIsComputedFromTheCleanSamplesAndTheFreeProcessors) {
  // Takes the samples by value and returns the changed copy, so a row can start from short_of and
  // alter just the fields its case is about. The second parameter is auto because each lambda has
  // a type of its own.
  const auto with = [](ShortSamples s, auto change) {
    change(s);
    return s;
  };
  const struct {
    const char* what;
    ShortSamples samples;
    // Empty when the load or the number of processors online is not known, which is a different
    // answer from 0, none free.
    std::optional<std::size_t> free;
    // The whole line, compared character by character, so a change of wording, rounding or unit in
    // remedy_line has to be made here as well.
    const char* line;
  } cases[] = {
      {"6 free: their count as --threads, and the time at this rate of clean samples",
       short_of(4, 9.0), 6,
       "hint: the load average before the run, 9.00 on 15 processors, left 6 free of other work; "
       "copy had 4 of the 10 clean samples asked for in 2.00 s: try --threads 6, or --max-time 5"},
      {"a part of a processor is not free", short_of(4, 9.7), 5,
       "hint: the load average before the run, 9.70 on 15 processors, left 5 free of other work; "
       "copy had 4 of the 10 clean samples asked for in 2.00 s: try --threads 5, or --max-time 5"},
      {"no clean sample: no time can be computed", short_of(0, 9.0), 6,
       "hint: the load average before the run, 9.00 on 15 processors, left 6 free of other work; "
       "copy had no clean sample in 2.00 s: try --threads 6"},
      {"none free, none clean: a quieter machine", short_of(0, 15.06), 0,
       "hint: the load average before the run, 15.06 on 15 processors, left none free of other "
       "work; copy had no clean sample in 2.00 s: try again when the machine is quieter"},
      {"less than one free", short_of(3, 14.5), 0,
       "hint: the load average before the run, 14.50 on 15 processors, left none free of other "
       "work; copy had 3 of the 10 clean samples asked for in 2.00 s: try --max-time 6.7"},
      {"a load above the processors", short_of(1, 40.0), 0,
       "hint: the load average before the run, 40.00 on 15 processors, left none free of other "
       "work; copy had 1 of the 10 clean samples asked for in 2.00 s: try --max-time 20"},
      {"room for every worker: the time alone",
       with(short_of(2, 2.0), [](ShortSamples& s) { s.threads = 4; }), 13,
       "hint: the load average before the run, 2.00 on 15 processors, left room for the 4 "
       "workers, yet other work took their processors during the run; copy had 2 of the 10 "
       "clean samples asked for in 2.00 s: try --max-time 10"},
      {"room for one worker, no clean sample",
       with(short_of(0, 0.5), [](ShortSamples& s) { s.threads = 1; }), 14,
       "hint: the load average before the run, 0.50 on 15 processors, left room for the 1 "
       "worker, yet other work took its processor during the run; copy had no clean sample "
       "in 2.00 s: try again when the machine is quieter"},
      {"the mask allows 7: no more than 7 are free",
       with(short_of(4, 2.0),
            [](ShortSamples& s) {
              // 15 online less a load of 2.0 would be 13, but a worker can run on 7 processors at
              // most, so 7 are free. That is as many as the workers, so the line speaks of room
              // for them and offers a time alone.
              s.threads = 7;
              s.usable = 7;
            }),
       7,
       "hint: the load average before the run, 2.00 on 15 processors, left room for the 7 "
       "workers, yet other work took their processors during the run; copy had 4 of the 10 "
       "clean samples asked for in 2.00 s: try --max-time 5"},
      {"the mask allows 7 of a busy machine's 15",
       with(short_of(4, 11.0),
            [](ShortSamples& s) {
              // Here the load is the tighter limit: 15 less 11.0 leaves 4, below the 7 usable and
              // below the 7 workers, so --threads 4 is worth trying.
              s.threads = 7;
              s.usable = 7;
            }),
       4,
       "hint: the load average before the run, 11.00 on 15 processors, left 4 free of other "
       "work; copy had 4 of the 10 clean samples asked for in 2.00 s: try --threads 4, or "
       "--max-time 5"},
      {"free PUs beyond the cores: --threads at most the cores",
       with(short_of(4, 1.0),
            [](ShortSamples& s) {
              // 16 less 1.0 leaves 15 free, one short of the 16 workers, so fewer threads are
              // suggested. The suggestion is then capped by most_threads, giving 8 and not 15.
              s.threads = 16;
              s.most_threads = 8;
              s.processors_online = 16;
              s.usable = 16;
            }),
       15,
       "hint: the load average before the run, 1.00 on 16 processors, left 15 free of other "
       "work; copy had 4 of the 10 clean samples asked for in 2.00 s: try --threads 8, or "
       "--max-time 5"},
      {"a command of two workers at least, one free",
       with(short_of(4, 13.2),
            [](ShortSamples& s) {
              // The task's name is printed as it stands, here with a space and a number in it.
              s.task = "delay 512";
              // 15 less 13.2 is 1.8, so one processor is free. The command cannot run with fewer
              // than two workers, so the line says so and leaves --threads 1 out, keeping the
              // time: 2.00 s x 10 / 4 = 5.
              s.fewest_threads = 2;
            }),
       1,
       "hint: the load average before the run, 13.20 on 15 processors, left 1 free of other "
       "work, and the command needs 2 workers; delay 512 had 4 of the 10 clean samples asked "
       "for in 2.00 s: try --max-time 5"},
      {"a command without --threads",
       with(short_of(3, 15.5),
            [](ShortSamples& s) {
              s.task = "1 chain at 16 KiB";
              s.threads = 1;
              // Zero for both limits stands for a command that has no --threads option, so the
              // hint must not name it, though no processor is free.
              s.fewest_threads = s.most_threads = 0;
              // Under a second the sampled time is printed in milliseconds, 350.0 ms, while
              // --max-time stays in seconds: 0.35 x 10 / 3 = 1.17, printed as 1.2.
              s.sampled_s = 0.35;
              s.bound_s = 0.0;
            }),
       0,
       "hint: the load average before the run, 15.50 on 15 processors, left none free of other "
       "work; 1 chain at 16 KiB had 3 of the 10 clean samples asked for in 350.0 ms: try "
       "--max-time 1.2"},
      {"a short bound: the time in tenths and hundredths",
       with(short_of(9, 0.0),
            [](ShortSamples& s) {
              s.threads = 1;
              // The samples ran slightly past the bound of 0.08 s. At this rate ten clean ones
              // need 0.081 x 10 / 9 = 0.09 s, which is above the bound and so still worth
              // offering; rounding to tenths would lose the difference.
              s.sampled_s = 0.081;
              s.bound_s = 0.08;
            }),
       15,
       "hint: the load average before the run, 0.00 on 15 processors, left room for the 1 "
       "worker, yet other work took its processor during the run; copy had 9 of the 10 clean "
       "samples asked for in 81.0 ms: try --max-time 0.09"},
      {"a long one: in tens of seconds",
       with(short_of(1, 0.0), [](ShortSamples& s) { s.sampled_s = 10.5; }), 15,
       "hint: the load average before the run, 0.00 on 15 processors, left room for the 15 "
       "workers, yet other work took their processors during the run; copy had 1 of the 10 clean "
       "samples asked for in 10.50 s: try --max-time 110"},
      {"within the bound already (figures that do not add up): no time to give",
       with(short_of(8, 0.0), [](ShortSamples& s) { s.bound_s = 4.0; }), 15,
       "hint: the load average before the run, 0.00 on 15 processors, left room for the 15 "
       "workers, yet other work took their processors during the run; copy had 8 of the 10 clean "
       "samples asked for in 2.00 s: try again when the machine is quieter"},
      {"beyond a day: no time to give",
       with(short_of(1, 0.0), [](ShortSamples& s) { s.sampled_s = 9000.0; }), 15,
       "hint: the load average before the run, 0.00 on 15 processors, left room for the 15 "
       "workers, yet other work took their processors during the run; copy had 1 of the 10 clean "
       "samples asked for in 9000.00 s: try again when the machine is quieter"},
      {"steal: fewer threads would not help",
       with(short_of(2, 9.0), [](ShortSamples& s) { s.steal = true; }), 6,
       "hint: the hypervisor gave the workers' processors to other machines (steal), which fewer "
       "threads do not give back; copy had 2 of the 10 clean samples asked for in 2.00 s: try "
       "--max-time 10, or another hour"},
      {"no load average", short_of(2, std::nullopt), std::nullopt,
       "hint: the load before the run is not known; copy had 2 of the 10 clean samples asked for "
       "in 2.00 s: try fewer --threads, or --max-time 10"},
      {"no processors online known",
       with(short_of(2, 3.0), [](ShortSamples& s) { s.processors_online.reset(); }), std::nullopt,
       "hint: the load before the run is not known; copy had 2 of the 10 clean samples asked for "
       "in 2.00 s: try fewer --threads, or --max-time 10"},
      {"no load average, one worker: nothing about threads",
       with(short_of(0, std::nullopt), [](ShortSamples& s) { s.threads = 1; }), std::nullopt,
       "hint: the load before the run is not known; copy had no clean sample in 2.00 s: try "
       "again when the machine is quieter"},
  };
  // The count and the sentence are checked from the same samples, so a failure shows whether the
  // arithmetic or the wording went wrong. The row's description is printed with it, as the rows
  // have no other name.
  for (const auto& c : cases) {
    EXPECT_EQ(free_processors(c.samples), c.free) << c.what;
    EXPECT_EQ(remedy_line(c.samples), c.line) << c.what;
  }
}

// Builds one kernel's samples with the clean ones first and the disturbed ones after them. Whether
// the kernel is unreliable is passed in and not worked out from the counts, so a caller has to
// keep the two in agreement.
engine::KernelSamples samples_of(const char* kernel, std::size_t clean, std::size_t disturbed,
                                 bool unreliable, const char* cause) {
  // Every sample lasts 0.25 s, which a double holds exactly, so sums of them are exact too.
  engine::KernelSamples samples = engine::samples_of(engine::kernel_named(kernel), 1 << 20, 1,
                                                     std::vector<double>(clean + disturbed, 0.25));
  for (std::size_t i = clean; i < samples.samples.size(); ++i) samples.samples[i].disturbed = true;
  samples.unreliable = unreliable;
  // A reliable kernel gets an empty cause, whatever the caller passed.
  samples.unreliable_cause = unreliable ? cause : "";
  return samples;
}

// Four kernels compete: copy is reliable and out of the choice, scale has 3 clean samples, add and
// triad have 1 each. The tie goes to the one listed first, so the order of the tasks array below
// matters. The other expectations show which field of the context, the machine or the sampling
// each figure is taken from.
TEST(MembandBusy, TheRemedyIsAboutTheTaskShortestOfCleanSamplesAndTheMachineBeforeTheRun) {
  const engine::KernelSamples copy = samples_of("copy", 12, 0, false, "");
  const engine::KernelSamples scale = samples_of("scale", 3, 5, true, "other processes");
  const engine::KernelSamples add = samples_of("add", 1, 9, true, "hypervisor steal");
  const engine::KernelSamples triad = samples_of("triad", 1, 2, true, "other processes");
  // One node of 6 cores with 2 processing units each, which makes the 12 that the usable count
  // starts from.
  const Machine machine =
      machine_of(testing::made_up_topology(1, 6, 2, 32 << 20, std::uint64_t{8} << 30));
  RunContext context;
  // The first of the three averages is the one expected back as the load; the other two differ
  // from it so that a mix-up would show.
  context.load_average = {7.5, 1.0, 1.0};
  context.processors_online = 16;
  // A quota with a fraction, to show that it is rounded down: 10.5 allows 10 whole processors,
  // fewer than the 12 units.
  context.cpu_quota = 10.5;
  const NamedSamples none[] = {{"copy", &copy}};
  EXPECT_FALSE(shortest_samples(none, context, machine, {}, 6)) << "every task reliable";
  // add stands before triad on purpose. Both have one clean sample, and with the two swapped the
  // expected task would be triad.
  const NamedSamples tasks[] = {
      {"copy", &copy}, {"scale", &scale}, {"add", &add}, {"triad", &triad}};
  engine::Sampling sampling;
  sampling.repetitions = 10;
  sampling.max_time_s = 3.5;
  const std::optional<ShortSamples> found = shortest_samples(tasks, context, machine, sampling, 6);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->task, "add") << "the fewest clean samples, the first of them";
  EXPECT_EQ(found->clean, 1u);
  // One clean and nine disturbed samples of 0.25 s give 2.5 s. Counting the clean one alone would
  // give 0.25 s and a far too short --max-time.
  EXPECT_DOUBLE_EQ(found->sampled_s, 2.5) << "all ten samples' seconds";
  // Follows from add's cause, "hypervisor steal"; the other unreliable kernels name other
  // processes.
  EXPECT_TRUE(found->steal);
  EXPECT_EQ(found->wanted, 10u);
  EXPECT_EQ(found->bound_s, 3.5);
  EXPECT_EQ(found->threads, 6u);
  EXPECT_EQ(found->load, 7.5);
  EXPECT_EQ(found->processors_online, 16u);
  EXPECT_EQ(found->usable, 10u) << "12 PUs allowed, a quota of 10.5 processors";
  // Without a quota the units of the machine are the limit again. The same context is changed step
  // by step, so the load check below also runs without a quota.
  context.cpu_quota.reset();
  EXPECT_EQ(shortest_samples(tasks, context, machine, sampling, 6)->usable, 12u);
  // An empty list of averages has to give no load at all, not a load of zero, which would read as
  // an idle machine.
  context.load_average.clear();
  EXPECT_FALSE(shortest_samples(tasks, context, machine, sampling, 6)->load);
}

// The footer says what the figures are: from the clean samples, or from all samples where
// a figure has none.
TEST(MembandBusy, TheFooterSaysWhetherTheFiguresComeFromCleanSamplesOrFromAll) {
  // Three wordings are told apart by how many kernels have no clean sample: none of them, some, or
  // all. A kernel with 4 clean of 12 still has figures from clean samples, so it shares the
  // wording of the undisturbed run.
  const struct {
    const char* what;
    std::vector<std::size_t> clean;  // of each kernel, of 12 samples
    const char* says;
  } cases[] = {
      {"all clean", {12, 12}, "Figures come from clean samples only: a sample is disturbed"},
      {"some clean", {4, 12}, "Figures come from clean samples only: a sample is disturbed"},
      {"one without a clean sample",
       {0, 4},
       "Figures come from clean samples only, but those marked ? that have none from all their\n"
       "samples: a sample is disturbed"},
      {"none clean",
       {0, 0},
       "Figures come from all samples, none being clean (each figure marked ?): a sample is\n"
       "disturbed"},
  };
  for (const auto& c : cases) {
    report::Run run;
    run.machine = machine_of(testing::made_up_topology(1, 2, 1, 32 << 20, std::uint64_t{8} << 30));
    run.sampling.repetitions = 10;
    run.result.worker_pus = {{0}, {1}};
    for (const std::size_t clean : c.clean) {
      // Twelve samples are split into clean and disturbed, and a kernel with fewer clean ones than
      // the 10 repetitions asked for is marked unreliable, as 4 and 0 are here.
      run.result.kernels.push_back(samples_of("copy", clean, 12 - clean, clean < 10, "other"));
    }
    const std::string table = text(run, Format::table);
    // The expected texts contain the footer's line breaks, so this also fixes where the lines
    // wrap.
    EXPECT_NE(table.find(c.says), std::string::npos) << c.what << "\n" << table;
  }
}

}  // namespace
}  // namespace memband::report

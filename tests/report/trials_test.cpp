// Documents of several trials (--runs): read back as written, trial by trial, and a trial's
// counts that do not fit its samples refused; the figures of several trials.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "report/latency.hpp"
#include "report/loaded.hpp"
#include "report/run.hpp"
#include "report/series.hpp"
#include "tests/support/made_up_documents.hpp"

namespace memband::report {
namespace {

// `document`'s JSON read back and written again: the same bytes.
template <class Document>
void expect_reads_back(const Document& document, const char* what) {
  // Only texts are compared: a field lost on the way in shows as a difference in the second
  // writing, but one that to_json leaves out would go unnoticed.
  const Json json = to_json(document);
  Document back;
  std::string error;
  // A failed ASSERT leaves this helper alone, so the calling test still tries the documents after
  // it.
  ASSERT_TRUE(from_json(json, back, error)) << what << ": " << error;
  EXPECT_EQ(json_text(to_json(back)), json_text(json)) << what;
}

TEST(Trials, EachDocumentOfSeveralReadsBackTrialByTrial) {
  expect_reads_back(testing::made_up_trials_run(), "a run");
  expect_reads_back(testing::made_up_trials_sweep(), "a sweep");
  expect_reads_back(testing::made_up_trials_latency(), "a latency sweep");
  expect_reads_back(testing::made_up_trials_loaded(), "a loaded run");
  // Some fields are checked directly too, because equal texts cannot show that to_json wrote them
  // in the first place.
  report::Run run;
  std::string error;
  ASSERT_TRUE(from_json(to_json(testing::made_up_trials_run()), run, error)) << error;
  ASSERT_EQ(run.trials.size(), 3u);
  EXPECT_EQ(run.trials[1].order, (std::vector<std::string>{"triad", "copy"}));
  EXPECT_EQ(run.trials[2].allocation, 9u);
  EXPECT_EQ(run.trials[2].arrays_live, 3u);
  // A kernel keeps one count of samples per trial, and split_trials has to give one piece for each
  // count.
  for (const engine::KernelSamples& kernel : run.result.kernels) {
    EXPECT_EQ(kernel.trials.size(), 3u);
    EXPECT_EQ(engine::split_trials(kernel).size(), 3u);
  }
}

TEST(Trials, ATrialsCountsThatDoNotFitItsSamplesAreRefused) {
  // Each refused case spoils a copy of this document, whose first kernel has nine samples in three
  // trials. The counts {0, 3, 6} still add up to nine, so the empty trial is the only reason to
  // refuse them, while a last count of 4 makes ten.
  const Json good = to_json(testing::made_up_trials_run());
  const struct {
    const char* what;
    std::function<void(Json&)> change;
    const char* says;  // "" for a report that is read
  } cases[] = {
      {"as written", [](Json&) {}, ""},
      {"counts adding up to one sample more",
       [](Json& json) { json["kernels"][0]["trial_samples"][2] = 4; },
       "kernels[0].trial_samples: 10 samples in all, but 9 given"},
      {"two counts for three trials",
       [](Json& json) { json["kernels"][1]["trial_samples"].erase(2); },
       "kernels[1].trial_samples: 2 counts for 3 trials"},
      {"a trial of no samples",
       [](Json& json) { json["kernels"][0]["trial_samples"] = {0, 3, 6}; },
       "a trial of no samples"},
      {"counts without trials", [](Json& json) { json.erase("trials"); },
       "trial_samples: given, but the report has one trial"},
      {"one trial", [](Json& json) { json["trials"].erase(1); json["trials"].erase(1); },
       "trials: not a list of two trials or more"},
      {"a trial without its order", [](Json& json) { json["trials"][1].erase("order"); },
       "trials[1]: not a trial"},
      {"a count that is not a count",
       [](Json& json) { json["kernels"][0]["trial_samples"][0] = -1; },
       "trial_samples: not a list of counts"},
  };
  for (const auto& c : cases) {
    Json json = good;
    c.change(json);
    report::Run run;
    std::string error;
    // An empty `says` marks the report that must be read; the other cases must be refused.
    EXPECT_EQ(from_json(json, run, error), *c.says == '\0') << c.what;
    // `says` may be just a part of the message. Searching for "" gives position 0, so the case
    // that is read passes here whatever `error` holds.
    EXPECT_NE(error.find(c.says), std::string::npos) << c.what << ": " << error << " / " << c.says;
  }
}

TEST(Trials, TheRunsFigureIsTheMedianOfTheTrialsMedians) {
  // Trials of medians 10, 30 and 25 (GB/s of 1e9 bytes a second), of 1, 5 and 3 samples:
  // the median of all nine samples is 30.
  const auto trial = [](std::vector<double> gbps) {
    std::vector<double> seconds;
    // A sample moves 1e9 bytes, so a rate of 10 GB/s becomes 1 / 10 = 0.1 s.
    for (const double rate : gbps) seconds.push_back(1.0 / rate);
    return engine::samples_of(engine::kernel_named("copy"), 1000000000, 1, seconds);
  };
  // The unequal counts pull the two medians apart: pooled, the five samples of 30 outweigh the
  // rest, while the trial medians in order, 10, 25 and 30, give 25.
  const std::vector<engine::KernelSamples> trials = {trial({10}), trial({30, 30, 30, 30, 30}),
                                                      trial({20, 25, 25})};
  const engine::KernelSamples joined = engine::join_trials(trials);
  EXPECT_EQ(joined.trials, (std::vector<std::size_t>{1, 5, 3}));
  const engine::Summary s = engine::summarize(joined);
  EXPECT_EQ(s.trial_median_gbps, (std::vector<double>{10, 30, 25}));
  EXPECT_DOUBLE_EQ(s.median_gbps, 25.0) << "not the pooled median";
  EXPECT_DOUBLE_EQ(s.best_gbps, 30.0);
  EXPECT_DOUBLE_EQ(s.worst_gbps, 10.0);
  EXPECT_EQ(s.counted, 9u);
  // The standard deviation of log 10, log 30 and log 25.
  const double mean = (std::log(10.0) + std::log(30.0) + std::log(25.0)) / 3;
  const double squares = std::pow(std::log(10.0) - mean, 2) + std::pow(std::log(30.0) - mean, 2) +
                         std::pow(std::log(25.0) - mean, 2);
  // Three trials give a divisor of 3 - 1 = 2; the squares add up to about 0.693, so the expected
  // spread is about 0.589.
  EXPECT_NEAR(s.run_to_run, std::sqrt(squares / 2), 1e-12);
  // One trial: as ever.
  const engine::Summary one = engine::summarize(trials[1]);
  EXPECT_TRUE(one.trial_median_gbps.empty());
  EXPECT_EQ(one.run_to_run, 0.0);
  EXPECT_EQ(engine::split_trials(trials[1]).size(), 1u);
}

}  // namespace
}  // namespace memband::report

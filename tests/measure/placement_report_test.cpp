// The page check as a run's report gives it, from made-up answers of the kernel: some pages on
// the wrong node, a page not present, a page in error, and a call that fails; the shares in
// the table and JSON, the warning naming the array and its nodes, what --strict makes of it,
// and "placement not checked" with no figure where the kernel does not say.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "measure/measure.hpp"
#include "platform/exit_status.hpp"
#include "tests/support/engine_doubles.hpp"
#include "tests/support/made_up_documents.hpp"

namespace memband::measure {
namespace {

// Says where each sampled page is by the array it is in, as the value it holds after the
// fill tells: every page of a on node 1; of b, the first 4 of each worker's share on node
// 0; of c, the first of each share not present and the second in error (EFAULT); or a call
// that fails with `call_error`.
class MadeUpPages final : public topology::PageLocator {
 public:
  int call_error = 0;
  int locate(std::span<const void* const> pages, std::span<int> status) override {
    if (call_error != 0) return call_error;
    for (std::size_t i = 0; i < pages.size(); ++i) {
      const double held = *static_cast<const double*>(pages[i]);
      status[i] = 1;
      if (held == engine::kStartB && i < 4) status[i] = 0;
      if (held == engine::kStartC && i == 0) status[i] = -ENOENT;
      if (held == engine::kStartC && i == 1) status[i] = -EFAULT;
    }
    return 0;
  }
};

// A run of copy by two workers not pinned, whose shares should be on node 1, asking
// `locator` where their pages are.
report::Run placed_run(topology::PageLocator& locator) {
  engine::Config config;
  config.elements = std::uint64_t{1} << 20;  // 8 MiB an array, 4 MiB a share
  config.worker_pus.assign(2, {});
  config.implementation = &kernels::plain_kernels();
  config.kernels = {engine::kernel_named("copy")};
  config.sampling = {0.0, 1, 0.0, 1.0, engine::Timing::step};
  config.memory.placement = {topology::MemoryPolicy::node, 1};
  config.memory.worker_nodes = {{1}, {1}};
  config.page_locator = &locator;
  testing::SteppingClock clock(0.125);
  testing::QuietAccounting quiet;
  engine::SampleHook hook;
  engine::Progress progress;
  report::Run run;
  run.version = "1.0";
  run.placement = {"none", std::nullopt, "1"};
  run.size_bytes = config.elements * 8;
  run.elements = config.elements;
  run.sampling = config.sampling;
  std::string error;
  EXPECT_EQ(engine::run(config, clock, hook, progress, run.result, error, &quiet),
            engine::RunStatus::ok)
      << error;
  return run;
}

// The report's exit status with and without --strict, its warnings said on a stream.
int finished(const report::Run& run, bool strict, std::vector<std::string>& said) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> stream(std::tmpfile(), &std::fclose);
  Invocation invocation{"1.0", nullptr, Messages(stream.get()), {}};
  Outputs outputs("/dev/null", "");
  EXPECT_TRUE(outputs_ready(invocation, outputs));
  Options options;
  options.strict = strict;
  const int status = finish(invocation, options, outputs, run);
  std::rewind(stream.get());
  char line[4096];
  said.clear();
  while (std::fgets(line, sizeof line, stream.get()) != nullptr) said.emplace_back(line);
  return status;
}

TEST(MembandPlacementReport, SharesInTheTableAndJsonAWarningNamingTheNodesAndStrictEndsWith3) {
  MadeUpPages locator;
  const report::Run run = placed_run(locator);
  const std::string table = report::text(run, report::Format::table);
  EXPECT_NE(table.find("Placement:      memory on NUMA node 1\n"), std::string::npos) << table;
  EXPECT_NE(table.find("Pages:          a 100.0 %, b 87.5 %, c 93.7 % of 64 sampled pages each "
                       "on the intended node 1\n"),
            std::string::npos)
      << table;
  EXPECT_EQ(report::run_warnings(run),
            (std::vector<std::string>{
                "warning: placement: array b: 87.5 % of 64 sampled pages on the intended node 1; "
                "pages on node 0: 8, on node 1: 56",
                "warning: placement: array c: 93.7 % of 64 sampled pages on the intended node 1; "
                "pages on node 1: 60, not present: 2, with an error (Bad address): 2"}));
  const report::Json json = report::to_json(run);
  const report::Json& check = json.at("placement_check");
  EXPECT_EQ(check.at("checked"), true);
  EXPECT_EQ(check.at("binding"), "first touch");
  ASSERT_EQ(check.at("arrays").size(), 3u);
  const report::Json& b = check.at("arrays").at(1);
  EXPECT_EQ(b.at("array"), "b");
  EXPECT_EQ(b.at("intended_nodes"), report::Json::array({1}));
  EXPECT_EQ(b.at("sampled"), 64);
  EXPECT_EQ(b.at("on_intended"), 56);
  EXPECT_EQ(b.at("share"), 0.875);
  EXPECT_EQ(b.at("placed"), false);
  EXPECT_EQ(b.at("on_node"), (report::Json{{"0", 8}, {"1", 56}}));
  const report::Json& c = check.at("arrays").at(2);
  EXPECT_EQ(c.at("not_present"), 2);
  EXPECT_EQ(c.at("failed"), 2);
  EXPECT_EQ(c.at("first_error"), EFAULT);
  // Read back as written.
  report::Run read;
  std::string error;
  ASSERT_TRUE(report::from_json(report::Json::parse(json.dump()), read, error)) << error;
  EXPECT_EQ(report::to_json(read), json);
  EXPECT_EQ(read.placement.memory, "1");

  EXPECT_TRUE(findings(run).misplaced);
  std::vector<std::string> said;
  EXPECT_EQ(finished(run, false, said), kExitOk);
  ASSERT_EQ(said.size(), 2u);
  EXPECT_EQ(said[0].rfind("memband: warning: placement: array b: 87.5 %", 0), 0u) << said[0];
  EXPECT_EQ(finished(run, true, said), kExitUnreliable);
  EXPECT_EQ(said.size(), 2u);
}

TEST(MembandPlacementReport, WhereTheKernelDoesNotSayThereIsNoFigureNoWarningAndNoFailure) {
  const struct {
    int error;
    const char* why;
  } cases[] = {
      {ENOSYS, "move_pages is not available (ENOSYS)"},
      {EPERM, "move_pages is not permitted (EPERM)"},
  };
  for (const auto& c : cases) {
    MadeUpPages locator;
    locator.call_error = c.error;
    const report::Run run = placed_run(locator);
    const std::string table = report::text(run, report::Format::table);
    EXPECT_NE(table.find("\nPages:          placement not checked: " + std::string(c.why) + "\n"),
              std::string::npos)
        << table;
    EXPECT_TRUE(report::run_warnings(run).empty());
    const report::Json check = report::to_json(run).at("placement_check");
    EXPECT_EQ(check.at("checked"), false);
    EXPECT_EQ(check.at("arrays"), report::Json::array());
    EXPECT_EQ(check.at("not_checked"), c.why);
    EXPECT_FALSE(findings(run).misplaced);
    std::vector<std::string> said;
    EXPECT_EQ(finished(run, true, said), kExitOk);
    EXPECT_TRUE(said.empty());
  }
}

TEST(MembandPlacementReport, AReportOfNoChecksFiguresIsRefused) {
  MadeUpPages locator;
  report::Json json = report::to_json(placed_run(locator));
  json["placement_check"]["checked"] = false;
  json["placement_check"]["not_checked"] = "move_pages is not available (ENOSYS)";
  report::Run read;
  std::string error;
  EXPECT_FALSE(report::from_json(json, read, error));
  EXPECT_EQ(error, "placement_check.arrays: figures of a placement that was not checked");
  json = report::to_json(placed_run(locator));
  json["placement_check"]["arrays"][0]["on_intended"] = 65u;
  EXPECT_FALSE(report::from_json(json, read, error));
  EXPECT_EQ(error, "placement_check.arrays[0].on_intended: more than the pages sampled");
  // A report from before the pages were checked reads as not checked, saying so.
  json.erase("placement_check");
  ASSERT_TRUE(report::from_json(json, read, error)) << error;
  EXPECT_EQ(read.result.placement.not_checked, "the report does not say");
  EXPECT_TRUE(read.result.placement.arrays.empty());
}

// memband_mpi's pages are judged rank by rank: one rank short of 99 % is found and named even
// where all ranks' pages together reach it.
TEST(MembandPlacementReport, AJobWarnsOfTheRankWhosePagesAreShortAndStrictCountsIt) {
  report::Run run = testing::made_up_document_run();
  std::vector<report::RankRun> ranks = {{0, "node1", run}, {1, "node2", run}};
  ranks[0].run.result.placement = testing::made_up_check({"a", "b", "c"}, 0, 64);
  ranks[1].run.result.placement = testing::made_up_check({"a", "b", "c"}, 0, 64, 1);
  const report::Job job = report::make_job(run, ranks);
  ASSERT_TRUE(topology::placed(job.aggregate.result.placement)) << "127 of 128 together";
  const Findings found = findings(job);
  EXPECT_TRUE(found.misplaced);
  EXPECT_EQ(found.warnings,
            (std::vector<std::string>{
                "warning: placement on rank 1 (node2): array c: 98.4 % of 64 sampled pages on "
                "the intended node 0; pages on node 0: 63, not present: 1"}));
  // Both short: a line for each rank, and none again for all of them together.
  ranks[0].run.result.placement = ranks[1].run.result.placement;
  const std::vector<std::string> both = findings(report::make_job(run, ranks)).warnings;
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0].rfind("warning: placement on rank 0 (node1): array c: 98.4 %", 0), 0u)
      << both[0];
  ranks[0].run.result.placement = testing::made_up_check({"a", "b", "c"}, 0, 64);
  ranks[1].run.result.placement = ranks[0].run.result.placement;
  const Findings placed = findings(report::make_job(run, ranks));
  EXPECT_FALSE(placed.misplaced);
  EXPECT_TRUE(placed.warnings.empty());
}

}  // namespace
}  // namespace memband::measure

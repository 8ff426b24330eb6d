// The report writers on a run made up by hand: JSON parsed back, CSV columns, the table's
// header and its marks, and a sink that fails.
#include <gtest/gtest.h>

#include <cmath>

#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "report/document.hpp"
#include "report/job.hpp"
#include "report/latency.hpp"
#include "report/loaded.hpp"
#include "report/output.hpp"
#include "report/run.hpp"
#include "report/series.hpp"
#include "tests/support/made_up_documents.hpp"
#include "tests/support/made_up_topology.hpp"

namespace memband::report {
namespace {

using engine::Kernel;

// Builds the run that the tests below print, damage or merge into jobs. It is returned by value,
// so a test may change its own freely, but the exact CSV and table texts further down depend on
// these numbers. Changing a sample time or the size means working those texts out again.
Run made_up_run() {
  Run run;
  run.version = "9.9";
  run.machine = machine_of(testing::made_up_topology(1, 2, 1, 32 << 20, std::uint64_t{8} << 30));
  run.placement.bind = "core";
  run.size_bytes = 1 << 20;
  // Elements are doubles of 8 bytes, so 1048576 bytes give the 131072 doubles that the table test
  // looks for.
  run.elements = run.size_bytes / 8;
  run.sampling.repetitions = 3;
  run.sampling.min_time_s = 0.0;
  run.sampling.resolutions_per_sample = 1000;
  run.kernel_set = kernel_set_of(&kernels::plain_kernels());
  run.result.clock_name = "steady_clock";
  run.result.clock_resolution_s = 4e-8;
  run.result.worker_pus = {{0}, {1}};
  // With no mismatch set as well, the run counts as validated. Either one alone can turn that to
  // false, as the failed-validation test shows.
  run.result.validated = true;
  // copy: steady; triad: spread 53 % (10th to 90th percentile) over its clean samples.
  run.result.kernels = {
      engine::samples_of(engine::kernel_named("copy"), 2u * (1u << 20), 1, {0.001, 0.001, 0.001}),
      engine::samples_of(engine::kernel_named("triad"), 3u * (1u << 20), 2,
                         {0.002, 0.003, 0.010, 0.004})};
  // The third triad sample was disturbed: the figures come from the other three.
  run.result.kernels[1].samples[2].disturbed = true;
  return run;
}

std::string written(const Run& run, Format format) { return text(run, format); }

// Cuts text at a separator by repeated getline. A separator at the very end adds no empty last
// part, so a CSV of seven lines that ends in a newline gives seven parts. Two separators in a row
// do give an empty part between them.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) parts.push_back(part);
  return parts;
}

TEST(MembandReport, JsonParsesBackWithTheSchemaFields) {
  const auto json = Json::parse(written(made_up_run(), Format::json));
  EXPECT_EQ(json.at("schema"), "memband/2");
  // nlohmann::json sorts its keys, which would put "clock" ahead of "schema". This check therefore
  // needs Json to keep the order in which the fields were written.
  EXPECT_EQ(json.begin().key(), "schema") << "the schema comes first";
  EXPECT_EQ(json.at("threads"), 2);
  EXPECT_EQ(json.at("validated"), true);
  EXPECT_EQ(json.at("worker_pus"), nlohmann::json::parse("[[0],[1]]"));
  EXPECT_EQ(json.at("machine").at("caches").size(), 3u);
  EXPECT_EQ(json.at("clock").at("resolution_s"), 4e-8);
  const auto& kernels = json.at("kernels");
  ASSERT_EQ(kernels.size(), 2u);
  EXPECT_EQ(kernels[0].at("kernel"), "copy");
  EXPECT_EQ(kernels[1].at("kernel"), "triad");
  EXPECT_EQ(kernels[1].at("samples_s"), (std::vector<double>{0.002, 0.003, 0.010, 0.004}));
  // The list runs parallel to samples_s: the 0.010 s sample stays in the report and is only
  // flagged, so 4 samples are made up of 3 clean and 1 disturbed.
  EXPECT_EQ(kernels[1].at("disturbed"), (std::vector<bool>{false, false, true, false}));
  EXPECT_EQ(kernels[1].at("samples"), 4);
  EXPECT_EQ(kernels[1].at("clean_samples"), 3);
  EXPECT_EQ(kernels[1].at("disturbed_samples"), 1);
  EXPECT_EQ(json.at("stores"), "cached");
  EXPECT_EQ(json.at("size_bytes"), 1 << 20);
  // triad: 3 MiB a pass, 2 passes a sample, best 0.002 s.
  EXPECT_DOUBLE_EQ(kernels[1].at("best_gbps").get<double>(), 6.0 * (1 << 20) / 0.002 / 1e9);
  // The slowest clean sample, 0.004 s, sets the worst rate at 6291456 bytes / 0.004 s = 1.573
  // GB/s. Counting the disturbed 0.010 s would give 0.629 GB/s instead.
  EXPECT_DOUBLE_EQ(kernels[1].at("worst_gbps").get<double>(), 6.0 * (1 << 20) / 0.004 / 1e9);
  // The median of the clean times 0.002, 0.003 and 0.004 s is 0.003 s. With the disturbed sample
  // included it would be 0.0035 s.
  EXPECT_DOUBLE_EQ(kernels[1].at("median_gbps").get<double>(), 6.0 * (1 << 20) / 0.003 / 1e9);
}

TEST(MembandReport, JsonSaysWhenValidationFailed) {
  report::Run run = made_up_run();
  // The validated flag is still true here, so a recorded mismatch has to be enough by itself to
  // make the JSON say false.
  run.result.mismatch = engine::Mismatch{"triad", "a", 12, 15.0, 14.0};
  const auto json = nlohmann::json::parse(written(run, Format::json));
  EXPECT_EQ(json.at("validated"), false);
  EXPECT_EQ(json.at("validation").at("mismatch").at("index"), 12);
  // The opposite case: no mismatch to point at, only the flag. The JSON must say false here too.
  run.result.mismatch.reset();
  run.result.validated = false;
  EXPECT_EQ(nlohmann::json::parse(written(run, Format::json)).at("validated"), false);
}

// A file name or host name may be any bytes; the JSON is still whole and says U+FFFD there.
TEST(MembandReport, JsonOfBytesThatAreNotUtf8IsWholeWithReplacementCharacters) {
  report::Run run = made_up_run();
  // The byte 0xff cannot occur in UTF-8, and 0xc3 in the host name opens a two-byte character that
  // is then cut off. The two are different kinds of bad input, and each must become one U+FFFD.
  run.context.command_line = {"memband", "--output", "x\xff.json"};
  run.context.host = "node\xc3";
  const Job job = make_job(run, {{0, "r\xfe", run}});
  const std::string job_json = text(job, Format::json);
  for (const std::string& text : {written(run, Format::json), job_json}) {
    const Json json = Json::parse(text);
    // U+FFFD is the bytes ef bf bd in UTF-8. The rest of the name, ".json", has to survive behind
    // it. The job takes its context from the run, so both documents can be checked alike.
    EXPECT_EQ(json.at("context").at("command_line").at(2), "x\xef\xbf\xbd.json") << text;
    EXPECT_EQ(json.at("context").at("host"), "node\xef\xbf\xbd") << text;
  }
  // Here the document goes straight through json_text, with no report writer in between. The
  // replacement has to happen there, because nlohmann's dump() throws on invalid UTF-8 by default.
  EXPECT_EQ(Json::parse(json_text(to_json(run), -1)).at("context").at("host"), "node\xef\xbf\xbd");
}

TEST(MembandReport, JsonReadsBackAsTheRunItWasWrittenFrom) {
  report::Run run = made_up_run();
  run.result.mismatch = engine::Mismatch{"triad", "a", 12, 15.0, -0.0};
  const Json written_json = to_json(run);
  report::Run read;
  std::string error;
  ASSERT_TRUE(from_json(Json::parse(written_json.dump()), read, error)) << error;
  // Runs are compared through their JSON, so a field that to_json leaves out would not be noticed
  // here. The two checks below look at the objects themselves.
  EXPECT_EQ(to_json(read), written_json);
  EXPECT_EQ(read.kernel_set.name, "plain");
  // The JSON holds a kernel by its name only, so the reader must look the name up again to give
  // back the same kernel.
  EXPECT_EQ(read.result.kernels.at(1).kernel, engine::kernel_named("triad"));
}

TEST(MembandReport, DamagedJsonIsRefusedNamingTheField) {
  // Each case breaks one field of a document that is otherwise whole. Triad has 4 samples, so a
  // disturbed list of 1 entry, or a samples_bytes list of 1 or 5, differs in length, and the error
  // then names samples_s rather than the list that was changed.
  const struct {
    const char* pointer;  // the field to change, as a JSON pointer
    Json value;           // its new value; null removes it
    const char* named;    // what the error must name
  } cases[] = {
      {"/kernels", nullptr, "kernels: missing"},
      {"/kernels/1/samples_s/0", -0.002, "kernels[1].samples_s"},
      {"/kernels/1/samples_s/0", 0.0, "kernels[1].samples_s"},
      {"/kernels/0/kernel", "fetch", "unknown kernel 'fetch'"},
      {"/kernels/0/passes_per_sample", 1.5, "kernels[0].passes_per_sample"},
      {"/stores", "streaming", "stores"},
      {"/machine/caches/0/bytes", "32 KiB", "machine.caches[0].bytes"},
      {"/worker_pus", Json::parse("[[0], 1]"), "worker_pus"},
      {"/kernels/1/disturbed", Json::parse("[false]"), "kernels[1].samples_s"},
      {"/kernels/1/samples_bytes/1", 0, "kernels[1].samples_bytes"},
      {"/kernels/1/samples_bytes", Json::parse("[1000000]"), "kernels[1].samples_s"},
      {"/kernels/1/samples_bytes", Json::parse("[1, 1, 1, 1, 1]"), "kernels[1].samples_s"},
      {"/size_bytes", -1, "size_bytes"},
      {"/clock", nullptr, "clock: missing"},
      {"/timing", "windowed", "timing: neither step nor window"},
  };
  for (const auto& c : cases) {
    // Every case starts from a new document, so the damage of one case cannot cause the error
    // expected of the next.
    Json json = to_json(made_up_run());
    const Json::json_pointer pointer(c.pointer);
    if (c.value.is_null()) {
      // JSON pointers cannot erase by themselves, so the last key is erased from its parent. For
      // "/kernels" the parent is the empty pointer, which stands for the whole document.
      json.at(pointer.parent_pointer()).erase(pointer.back());
    } else {
      // at() throws on a key that does not exist, so a case can only replace a field that to_json
      // really writes. A misspelt pointer stops the test instead of passing unnoticed.
      json.at(pointer) = c.value;
    }
    report::Run read;
    std::string error;
    EXPECT_FALSE(from_json(json, read, error)) << c.pointer;
    EXPECT_NE(error.find(c.named), std::string::npos) << c.pointer << ": " << error;
  }
  report::Run read;
  std::string error;
  // An array at the top has no fields to name, so only a refusal with some message is asked for.
  EXPECT_FALSE(from_json(Json::array(), read, error));
  EXPECT_FALSE(error.empty());
}

TEST(MembandReport, AJobCountsEveryRanksWorkersAndBytesAndNamesItsRanks) {
  const report::Run rank0 = made_up_run();
  report::Run rank1 = made_up_run();
  // Three workers against rank 0's two, so that the sum of 5 cannot be mistaken for one rank's
  // count doubled.
  rank1.result.worker_pus = {{4}, {5}, {6}};
  // Only rank 1 has a mismatch. The aggregate must take it over, or a job would pass although one
  // of its ranks failed.
  rank1.result.mismatch = engine::Mismatch{"copy", "c", 7, 2.0, -2.0};
  const Job job = make_job(rank0, {{0, "node1", rank0}, {1, "node2", rank1}});
  EXPECT_EQ(job.aggregate.result.worker_pus.size(), 5u);
  EXPECT_EQ(job.aggregate.size_bytes, 2u << 20);
  // Copy touches two arrays: 2 arrays x 1 MiB x 2 ranks = 4 MiB a pass over the whole job.
  EXPECT_EQ(job.aggregate.result.kernels.at(0).bytes_per_pass, 2u * 2u * (1u << 20));
  ASSERT_TRUE(job.aggregate.result.mismatch.has_value());
  EXPECT_EQ(job.aggregate.result.mismatch->kernel, "copy");

  const std::string csv = text(job, Format::csv);
  const std::vector<std::string> lines = split(csv, '\n');
  // One header, two kernel rows for the aggregate and two for each of the two ranks: 1 + 2 + 2 x 2
  // = 7. The aggregate comes first and rank 1's triad last.
  ASSERT_EQ(lines.size(), 7u) << csv;
  EXPECT_EQ(lines[0].substr(lines[0].size() - 10), ",rank,host");
  EXPECT_EQ(lines[1].substr(0, 7), "copy,5,");
  EXPECT_EQ(lines[1].substr(lines[1].size() - 8), ",all,all") << "the aggregate's rank and host";
  EXPECT_EQ(lines[6].substr(lines[6].size() - 8), ",1,node2");

  const Json json = to_json(job);
  Job read_back;
  std::string error;
  ASSERT_TRUE(from_json(Json::parse(json.dump()), read_back, error)) << error;
  EXPECT_EQ(to_json(read_back), json);
  // A job has its own schema name, apart from the "memband/2" of a single run.
  EXPECT_EQ(json.at("schema"), "memband_mpi/2");
  EXPECT_EQ(json.at("program").at("name"), "memband_mpi");
  EXPECT_EQ(json.at("ranks"), 2);
  EXPECT_EQ(json.at("per_rank").at(1).at("host"), "node2");
  EXPECT_EQ(json.at("per_rank").at(1).at("threads"), 3);

  const std::string table = text(job, Format::table);
  EXPECT_NE(table.find("  rank 1: node2, Made-up Processor, 3 threads, pinned (core) to "
                       "PUs 4,5,6; placement not checked: no placement was planned\n"),
            std::string::npos)
      << table;
}

TEST(MembandReport, AJobSaysEachRanksNodeAndPagesAndTheAggregateHasThemAll) {
  report::Run rank0 = made_up_run();
  rank0.machine = machine_of(testing::made_up_topology(2, 2, 1, 32 << 20, std::uint64_t{8} << 30));
  // The copy is taken once the two-node machine is set and before the workers are, so both ranks
  // share the topology and differ only in what follows.
  report::Run rank1 = rank0;
  rank0.result.worker_pus = {{0}, {1}};
  rank1.result.worker_pus = {{2}, {3}};
  rank0.result.placement = testing::made_up_check({"a", "b", "c"}, 0, 32);
  // The last argument puts 4 of the last array's 32 pages off the intended node: 28 / 32 = 87.5 %
  // for c, while a and b stay at 100 %.
  rank1.result.placement = testing::made_up_check({"a", "b", "c"}, 1, 32, 4);
  const Job job = make_job(rank0, {{0, "host", rank0}, {1, "host", rank1}});
  const std::string table = text(job, Format::table);
  EXPECT_NE(table.find("  rank 0: host, Made-up Processor, 2 threads, pinned (core) to PUs 0,1 on "
                       "NUMA node 0; a 100.0 %, b 100.0 %, c 100.0 % of 32 sampled pages each on "
                       "the intended node 0\n"),
            std::string::npos)
      << table;
  EXPECT_NE(table.find("PUs 2,3 on NUMA node 1; a 100.0 %, b 100.0 %, c 87.5 % of 32 sampled "
                       "pages each on the intended node 1\n"),
            std::string::npos)
      << table;
  const Json json = to_json(job);
  EXPECT_EQ(json.at("per_rank").at(1).at("worker_nodes"), Json::array({1}));
  // Together: 64 pages an array, meant for each rank's own node.
  const topology::PlacementCheck& all = job.aggregate.result.placement;
  ASSERT_EQ(all.arrays.size(), 3u);
  EXPECT_EQ(all.arrays[2].sampled, 64u);
  // 32 pages of rank 0 and 28 of rank 1. 60 / 64 is 93.75 %, which the table below gives as 93.7
  // and not 93.8.
  EXPECT_EQ(all.arrays[2].on_intended, 60u);
  // The ranks meant their pages for different nodes, so the sum has no single intended node, and
  // the table speaks of the workers' own nodes instead.
  EXPECT_TRUE(all.arrays[2].intended.empty());
  // The counts add up to 60, not 64: the 4 stray pages are in sampled but are listed under no
  // node.
  EXPECT_EQ(all.arrays[2].on_node, (std::map<unsigned, std::uint64_t>{{0, 32}, {1, 28}}));
  EXPECT_NE(table.find("Pages:          a 100.0 %, b 100.0 %, c 93.7 % of 64 sampled pages each "
                       "on their workers' own nodes\n"),
            std::string::npos)
      << table;
}

TEST(MembandReport, CsvHasOneHeaderAndOneRowPerKernelWithEveryField) {
  // The whole text is compared, so a column added, moved or rounded differently fails here.
  // Triad's spread comes from its clean times: the 10th and 90th percentiles, interpolated, are
  // 0.0022 and 0.0038 s, and 0.0016 / 0.003 = 0.5333.
  EXPECT_EQ(
      written(made_up_run(), Format::csv),
      "kernel,threads,size_bytes,kernel_set,stores,timing,samples,clean_samples,"
      "disturbed_samples,passes_per_sample,best_gbps,median_gbps,worst_gbps,spread_fraction,"
      "unreliable,implausible,validated\n"
      "copy,2,1048576,plain,cached,step,3,3,0,1,2.097,2.097,2.097,0.0000,false,false,true\n"
      "triad,2,1048576,plain,cached,step,4,3,1,2,3.146,2.097,1.573,0.5333,false,false,true\n");
}

TEST(MembandReport, TableSaysWhatWasMeasuredAndMarksAWideSpread) {
  const std::string table = written(made_up_run(), Format::table);
  for (const char* part :
       {"Made-up Processor", "Threads:        2, pinned (core) to PUs 0,1", "NUMA nodes:     1",
        "L1d 32 KiB x 2, L2 512 KiB x 2, L3 32 MiB x 1", "plain, stores cached (cached)",
        "1 MiB per array, 3 arrays (131072 doubles each)", "resolution 40 ns",
        "Validation:     passed", "up to 12 samples for clean ones"}) {
    EXPECT_NE(table.find(part), std::string::npos) << part << "\n" << table;
  }
  report::Run bounded = made_up_run();
  // With a time limit set, the table gives that limit in place of the number of samples.
  bounded.sampling.max_time_s = 0.08;
  EXPECT_NE(written(bounded, Format::table).find("up to 0.08 s for clean ones"), std::string::npos);
  const std::vector<std::string> lines = split(table, '\n');
  for (const std::string& line : lines) {
    // rfind with position 0 matches only at the start of the line, so "copy" elsewhere in the
    // table is not taken for its row.
    if (line.rfind("copy ", 0) == 0) {
      EXPECT_EQ(line.find('*'), std::string::npos) << line;
    }
    if (line.rfind("triad ", 0) == 0) {
      // The star must follow the figure directly: 0.5333 is shown as 53.3% and marked, while
      // copy's three equal samples have no spread and get no star.
      EXPECT_NE(line.find("53.3%*"), std::string::npos) << line;
    }
  }
}

// Accepts `room` bytes, then fails.
// A failed write is said whatever the format: here onto a device that is always full.
TEST(MembandReport, EveryFormatOfAReportThatCannotBeWrittenIsAFailedWrite) {
  for (Format format : {Format::table, Format::json, Format::csv}) {
    OutputFile out;
    std::string error;
    // /dev/full is a Linux device that opens normally and refuses every write for lack of space.
    // The check of the path therefore succeeds, and the failure has to come from write().
    ASSERT_TRUE(out.check("--output", "/dev/full", error)) << error;
    EXPECT_FALSE(out.write(text(made_up_run(), format), error)) << static_cast<int>(format);
    EXPECT_FALSE(error.empty()) << static_cast<int>(format);
  }
}

// Every figure written for a machine to read back: exact and short, and nothing for a
// figure that is not a number.
TEST(MembandReport, ShortestNumbersReadBackExactly) {
  // The text must be the shortest that gives the same double back, so 3.0 loses its fraction and
  // 0.1 does not show its binary remainder. NaN and infinity become empty text.
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.1, "0.1"},   {3.0, "3"},         {1e-05, "1e-05"}, {0.08, "0.08"},
      {-2.5, "-2.5"}, {std::nan(""), ""}, {HUGE_VAL, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(shortest_number(c.value), c.text) << c.value;
}

TEST(MembandReport, BytesInBinaryUnits) {
  // An exact multiple has no decimals, 24 x 2^30 bytes being "24 GiB", while 1536 / 1024 is shown
  // as 1.5. Below 1024 the count stays in bytes.
  const struct {
    std::uint64_t bytes;
    const char* text;
  } cases[] = {{100, "100 B"},
               {32768, "32 KiB"},
               {1536, "1.5 KiB"},
               {134217728, "128 MiB"},
               {25769803776, "24 GiB"}};
  for (const auto& c : cases) EXPECT_EQ(format_bytes(c.bytes), c.text) << c.bytes;
}

}  // namespace
}  // namespace memband::report

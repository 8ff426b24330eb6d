// The run's context read from made-up /proc, /sys and cgroup files.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "topology/topology.hpp"

namespace memband::topology {
namespace {

namespace fs = std::filesystem;

// Builds a small tree of fake system files, points every path in ContextFiles at it and queries
// once per cgroup case. Load, huge pages and governor stay fixed, so they must come out the same
// whatever the cgroup files say.
TEST(RunContext, ReadsLoadHugePagesGovernorAndTheSmallestCpuQuota) {
  std::string pattern = ::testing::TempDir() + "memband-context-XXXXXX";
  // mkdtemp() replaces the X characters in place, so the directory's name can be taken from
  // pattern only after this call.
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;
  const auto write = [&dir](const std::string& name, const std::string& text) {
    const fs::path path = dir / name;
    fs::create_directories(path.parent_path());
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // anything reads it.
    std::ofstream(path) << text;
    return path.string();
  };
  ContextFiles files;
  files.loadavg = write("loadavg", "3.37 2.21 2.41 3/241 9011\n");
  files.transparent_hugepages = write("thp", "always [madvise] never\n");
  files.cpu_root = (dir / "cpu").string();
  // Only processor 5 has a governor file, matching the 5 passed to query_context() below.
  write("cpu/cpu5/cpufreq/scaling_governor", "performance\n");
  files.cgroup_root = (dir / "sys").string();
  // A quota is the allowed time divided by the period: 200000 / 100000 gives 2.0 and 50000 /
  // 100000 gives 0.5.
  const struct {
    const char* what;
    std::string proc_cgroup;
    std::vector<std::pair<std::string, std::string>> files;
    std::optional<double> quota;
  } cases[] = {
      {"v2, a quota of two processors on the parent",
       "0::/a/b\n",
       {{"sys/a/b/cpu.max", "max 100000\n"}, {"sys/a/cpu.max", "200000 100000\n"}},
       2.0},
      {"v2, no quota", "0::/a\n", {{"sys/a/cpu.max", "max 100000\n"}}, std::nullopt},
      {"v1, half a processor",
       "4:memory:/m\n3:cpu,cpuacct:/job\n",
       {{"sys/cpu,cpuacct/job/cpu.cfs_quota_us", "50000\n"},
        {"sys/cpu,cpuacct/job/cpu.cfs_period_us", "100000\n"}},
       0.5},
      {"v1, no quota (-1)",
       "3:cpu:/\n",
       {{"sys/cpu/cpu.cfs_quota_us", "-1\n"}, {"sys/cpu/cpu.cfs_period_us", "100000\n"}},
       std::nullopt},
  };
  for (const auto& c : cases) {
    // Quota files from the previous case would otherwise still be found.
    fs::remove_all(dir / "sys");
    files.proc_cgroup = write("cgroup", c.proc_cgroup);
    for (const auto& [name, text] : c.files) write(name, text);
    const RunContext context = query_context({"memband", "--threads", "2"}, 5, files);
    EXPECT_EQ(context.cpu_quota, c.quota) << c.what;
    EXPECT_EQ(context.load_average, (std::vector<double>{3.37, 2.21, 2.41})) << c.what;
    EXPECT_EQ(context.transparent_hugepages, "madvise") << c.what;
    EXPECT_EQ(context.governor, "performance") << c.what;
    EXPECT_EQ(context.command_line.size(), 3u) << c.what;
    // The date changes from run to run, so just its length is checked.
    EXPECT_EQ(context.date_utc.size(), 20u) << context.date_utc;
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace memband::topology

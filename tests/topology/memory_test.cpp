// What memory the process may still take, read from made-up /proc and cgroup files.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "topology/topology.hpp"

namespace memband::topology {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
// The 64-bit type matters for the products below: 4 * kGiB is already past 32 bits.
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

// Gives each test its own temporary directory of fake files, with the paths in files_ leading into
// it, and deletes the tree afterwards.
class MemoryLimitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "memband-memory-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // MemAvailable is the figure that counts: 20971520 kB times 1024 is exactly 20 GiB. The other
    // lines hold different amounts, so picking the wrong one would show.
    files_.meminfo = write("meminfo",
                           "MemTotal:       24576000 kB\nMemFree:         1000000 kB\n"
                           "MemAvailable:   20971520 kB\nBuffers:           1000 kB\n");
    // Only the path is set here; the test writes the file anew for each case.
    files_.proc_cgroup = (dir_ / "cgroup").string();
    files_.cgroup_root = (dir_ / "sys").string();
    files_.statm = write("statm", "1000 10 0 0 0 0 0\n");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Creates the parent directories as needed and returns the full path, ready to be stored in
  // files_.
  std::string write(const std::string& name, const std::string& text) {
    const fs::path path = dir_ / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
    return path.string();
  }

  fs::path dir_;
  MemoryFiles files_;
};

// Limit and usage must come from the same cgroup. In the second case the parent's 2 GiB is tighter
// than the job's 8 GiB, so the usage expected is the parent's 512 MiB and not the job's 1 byte.
// Where no level sets a limit, the usage is absent too.
TEST_F(MemoryLimitsTest, TheSmallestCgroupLimitUpTheTreeCounts) {
  const struct {
    const char* what;
    std::string proc_cgroup;
    std::vector<std::pair<std::string, std::string>> files;
    std::optional<std::uint64_t> limit, usage;
  } cases[] = {
      {"v2, limit on the job's own cgroup",
       "0::/user.slice/job\n",
       {{"sys/user.slice/job/memory.max", "4294967296\n"},
        {"sys/user.slice/job/memory.current", "1073741824\n"},
        {"sys/user.slice/memory.max", "max\n"}},
       4 * kGiB,
       1 * kGiB},
      {"v2, a tighter limit on the parent",
       "0::/user.slice/job\n",
       {{"sys/user.slice/job/memory.max", "8589934592\n"},
        {"sys/user.slice/job/memory.current", "1\n"},
        {"sys/user.slice/memory.max", "2147483648\n"},
        {"sys/user.slice/memory.current", "536870912\n"}},
       2 * kGiB,
       512 * kMiB},
      {"v2, no limit anywhere", "0::/a\n", {{"sys/a/memory.max", "max\n"}}, {}, {}},
      {"v1, the memory controller's line",
       "12:cpu:/x\n7:memory:/docker/box\n",
       {{"sys/memory/docker/box/memory.limit_in_bytes", "1073741824\n"},
        {"sys/memory/docker/box/memory.usage_in_bytes", "104857600\n"}},
       1 * kGiB,
       100 * kMiB},
      {"v1, no limit (2^63 rounded to pages)",
       "7:memory:/\n",
       {{"sys/memory/memory.limit_in_bytes", "9223372036854771712\n"}},
       {},
       {}},
  };
  for (const auto& c : cases) {
    // Clears the limits of the previous case, which could otherwise be found under a path that
    // both cases share.
    fs::remove_all(dir_ / "sys");
    write("cgroup", c.proc_cgroup);
    for (const auto& [name, text] : c.files) write(name, text);
    const MemoryLimits limits = query_memory_limits(files_);
    // This figure comes from meminfo alone, so it stays the same whatever the cgroup allows.
    EXPECT_EQ(limits.available, 20 * kGiB) << c.what;
    EXPECT_EQ(limits.cgroup_limit, c.limit) << c.what;
    EXPECT_EQ(limits.cgroup_usage, c.usage) << c.what;
  }
}

// Each limit leaves its amount less what is used: 4 GiB less 1 GiB is 3 GiB, and 700 MiB less 200
// MiB is 500 MiB, both below the 20 GiB available. A usage of 5 GiB against a limit of 4 GiB must
// give 0, since an unsigned subtraction would wrap to a huge number. With no figure at all the
// result is empty, which is not the same as 0.
TEST(MemoryLimits, TheRoomIsTheLeastThatAnyFigureLeaves) {
  const struct {
    MemoryLimits limits;
    std::optional<std::uint64_t> room;
  } cases[] = {
      {{}, std::nullopt},
      {{20 * kGiB, {}, {}, {}, 0}, 20 * kGiB},
      {{20 * kGiB, 4 * kGiB, 1 * kGiB, {}, 0}, 3 * kGiB},
      {{20 * kGiB, 4 * kGiB, 5 * kGiB, {}, 0}, 0},
      {{20 * kGiB, {}, {}, 700 * kMiB, 200 * kMiB}, 500 * kMiB},
      {{{}, {}, {}, 700 * kMiB, 200 * kMiB}, 500 * kMiB},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.limits.allocatable(), c.room)
        << c.limits.available.value_or(0) << " available, cgroup "
        << c.limits.cgroup_limit.value_or(0);
  }
}

}  // namespace
}  // namespace memband::topology

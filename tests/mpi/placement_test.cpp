// Ranks that a launcher bound outside the mask it was started with: one warning per machine
// and mask, naming the ranks, the processing units outside and the mask.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "mpi/mpi.hpp"

namespace memband::mpi {
namespace {

// Checks how outside_mask_warnings turns a list of ranks into warning lines, and what process_cpus
// reports for a process. Each rank is given as its machine, the units it runs on and its
// launcher's mask; its position in the list is its number in the text. Ranks sharing both machine
// and mask share a line with their outside units merged, and an empty mask gives no line.
TEST(MembandMpiMask, RanksBoundOutsideTheirLaunchersMaskAreNamedOncePerMachineAndMask) {
  const std::vector<unsigned> mask = {8, 9, 10, 11, 12, 13, 14};
  const struct {
    const char* what;
    std::vector<RankMask> ranks;
    std::vector<std::string> starts;  // each warning's beginning, in order
  } cases[] = {
      {"every rank within the mask", {{"a", {8}, mask}, {"a", {9, 10}, mask}}, {}},
      {"the whole mask", {{"a", mask, mask}}, {}},
      {"launcher's mask not known", {{"a", {0}, {}}}, {}},
      {"one rank outside",
       {{"a", {8}, mask}, {"a", {0}, mask}},
       {"rank 1 on a runs on processing units 0, outside 8-14, the mask its launcher"}},
      {"partly outside: only the units outside are named",
       {{"a", {6, 7, 8}, mask}},
       {"rank 0 on a runs on processing units 6-7, outside 8-14, "}},
      {"two ranks on one machine, one line",
       {{"a", {0}, mask}, {"a", {1}, mask}, {"a", {3}, mask}},
       {"ranks 0, 1 and 2 on a run on processing units 0-1,3, outside 8-14, the mask their "}},
      {"two machines, a line each",
       {{"a", {0}, mask}, {"b", {9}, mask}, {"b", {1}, {2, 3}}},
       {"rank 0 on a runs on processing units 0, outside 8-14,",
        "rank 2 on b runs on processing units 1, outside 2-3,"}},
      {"one machine, two launchers' masks",
       {{"a", {0}, {4}}, {"a", {1}, {5}}},
       {"rank 0 on a runs on processing units 0, outside 4,",
        "rank 1 on a runs on processing units 1, outside 5,"}},
  };
  for (const auto& c : cases) {
    const std::vector<std::string> lines = outside_mask_warnings(c.ranks);
    // Stops the test on a different count, since the loop below indexes both lists together.
    ASSERT_EQ(lines.size(), c.starts.size()) << c.what;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // Only the beginning is compared; the advice further on is checked just for its option.
      EXPECT_EQ(lines[i].rfind(c.starts[i], 0), 0u) << c.what << ": " << lines[i];
      EXPECT_NE(lines[i].find("--cpu-list "), std::string::npos) << c.what << ": " << lines[i];
    }
  }
}

TEST(MembandMpiMask, TheRemedyNamesTheLaunchersMask) {
  // The mask's run 8, 9, 10 is written as a range and the lone 12 by itself, giving 8-10,12; the
  // rank's own units 0 and 1 stay out of the command.
  const std::vector<std::string> lines = outside_mask_warnings({{"a", {0, 1}, {8, 9, 10, 12}}});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("mpirun --cpu-list 8-10,12 --bind-to cpu-list:ordered"),
            std::string::npos)
      << lines[0];
}

TEST(MembandMpiMask, AProcessesCpusAreItsAffinity) {
  const std::vector<unsigned> own = process_cpus(0);
  // Checked first because an empty list would pass as sorted and would equal another empty result.
  // Process 0 stands for the caller, so asking by its real id must agree.
  ASSERT_FALSE(own.empty());
  EXPECT_EQ(process_cpus(static_cast<int>(getpid())), own);
  EXPECT_TRUE(std::is_sorted(own.begin(), own.end()));
  EXPECT_TRUE(process_cpus(-5).empty()) << "no such process";
}

}  // namespace
}  // namespace memband::mpi

// The progress line on a terminal: how often it is redrawn, what it says, and that it goes
// away before a message.
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>

#include "measure/measure.hpp"

namespace memband::measure {
namespace {

double fake_seconds = 0.0;
double fake_now() { return fake_seconds; }

std::size_t redraws(const std::string& text) {
  std::size_t count = 0;
  for (std::size_t at = text.find("\r\033[Kmemband"); at != std::string::npos;
       at = text.find("\r\033[Kmemband", at + 1)) {
    ++count;
  }
  return count;
}

// What the line wrote to a memory stream taken for a terminal.
class ProgressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_seconds = 100.0;
    stream_ = open_memstream(&buffer_, &size_);
    ASSERT_NE(stream_, nullptr);
  }
  void TearDown() override {
    if (stream_ != nullptr) std::fclose(stream_);
    std::free(buffer_);
  }
  std::string written() {
    std::fflush(stream_);
    return std::string(buffer_, size_);
  }

  std::FILE* stream_ = nullptr;
  char* buffer_ = nullptr;
  std::size_t size_ = 0;
};

TEST_F(ProgressTest, RedrawsAtMostTenTimesASecondHoweverManySamples) {
  {
    TerminalProgress progress(stream_, fake_now, true);
    progress.point_started("16 KiB", 0, 45);
    progress.kernel_started(engine::kernel_named("copy"), 0, 2);
    // 100,000 samples in 3 s.
    for (std::size_t sample = 1; sample <= 100000; ++sample) {
      fake_seconds += 3.0 / 100000;
      progress.sample_done(sample);
    }
  }
  const std::string text = written();
  EXPECT_LE(redraws(text), 31u) << "one at the start and at most ten a second";
  EXPECT_GE(redraws(text), 20u);
  EXPECT_LT(text.size(), 4000u);
  EXPECT_EQ(text.substr(text.size() - 4), "\r\033[K") << "the line is taken away at the end";
}

TEST_F(ProgressTest, SaysWhereTheRunIsHowLongItTookAndHowLongIsLeft) {
  TerminalProgress progress(stream_, fake_now, true);
  progress.point_started("16 KiB", 1, 4);
  progress.kernel_started(engine::kernel_named("copy"), 0, 2);
  fake_seconds += 0.2;
  progress.sample_done(1);
  std::string text = written();
  EXPECT_NE(text.find("memband: 16 KiB (2 of 4): copy (1 of 2): 1 sample, 0 s"), std::string::npos)
      << text;
  // A quarter of the run in 10 s: about 30 s left.
  fake_seconds += 9.8;
  progress.sample_done(2);
  text = written();
  EXPECT_NE(text.find("2 samples, 10 s, about 30 s left"), std::string::npos) << text;
  progress.clear();
  EXPECT_EQ(written().substr(written().size() - 4), "\r\033[K");
}

TEST_F(ProgressTest, NothingIsWrittenWhereNoTerminalIs) {
  {
    TerminalProgress progress(stream_, fake_now, false);
    progress.kernel_started(engine::kernel_named("copy"), 0, 1);
    progress.sample_done(1);
  }
  EXPECT_EQ(written(), "");
}

}  // namespace
}  // namespace memband::measure

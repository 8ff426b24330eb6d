// memband ab: two configurations measured in alternating rounds in one invocation, each
// round's report kept, then compared as memband compare compares.
#include <sys/stat.h>
#include <unistd.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "commands/internal/commands.hpp"
#include "platform/platform.hpp"

namespace memband::commands::internal {

namespace {

// This text repeats limits and names that the code below sets, such as the 5 rounds in
// finish_options, the file names built in run and the appended --format json, so a change there
// needs one here.
const char* const kFooter =
    "Each side is a memband command line: the words after a --, the baseline's first, then\n"
    "after a second -- the candidate's; or the same words for two programs (two builds, say),\n"
    "given by --baseline-binary and --candidate-binary (either is this memband when not\n"
    "given):\n"
    "  memband ab [OPTIONS] -- BASELINE-ARGS... -- CANDIDATE-ARGS...\n"
    "  memband ab [OPTIONS] --baseline-binary OLD --candidate-binary NEW -- ARGS...\n"
    "A side's words may start with sweep, scaling, latency or loaded, and both sides must\n"
    "measure alike. Round by round the baseline runs, then the candidate (A B A B ..., at\n"
    "least 5 rounds), so that the machine's drift over the minutes falls on both alike. Each\n"
    "program is run with its words as they are, never through a shell, and --format json\n"
    "after them; its report, read from its standard output, is kept whole in --dir\n"
    "(baseline-1.json, candidate-1.json, ...). A program still running after --time-limit is\n"
    "ended (SIGTERM, and 5 s later SIGKILL); one that fails ends memband ab. Leave --format,\n"
    "--output and --plot out of a side's words: memband ab writes the reports, and its own\n"
    "--format, --output and --plot are the comparison's. The sides differ on purpose: what\n"
    "they measured differently (threads, size, stores) is listed, not refused.\n"
    "\n"
    "The comparison is memband compare's of the rounds' reports, each a run (each trial of\n"
    "one, with --runs N among a side's words): with 3 runs a side or more, Welch's t-test on\n"
    "the logarithms of the runs' medians; faster or slower when its 95 % interval lies wholly\n"
    "beyond --threshold, the p-values of every row corrected together (Holm). See memband\n"
    "compare --help.\n"
    "\n"
    "Examples:\n"
    "  memband ab -- --threads 4 --size 1GiB -- --size 1GiB        4 cores against all\n"
    "  memband ab --rounds 7 -- sweep --to 64MiB -- sweep --to 64MiB --stores cached\n"
    "  memband ab --baseline-binary ./old/memband --candidate-binary ./new/memband \\\n"
    "    -- --kernels copy,triad --size 1GiB                     two builds, the same words\n"
    "  memband ab --format json --output ab.json --dir ab -- -- --bind pu\n"
    "\n"
    "Exit status: memband compare's: 0 no verdict fails (by default: none is slower), 1 one\n"
    "does (--fail-on), 3 nothing could be judged; 2 a usage error, or a round that could not\n"
    "be run (its line names the round, the side and what became of the program) or whose\n"
    "report could not be read; 74 a round's report, the comparison or the plot could not be\n"
    "written.";

// The words a side may not have: memband ab writes the reports itself, and the help or
// version would be no report.
const char* const kRefusedWords[] = {"--format", "--output",  "--plot",  "--help",
                                     "-h",       "--version", "compare", "ab"};

// Commands that set what a side measures. A side that starts with none of them is a plain run.
const char* const kSeriesWords[] = {"sweep", "scaling", "latency", "loaded"};

// The measuring command of a side's words: "run" or the subcommand they start with.
std::string command_of(const std::vector<std::string>& words) {
  // Only the first word is looked at, so a command name further on does not change the kind.
  if (!words.empty() && std::find(std::begin(kSeriesWords), std::end(kSeriesWords),
                                  words.front()) != std::end(kSeriesWords)) {
    return words.front();
  }
  return "run";
}

// "memband --threads 4": a command line as messages show it.
std::string command_text(const std::vector<std::string>& argv) {
  std::string text;
  for (const std::string& word : argv) text += (text.empty() ? "" : " ") + word;
  // The words are joined by single spaces without quoting, which is enough for messages. The
  // program itself is started from the separate words.
  return report::printable(text);
}

// Today's local date and time, "20261225-101500".
std::string now_stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // The preset "now" remains when the local time cannot be had, so the directory name still gets
  // an ending.
  char text[32] = "now";
  if (localtime_r(&now, &local) != nullptr)
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
  return text;
}

// One of the two configurations. The name appears in messages and in the report file names, and an
// empty binary stands for this program itself.
struct Side {
  const char* name;  // "baseline"
  std::string binary;
  std::vector<std::string> words;
};

// Runs both sides in turn as child processes and compares their JSON reports. add_options binds
// the texts, finish_options turns them into numbers, and run splits the words, prepares the
// outputs and directory, and goes through the rounds. Wrong words are refused before a program is
// started, because the rounds can take long.
class AbCommand final : public Command {
 public:
  void add_options(CLI::App& app) override {
    cli::add_value_option(app, "--rounds", rounds_text_,
                          "Rounds, each the baseline and then the candidate [5, at least 5]", "N");
    cli::add_value_option(
        app, "--dir", dir_,
        "Keep the rounds' reports in DIR, made new or empty [memband-ab-DATE-TIME]", "DIR");
    cli::add_value_option(app, "--time-limit", time_limit_text_,
                          "End a round's program still running after SECONDS [3600]", "SECONDS");
    cli::add_value_option(app, "--baseline-binary", binaries_[0],
                          "The baseline's program [this memband]", "PROGRAM");
    cli::add_value_option(app, "--candidate-binary", binaries_[1],
                          "The candidate's program [this memband]", "PROGRAM");
    options_.add_options(app);
    // Both sides' words arrive here in one list, with the separator between them still in it.
    // split_words takes them apart.
    app.add_option("words", words_,
                   "After --: the baseline's words, and after a second -- the candidate's")
        ->type_name("-- ARGS... [-- ARGS...]");
  }

  std::string finish_options() override {
    std::uint64_t rounds = 0;
    // The upper limit also bounds the files kept, at 2000 for 1000 rounds.
    if (!cli::parse_whole(rounds_text_, rounds) || rounds < 5 || rounds > 1000) {
      return "--rounds '" + rounds_text_ +
             "': give a whole number of rounds from 5 to 1000 (a claim of speed rests on 5 or "
             "more)";
    }
    rounds_ = static_cast<std::size_t>(rounds);
    double seconds = 0.0;
    const auto [end, status] = std::from_chars(
        time_limit_text_.data(), time_limit_text_.data() + time_limit_text_.size(), seconds);
    // The end pointer must reach the end of the text, or "60s" would pass as 60. from_chars also
    // reads "nan", which neither range comparison would catch, hence the isfinite test.
    if (status != std::errc{} || end != time_limit_text_.data() + time_limit_text_.size() ||
        !std::isfinite(seconds) || seconds < 1.0 || seconds > 604800.0) {
      return "--time-limit '" + time_limit_text_ + "': give seconds from 1 to 604800";
    }
    time_limit_s_ = seconds;
    // The sides differ on purpose: what they measured differently is shown, not refused.
    options_.settings.allow_different = true;
    // The name goes into messages and paths, so it is refused here, before a directory is made.
    if (report::has_control_character(dir_)) {
      return "--dir '" + dir_ + "': a name with a control character in it is refused";
    }
    return options_.finish();
  }

  int run(measure::Invocation& invocation) override {
    const measure::Messages& messages = invocation.messages;
    // Index 0 is the baseline and 1 the candidate throughout: in binaries_, sides, paths and
    // reports.
    Side sides[2] = {{"baseline", binaries_[0], {}}, {"candidate", binaries_[1], {}}};
    if (const std::string wrong = split_words(invocation.command_line, sides); !wrong.empty()) {
      return messages.fail(kExitUsage, wrong);
    }
    // The default name is made when the run starts, so it carries the time of the run, and it is
    // stored in dir_ because make_dir and the last message use it too.
    if (dir_.empty()) dir_ = "memband-ab-" + now_stamp();
    std::vector<std::string> paths[2];
    for (int s = 0; s < 2; ++s) {
      for (std::size_t r = 1; r <= rounds_; ++r) {
        // File numbers start at 1 while the lists start at 0: paths[0][0] ends in baseline-1.json.
        paths[s].push_back((std::filesystem::path(dir_) /
                            (std::string(sides[s].name) + "-" + std::to_string(r) + ".json"))
                               .string());
      }
    }
    measure::Outputs outputs(options_.output, options_.plot, "the comparison");
    // Asked before make_dir, so that a refused output leaves no new directory behind and costs no
    // measuring.
    if (!measure::outputs_ready(invocation, outputs)) return kExitUsage;
    if (std::string error; !make_dir(error)) return messages.fail(kExitUsage, error);
    std::vector<compare::Report> reports[2];
    // Rounds are the outer loop and sides the inner one, which gives the A B A B order. Swapped,
    // all baseline runs would come first and slow drift would fall on one side.
    for (std::size_t r = 0; r < rounds_; ++r) {
      for (int s = 0; s < 2; ++s) {
        compare::Report report;
        const int status = run_round(invocation, sides[s], r, paths[s][r], report);
        // The first failure ends everything, but reports written by earlier rounds stay in the
        // directory. Since it is then no longer empty, make_dir will refuse it for another try.
        if (status != kExitOk) return status;
        reports[s].push_back(std::move(report));
      }
    }
    messages.say("the " + std::to_string(2 * rounds_) + " reports are in " +
                 report::printable(dir_));
    return finish_comparison(invocation, reports, options_, outputs);
  }

 private:
  // Each side's program and words from the command line `words` (the program's own,
  // for the -- that CLI11 keeps no trace of); "" or what is wrong.
  std::string split_words(const std::vector<std::string>& command_line, Side (&sides)[2]) const {
    const auto ab = std::find(command_line.begin(), command_line.end(), "ab");
    const auto dashes = std::find(ab, command_line.end(), "--");
    // Words typed before the -- are in words_ but not behind the separator, so the counts differ:
    // "ab x -- y" has two words and only one after it. Nothing at all after the -- is accepted,
    // and both sides then run without words.
    if (dashes == command_line.end() ||
        static_cast<std::size_t>(command_line.end() - dashes - 1) != words_.size()) {
      return "give each side's words after --: memband ab [OPTIONS] -- BASELINE-ARGS... -- "
             "CANDIDATE-ARGS... (see memband ab --help)";
    }
    // One group of words: the same on both sides (two programs, or an A/A check of one).
    const auto second = std::find(words_.begin(), words_.end(), "--");
    sides[0].words.assign(words_.begin(), second);
    // For "-- -- --bind pu" the baseline gets no words and the candidate two. Without a second
    // separator the candidate copies the baseline's words.
    sides[1].words = second == words_.end() ? sides[0].words
                                            : std::vector<std::string>(second + 1, words_.end());
    for (const Side& side : sides) {
      // Only the candidate can fail this, as the baseline's words end at the first separator
      // found.
      if (std::find(side.words.begin(), side.words.end(), "--") != side.words.end()) {
        return std::string("the ") + side.name +
               "'s words hold a third --: give two sides, -- BASELINE-ARGS... -- CANDIDATE-ARGS...";
      }
      for (const std::string& word : side.words) {
        for (const char* refused : kRefusedWords) {
          const std::string name = refused;
          // Long options are also caught in their joined form, such as --format=csv. The = is part
          // of the comparison, so a longer option that merely begins alike is let through.
          if (word == name || (name.rfind("--", 0) == 0 && word.rfind(name + "=", 0) == 0)) {
            return std::string("the ") + side.name + "'s words: " + report::printable(word) +
                   ": memband ab writes each round's report itself (JSON, into --dir) and "
                   "compares them; leave it out (memband ab's own --format, --output and --plot "
                   "are the comparison's)";
          }
        }
      }
    }
    const std::string kinds[2] = {command_of(sides[0].words), command_of(sides[1].words)};
    if (kinds[0] != kinds[1]) {
      return "the baseline measures " + std::string(kinds[0] == "run" ? "a run" : kinds[0]) +
             ", the candidate " + (kinds[1] == "run" ? "a run" : kinds[1]) +
             ": both sides must measure alike";
    }
    // This waits until the words are split, because whether a plot can be drawn depends on what
    // the sides measure.
    if (!options_.plot.empty() && (kinds[0] == "run" || kinds[0] == "loaded")) {
      return "--plot draws the comparison of a sweep or scaling run or latency sweep; the sides "
             "measure " +
             std::string(kinds[0] == "run" ? "runs" : "loaded runs");
    }
    return "";
  }

  // The directory of the reports: made, or an empty one; false, with `error`, otherwise.
  bool make_dir(std::string& error) const {
    // Making the directory first and looking only on failure leaves no gap between a test and the
    // creation. mkdir makes just the last part of the path, so a missing parent is an error.
    if (::mkdir(dir_.c_str(), 0777) == 0) return true;
    // errno is saved at once, because the filesystem calls below may change it before the message
    // is built.
    const int cause = errno;
    std::error_code failed;
    // The overloads with an error code do not throw. A directory that cannot be examined is
    // refused like one that holds something.
    if (cause == EEXIST && std::filesystem::is_directory(dir_, failed) &&
        std::filesystem::is_empty(dir_, failed) && !failed) {
      return true;
    }
    error = "--dir " + report::printable(dir_) + ": " +
            (cause == EEXIST ? std::string("holds something already; give a new or empty folder")
                             : std::strerror(cause));
    return false;
  }

  // Round `r` of `side`: its program run, its report read and kept at `path`; kExitOk, or the
  // status that ends memband ab, having said why.
  int run_round(measure::Invocation& invocation, const Side& side, std::size_t r,
                const std::string& path, compare::Report& report) const {
    const measure::Messages& messages = invocation.messages;
    std::vector<std::string> argv = {side.binary.empty() ? self_path() : side.binary};
    argv.insert(argv.end(), side.words.begin(), side.words.end());
    // Added after the side's words, so "--threads 4" runs as "--threads 4 --format json".
    // split_words has refused a --format of the side's own, so the two cannot clash.
    argv.insert(argv.end(), {"--format", "json"});
    const std::string round =
        "round " + std::to_string(r + 1) + " of " + std::to_string(rounds_) + ", " + side.name;
    messages.say(round + ": " + command_text(argv));
    // memband compare reads no report larger than this either.
    constexpr std::size_t kMostBytes = std::size_t{256} << 20;
    const platform::ProgramRun ran = platform::run_program(argv, time_limit_s_, kMostBytes);
    // Stays empty when the program ended well; otherwise it holds the part of the message that
    // says what became of it.
    std::string what;
    if (!ran.started) {
      what = ran.error;
    } else if (ran.timed_out) {
      // The time and output limits are tested before the signal, so that a program ended for
      // either is reported with that reason and not with the signal that ended it.
      what = "did not finish within " + report::shortest_number(time_limit_s_) +
             " s (--time-limit) and was ended";
    } else if (ran.too_much) {
      what = "wrote more than 256 MiB, more than any report, and was ended";
    } else if (ran.signal != 0) {
      what = std::string("was ended by signal ") + std::to_string(ran.signal) + " (" +
             strsignal(ran.signal) + ")";
    } else if (ran.exit_code != 0) {
      // Status 127 is what shells and launchers commonly give for a command they cannot find, so
      // the message offers that as a question.
      what = "exited with status " + std::to_string(ran.exit_code) +
             (ran.exit_code == kExitValidation ? " (validation failed)"
              : ran.exit_code == 127           ? " (not found or not runnable?)"
                                               : "");
    }
    if (!what.empty()) {
      return messages.fail(kExitUsage, round + ": " + report::printable(argv.front()) + " " + what +
                                           "; nothing is compared");
    }
    std::string error;
    // The output is parsed before it is written, so a file in the directory is one that could be
    // read as a report. The path is passed although nothing is there yet; the content comes from
    // ran.output.
    if (!compare::parse_report(path, ran.output, report, error)) {
      return messages.fail(kExitUsage, round + ": its report: " + error);
    }
    report::OutputFile file;
    // Writes the program's output unchanged rather than the parsed report, so the kept file holds
    // what was measured in full. The write is skipped when the check fails.
    if (!file.check("--dir", path, error) || !file.write(ran.output, error)) {
      return messages.fail(kExitOutput, round + ": cannot keep its report: " + error);
    }
    return kExitOk;
  }

  // This program, to run a side that names none.
  static std::string self_path() {
    std::error_code failed;
    // On Linux this link names the running executable, so a side without a binary gets this same
    // program however it was started. If the link cannot be read, the plain name memband is used.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", failed);
    return failed ? std::string("memband") : self.string();
  }

  // The defaults are texts so that they pass through the same parsing and range checks in
  // finish_options as typed values. rounds_ and time_limit_s_ hold the results.
  std::string rounds_text_ = "5", time_limit_text_ = "3600", dir_;
  // Baseline first, then candidate, in the order of sides in run. Empty means this program.
  std::string binaries_[2];
  std::vector<std::string> words_;
  std::size_t rounds_ = 5;
  double time_limit_s_ = 3600.0;
  CompareOptions options_;
};

}  // namespace

std::unique_ptr<Command> make_ab_command() { return std::make_unique<AbCommand>(); }

std::string ab_footer() { return kFooter; }

}  // namespace memband::commands::internal

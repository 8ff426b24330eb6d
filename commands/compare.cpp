#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>

#include "commands/internal/commands.hpp"
#include "compare/compare.hpp"

namespace memband::commands::internal {

namespace {

static_assert(plot::kGnuplotSeconds == 120.0, "the footers give gnuplot's bound");

const char* const kFooter =
    "What is compared: every kernel that both sides measured and, for a sweep or scaling\n"
    "report, every point that both measured (sizes matched for a sweep, thread counts for\n"
    "scaling). A side is one report or several of one configuration (--baseline a1.json\n"
    "a2.json), whose samples are pooled; no file may be given twice, on one side or both.\n"
    "Where a report marks disturbed samples only the clean ones count (version-1 reports mark\n"
    "none). Reads memband/1 and /2, memband-series/1 and /2, memband_mpi/1 and /2; both sides\n"
    "must be runs (or jobs) or both series of one kind. Reads memband-latency/1 and\n"
    "memband-loaded/1 too, size by size and chain count by chain count, or delay by delay:\n"
    "there the figure is ns per load, and lower is faster. Reads memband-matrix/1 cell by\n"
    "cell (a CPU node and a memory node): each kernel in GB/s, the latency in ns per load.\n"
    "Every field of the recorded configuration and context that differs is listed first. A\n"
    "difference in what was measured (threads, size, stores) is refused unless\n"
    "--allow-different; a different machine is shown, since comparing machines is a main use.\n"
    "\n"
    "The statistics, per kernel and point: each side's median GB/s (10^9 bytes a second, a\n"
    "sample's bytes over its seconds); the ratio candidate / baseline with a 95 % interval\n"
    "from a seeded bootstrap (2000 replicates) that draws a side's files, blocks of\n"
    "consecutive samples and each run's level, since samples taken one after another are not\n"
    "independent and a machine's bandwidth wanders from run to run (a side of more than\n"
    "10000 samples at a point is resampled from every k-th sample of each run, and fewer\n"
    "when the comparison is large); and the two-sided Mann-Whitney U p-value: from its\n"
    "exact distribution for up to 25 samples a side without ties or serial correlation, else\n"
    "the normal approximation with the tie correction, its variance widened for serial\n"
    "correlation (the Test column says which). A file over 256 MiB is refused unread; a\n"
    "named pipe is waited for up to 60 s for its writer and between pieces, 10 minutes in all.\n"
    "\n"
    "Verdicts: faster or slower when p < 0.05 and the whole interval lies beyond\n"
    "--threshold (5 %: below 0.95 or above 1.05); same otherwise; too few samples when a\n"
    "side has fewer than 5 clean samples of the kernel (no guess is made).\n"
    "\n"
    "Formats: table (the differences first), json (schema memband-compare/1, described in\n"
    "docs/compare.md), csv (one row per point and kernel), markdown (a GitHub table for a pull\n"
    "request). --plot FILE.svg (or .png), for a sweep, scaling or latency comparison, writes\n"
    "FILE.dat and FILE.gp beside it and runs gnuplot (Debian package gnuplot-nox): the ratio\n"
    "per size or thread count with its interval as a band, a line at 1 and the threshold\n"
    "shaded. A gnuplot still running after 120 s is ended, and the plot fails (exit status\n"
    "74).\n"
    "\n"
    "Examples:\n"
    "  memband compare before.json after.json\n"
    "  memband compare --baseline mon.json tue.json --candidate today.json --format markdown\n"
    "  memband compare --threshold 10 --fail-on any node1.json node2.json\n"
    "  memband compare sweep-a.json sweep-b.json --plot ratio.svg\n"
    "\n"
    "Exit status: 0 no kernel fails (by default: none is slower), 1 one does (as --fail-on\n"
    "says: slower, faster or any; under any, also when nothing could be compared, every\n"
    "kernel having too few samples), 2 usage error, a report that cannot be read or runs that\n"
    "cannot be compared (nothing written), or gnuplot missing (the report is written), 74 the\n"
    "report or the plot could not be written; a failing verdict's 1 is kept when the plot\n"
    "fails.";

class CompareCommand final : public Command {
 public:
  void add_options(CLI::App& app) override {
    cli::add_value_option(app, "reports", files_, "BASELINE.json CANDIDATE.json: one report a side",
                          "REPORT");
    cli::add_value_option(app, "--baseline", baseline_,
                          "The baseline's reports, of one configuration", "FILE");
    cli::add_value_option(app, "--candidate", candidate_,
                          "The candidate's reports, of one configuration", "FILE");
    cli::add_value_option(app, "--threshold", threshold_,
                          "A ratio within 1 +- PERCENT/100 is the same, however significant [5]",
                          "PERCENT");
    cli::add_choice_option(app, "--fail-on", fail_on_, "Which verdict exits 1 [slower]",
                           {"slower", "faster", "any"}, "slower|faster|any");
    app.add_flag("--allow-different", allow_different_,
                 "Compare runs that measured different threads, sizes or stores");
    cli::add_choice_option(app, "--format", format_,
                           "A table, JSON, CSV or a markdown table [table]",
                           {"table", "json", "csv", "markdown"}, "table|json|csv|markdown");
    cli::add_value_option(app, "--output", output_,
                          "Write the comparison to FILE, replacing it only once it is whole "
                          "[standard output]",
                          "FILE");
    cli::add_plot_option(app, plot_,
                         "Also draw a series' ratios with gnuplot into FILE.svg or .png");
    cli::add_value_option(app, "--seed", seed_,
                          "The bootstrap's seed: the same seed, the same intervals [1]", "N");
  }

  std::string finish_options() override {
    const bool sides = !baseline_.empty() || !candidate_.empty();
    if (sides && !files_.empty()) {
      return "give the reports either as BASELINE CANDIDATE or with --baseline and "
             "--candidate, not both ways";
    }
    if (sides && (baseline_.empty() || candidate_.empty())) {
      return std::string(baseline_.empty() ? "--baseline" : "--candidate") +
             " is missing: give both sides";
    }
    if (!sides && files_.size() != 2) {
      return "give two reports, BASELINE CANDIDATE (or --baseline FILE... --candidate "
             "FILE...); " +
             std::to_string(files_.size()) + " given";
    }
    if (!sides) {
      baseline_ = {files_[0]};
      candidate_ = {files_[1]};
    }
    double percent = 0.0;
    const auto [end, status] =
        std::from_chars(threshold_.data(), threshold_.data() + threshold_.size(), percent);
    if (status != std::errc{} || end != threshold_.data() + threshold_.size() ||
        !std::isfinite(percent) || percent < 0.0 || percent >= 100.0) {
      return "--threshold '" + threshold_ + "': give a percentage from 0 to below 100, e.g. 5";
    }
    settings_.threshold = percent / 100.0;
    settings_.fail_on = fail_on_ == "faster" ? compare::FailOn::faster
                        : fail_on_ == "any"  ? compare::FailOn::any
                                             : compare::FailOn::slower;
    settings_.allow_different = allow_different_;
    if (!cli::parse_whole(seed_, settings_.bootstrap.seed)) {
      return "--seed '" + seed_ + "': give a whole number, e.g. 1";
    }
    (void)compare::format_from_name(format_, format_value_);
    for (const auto& [option, name] :
         {std::pair{"--output", &output_}, std::pair{"--plot", &plot_}}) {
      if (report::has_control_character(*name)) {
        return std::string(option) + " '" + *name +
               "': a file name with a control character in it is refused";
      }
    }
    return cli::plot_problem(plot_);
  }

  int run(measure::Invocation& invocation) override {
    const measure::Messages& messages = invocation.messages;
    std::string error;
    std::vector<compare::Report> sides[2];
    if (!read_sides(sides, error)) return messages.fail(kExitUsage, error);
    // Reports of other kinds are refused for that, below; runs and loaded runs are not drawn.
    for (const auto& [shape, these] :
         {std::pair{compare::Shape::run, "runs"}, std::pair{compare::Shape::loaded, "loaded runs"},
          std::pair{compare::Shape::matrix, "matrix reports"}}) {
      const auto is = [shape](const compare::Report& r) { return r.shape == shape; };
      if (!plot_.empty() && std::all_of(sides[0].begin(), sides[0].end(), is) &&
          std::all_of(sides[1].begin(), sides[1].end(), is)) {
        return messages.fail(kExitUsage,
                             std::string("--plot draws the comparison of a sweep or scaling run") +
                                 (shape == compare::Shape::run ? "" : " or latency sweep") +
                                 "; these are " + these);
      }
    }
    measure::Outputs outputs(output_, plot_, "the comparison");
    if (!measure::outputs_ready(invocation, outputs)) return kExitUsage;
    if (!outputs_apart(error)) return messages.fail(kExitUsage, error);
    compare::Comparison comparison;
    if (!compare::compare(sides[0], sides[1], settings_, comparison, error)) {
      return messages.fail(kExitUsage, error);
    }
    return measure::finish(invocation, outputs,
                           compare::write_comparison(comparison, format_value_, invocation.version),
                           findings(comparison), false,
                           [&comparison](const std::string& image, std::string& why) {
                             return plot::draw_with_gnuplot(
                                 image, compare::plot_data(comparison),
                                 [&comparison](const plot::PlotFiles& files) {
                                   return compare::gnuplot_script(comparison, files);
                                 },
                                 "gnuplot", why);
                           });
  }

 private:
  // Reads every report of both sides; false, with `error`, when a file is given twice or a
  // report cannot be read.
  bool read_sides(std::vector<compare::Report> (&sides)[2], std::string& error) const {
    if (!compare::distinct_files(baseline_, candidate_, error)) return false;
    const std::vector<std::string>* paths[2] = {&baseline_, &candidate_};
    for (int side = 0; side < 2; ++side) {
      for (const std::string& path : *paths[side]) {
        compare::Report report;
        if (!compare::read_report(path, report, error)) return false;
        sides[side].push_back(std::move(report));
      }
    }
    return true;
  }

  // Whether no output would replace a report that is compared; false, with `error`, when
  // one would.
  bool outputs_apart(std::string& error) const {
    std::vector<std::string> outputs = {output_};
    if (!plot_.empty()) {
      const plot::PlotFiles files = plot::plot_files(plot_);
      outputs.insert(outputs.end(), {files.image, files.data, files.script});
    }
    for (const std::vector<std::string>* side : {&baseline_, &candidate_}) {
      for (const std::string& input : *side) {
        for (const std::string& output : outputs) {
          if (report::same_file(input, output)) {
            error = "the output " + output + " would replace the report " + input +
                    " that is compared; give another name";
            return false;
          }
        }
      }
    }
    return true;
  }

  // What the comparison says beyond its report: the failing verdicts, or that nothing was
  // compared.
  measure::Findings findings(const compare::Comparison& comparison) const {
    measure::Findings found;
    const std::vector<const compare::Row*> failing = compare::failing_rows(comparison);
    if (!failing.empty()) {
      std::string list;
      for (std::size_t i = 0; i < failing.size() && i < 6; ++i) {
        const std::string where = compare::point_label(comparison, *failing[i]);
        list += std::string(list.empty() ? "" : ", ") + failing[i]->name +
                (where.empty() ? "" : " at " + where) + " " +
                compare::verdict_name(failing[i]->verdict);
      }
      if (failing.size() > 6) list += " and " + std::to_string(failing.size() - 6) + " more";
      found.failed = "beyond the " + threshold_ + " % threshold: " + list;
    }
    if (compare::nothing_compared(comparison)) {
      const bool fails = compare::comparison_fails(comparison);
      const std::string line = "nothing was compared: every kernel has fewer than " +
                               std::to_string(compare::kFewestSamples) +
                               " clean samples on a side" +
                               (fails ? " (--fail-on any fails on it)" : "");
      if (fails) {
        found.failed = line;
      } else {
        found.warnings.push_back("warning: " + line);
      }
    }
    return found;
  }

  std::vector<std::string> files_, baseline_, candidate_;
  std::string threshold_ = "5", fail_on_ = "slower", format_ = "table", output_, plot_, seed_ = "1";
  bool allow_different_ = false;
  compare::Format format_value_ = compare::Format::table;
  compare::Settings settings_;
};

}  // namespace

std::unique_ptr<Command> make_compare_command() { return std::make_unique<CompareCommand>(); }

std::string compare_footer() { return kFooter; }

}  // namespace memband::commands::internal

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>

#include "commands/internal/compare.hpp"
#include "commands/internal/measuring.hpp"
#include "compare/compare.hpp"
#include "plot/plot.hpp"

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
    "must be runs (or jobs) or both series of one kind.\n"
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
    "request). --plot FILE.svg (or .png), for a sweep or scaling comparison, writes FILE.dat\n"
    "and FILE.gp beside it and runs gnuplot (Debian package gnuplot-nox): the ratio per size\n"
    "or thread count with its interval as a band, a line at 1 and the threshold shaded. A\n"
    "gnuplot still running after 120 s is ended, and the plot fails (exit status 74).\n"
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

bool ends_with(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

class CompareCommand final : public Command {
 public:
  void add_options(CLI::App& app) override {
    app.add_option("reports", files_, "BASELINE.json CANDIDATE.json: one report a side")
        ->type_name("REPORT")
        ->check(cli::not_empty());
    app.add_option("--baseline", baseline_, "The baseline's reports, of one configuration")
        ->type_name("FILE")
        ->check(cli::not_empty());
    app.add_option("--candidate", candidate_, "The candidate's reports, of one configuration")
        ->type_name("FILE")
        ->check(cli::not_empty());
    app.add_option("--threshold", threshold_,
                   "A ratio within 1 +- PERCENT/100 is the same, however significant [5]")
        ->type_name("PERCENT")
        ->check(cli::not_empty());
    app.add_option("--fail-on", fail_on_, "Which verdict exits 1 [slower]")
        ->check(cli::one_of({"slower", "faster", "any"}))
        ->type_name("slower|faster|any");
    app.add_flag("--allow-different", allow_different_,
                 "Compare runs that measured different threads, sizes or stores");
    app.add_option("--format", format_, "A table, JSON, CSV or a markdown table [table]")
        ->check(cli::one_of({"table", "json", "csv", "markdown"}))
        ->type_name("table|json|csv|markdown");
    app.add_option("--output", output_,
                   "Write the comparison to FILE, replacing it only once it is whole "
                   "[standard output]")
        ->type_name("FILE")
        ->check(cli::not_empty());
    app.add_option("--plot", plot_, "Also draw a series' ratios with gnuplot into FILE.svg or .png")
        ->type_name("FILE")
        ->check(cli::not_empty());
    app.add_option("--seed", seed_, "The bootstrap's seed: the same seed, the same intervals [1]")
        ->type_name("N")
        ->check(cli::not_empty());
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
    if (!plot_.empty() && !ends_with(plot_, ".svg") && !ends_with(plot_, ".png")) {
      return "--plot " + plot_ + ": give a file name ending in .svg or .png";
    }
    return "";
  }

  int run(Context& context) override {
    std::FILE* const err = context.messages;
    const std::string& name = context.prefix;
    std::string error;
    std::vector<compare::Report> sides[2];
    const std::vector<std::string>* paths[2] = {&baseline_, &candidate_};
    if (!compare::distinct_files(baseline_, candidate_, error)) {
      return fail(err, kExitUsage, name + error);
    }
    for (int side = 0; side < 2; ++side) {
      for (const std::string& path : *paths[side]) {
        compare::Report report;
        if (!compare::read_report(path, report, error)) return fail(err, kExitUsage, name + error);
        sides[side].push_back(std::move(report));
      }
    }
    // Reports of other kinds are refused for that, below; runs cannot be drawn.
    const auto is_run = [](const compare::Report& r) { return r.shape == compare::Shape::run; };
    if (!plot_.empty() && std::all_of(sides[0].begin(), sides[0].end(), is_run) &&
        std::all_of(sides[1].begin(), sides[1].end(), is_run)) {
      return fail(err, kExitUsage,
                  name + "--plot draws the comparison of a sweep or scaling run; these are runs");
    }
    report::OutputFile out;
    if (!check_outputs(context, output_, plot_, out)) return kExitUsage;
    std::vector<std::string> outputs = {output_};
    if (!plot_.empty()) {
      const plot::PlotFiles files = plot::plot_files(plot_);
      outputs.insert(outputs.end(), {files.image, files.data, files.script});
    }
    for (const std::vector<std::string>* side : paths) {
      for (const std::string& input : *side) {
        for (const std::string& output : outputs) {
          if (report::same_file(input, output)) {
            return fail(err, kExitUsage,
                        name + "the output " + output + " would replace the report " + input +
                            " that is compared; give another name");
          }
        }
      }
    }
    compare::Comparison comparison;
    if (!compare::compare(sides[0], sides[1], settings_, comparison, error)) {
      return fail(err, kExitUsage, name + error);
    }
    const std::string text = compare::write_comparison(comparison, format_value_, context.version);
    if (!out.write(text, error)) {
      return fail(err, kExitOutput, name + "cannot write the comparison: " + error);
    }
    int status = kExitOk;
    const std::vector<const compare::Row*> failing = compare::failing_rows(comparison);
    if (!failing.empty()) {
      std::string list;
      for (std::size_t i = 0; i < failing.size() && i < 6; ++i) {
        const std::string where = compare::point_label(comparison, *failing[i]);
        list += std::string(list.empty() ? "" : ", ") + engine::kernel_name(failing[i]->kernel) +
                (where.empty() ? "" : " at " + where) + " " +
                compare::verdict_name(failing[i]->verdict);
      }
      if (failing.size() > 6) list += " and " + std::to_string(failing.size() - 6) + " more";
      status =
          fail(err, kExitValidation, name + "beyond the " + threshold_ + " % threshold: " + list);
    }
    if (compare::nothing_compared(comparison)) {
      const bool fails = compare::comparison_fails(comparison);
      const std::string line = "nothing was compared: every kernel has fewer than " +
                               std::to_string(compare::kFewestSamples) +
                               " clean samples on a side" +
                               (fails ? " (--fail-on any fails on it)" : "");
      status =
          fail(err, fails ? kExitValidation : status, name + (fails ? "" : "warning: ") + line);
    }
    if (plot_.empty()) return status;
    const plot::PlotStatus drawn = plot::draw_with_gnuplot(
        plot_, compare::plot_data(comparison),
        [&comparison](const plot::PlotFiles& files) {
          return compare::gnuplot_script(comparison, files);
        },
        "gnuplot", error);
    return plot_outcome(context, drawn, error, status);
  }

 private:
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

/*
 * Compares two sides of saved reports, a baseline and a candidate, and turns the result into a
 * written comparison, an optional plot and an exit status. Options arrive as text, and a finishing
 * step converts them and settles which paths belong to which side; this has to happen before the
 * run, which relies on both. The run then reads the reports, turns down a plot that cannot be
 * drawn, checks the outputs against the inputs and hands over to finish_comparison(). That
 * function and the option handling need nothing of the command class, which is local to this
 * source, so another command can reuse them with reports it has gathered itself.
 */
#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>

#include "commands/internal/commands.hpp"
#include "compare/compare.hpp"

namespace memband::commands::internal {

namespace {

// The footer spells this bound out as "120 s", so changing the constant stops the build here until
// the text is changed with it.
static_assert(plot::kGnuplotSeconds == 120.0, "the footers give gnuplot's bound");

// Apart from gnuplot's bound, no figure in this text is tied to the code here. The 5 % threshold,
// for instance, repeats the default that CompareOptions holds as "5", so both have to be edited
// together.
const char* const kFooter =
    "What is compared: every kernel that both sides measured and, for a sweep or scaling\n"
    "report, every point that both measured (sizes matched for a sweep, thread counts for\n"
    "scaling). A side is one report or several of one configuration (--baseline a1.json\n"
    "a2.json); no file may be given twice, on one side or both. A run is a report, or each\n"
    "trial of a report made with --runs N. Where a report marks disturbed samples only the\n"
    "clean ones count (version-1 reports mark none). Reads memband/1 and /2,\n"
    "memband-series/1 and /2, memband_mpi/1 and /2; both sides must be runs (or jobs) or both\n"
    "series of one kind. Reads memband-latency/1 and memband-loaded/1 too, size by size and\n"
    "chain count by chain count, or delay by delay: there the figure is ns per load, and\n"
    "lower is faster. Reads memband-matrix/1 cell by cell (a CPU node and a memory node):\n"
    "each kernel in GB/s, the latency in ns per load.\n"
    "Every field of the recorded configuration and context that differs is listed first. A\n"
    "difference in what was measured (threads, size, stores) is refused unless\n"
    "--allow-different; a different machine is shown, since comparing machines is a main use.\n"
    "\n"
    "The run is the unit: a machine moves more from run to run than within one, so the\n"
    "verdict rests on each run's median (of its clean samples), by one of three rules:\n"
    "  runs     3 runs a side or more: Welch's t-test on the logarithms of the runs' medians;\n"
    "           faster or slower when its 95 % interval of the ratio lies wholly beyond\n"
    "           --threshold (5 %: below 0.95 or above 1.05)\n"
    "  spread   fewer, one side of several runs: the same with one run-to-run spread for\n"
    "           both sides (Student's t), which widens the threshold\n"
    "  1 run    one run a side: inconclusive (one run a side); its samples' ratio, a\n"
    "           bootstrap interval and the Mann-Whitney p-value are shown for what they are\n"
    "           worth. Give each side 3 runs: memband --runs 3, or memband ab.\n"
    "Too few samples when a side has fewer than 5 clean samples of the kernel. The p-values\n"
    "of every row judged (points x kernels) are corrected together (Holm) before the\n"
    "verdicts, and a summary line counts them: \"58 rows (points x kernels): 56 same, 2\n"
    "slower (after Holm's correction over 58 judged)\". A file over 256 MiB is refused\n"
    "unread; a named pipe is waited for up to 60 s for its writer and between pieces, 10\n"
    "minutes in all.\n"
    "\n"
    "Formats: table (the differences first), json (schema memband-compare/2, described in\n"
    "docs/compare.md), csv (one row per point and kernel), markdown (a GitHub table for a pull\n"
    "request). --plot FILE.svg (or .png), for a sweep, scaling or latency comparison, writes\n"
    "FILE.dat and FILE.gp beside it and runs gnuplot (Debian package gnuplot-nox): the ratio\n"
    "per size or thread count with its interval as a band, a line at 1 and the threshold\n"
    "shaded. A gnuplot still running after 120 s is ended, and the plot fails (exit status\n"
    "74).\n"
    "\n"
    "Examples:\n"
    "  memband --runs 3 --format json --output before.json      (and later after.json)\n"
    "  memband compare before.json after.json\n"
    "  memband compare --baseline mon.json tue.json wed.json --candidate today.json\n"
    "  memband compare --threshold 10 --fail-on any --format markdown node1.json node2.json\n"
    "  memband compare sweep-a.json sweep-b.json --plot ratio.svg\n"
    "\n"
    "Exit status: 0 no verdict fails (by default: none is slower), 1 one does (as --fail-on\n"
    "says: slower, faster or any), 3 nothing could be judged (every row inconclusive with one\n"
    "run a side, or with too few samples; --allow-unjudged makes it 0), 2 usage error, a\n"
    "report that cannot be read or runs that cannot be compared, nothing in common (nothing\n"
    "written), or gnuplot missing (the report is written), 74 the report or the plot could\n"
    "not be written; a failing verdict's 1 is kept when the plot fails.";

}  // namespace

// Threshold, verdict choice, format and seed are bound as text and mean nothing to the comparison
// until finish() has converted them. The options refer to this object's members, so it must stay
// alive and in place until the command line is parsed.
void CompareOptions::add_options(CLI::App& app) {
  // The values in square brackets in these help texts are typed by hand and repeat the members'
  // initial values; a changed default needs both places changed.
  cli::add_value_option(app, "--threshold", threshold_,
                        "A ratio within 1 +- PERCENT/100 is the same, however significant [5]",
                        "PERCENT");
  cli::add_choice_option(app, "--fail-on", fail_on_, "Which verdict exits 1 [slower]",
                         {"slower", "faster", "any"}, "slower|faster|any");
  // The two flags go straight into `settings`, so finish() has nothing to do for them.
  app.add_flag("--allow-different", settings.allow_different,
               "Compare runs that measured different threads, sizes or stores");
  app.add_flag("--allow-unjudged", settings.allow_unjudged,
               "Exit 0 when nothing could be judged (one run a side, too few samples) [exit 3]");
  cli::add_choice_option(app, "--format", format_, "A table, JSON, CSV or a markdown table [table]",
                         {"table", "json", "csv", "markdown"}, "table|json|csv|markdown");
  cli::add_value_option(app, "--output", output,
                        "Write the comparison to FILE, replacing it only once it is whole "
                        "[standard output]",
                        "FILE");
  cli::add_plot_option(app, plot, "Also draw a series' ratios with gnuplot into FILE.svg or .png");
  cli::add_value_option(app, "--seed", seed_,
                        "The bootstrap's seed (one run a side): the same seed, the same intervals "
                        "[1]",
                        "N");
}

// Stops at the first problem and returns its line. Members converted before that point keep their
// new values, so `settings` is complete only when "" comes back.
std::string CompareOptions::finish() {
  double percent = 0.0;
  // from_chars reads the same in every locale and reports where it stopped. Comparing `end` with
  // the end of the text refuses trailing characters: "5%" parses as 5 but stops at the percent
  // sign. Empty text fails through `status`. The isfinite test is needed because from_chars also
  // accepts "inf" and "nan", and a NaN would pass both range comparisons.
  const auto [end, status] =
      std::from_chars(threshold_.data(), threshold_.data() + threshold_.size(), percent);
  if (status != std::errc{} || end != threshold_.data() + threshold_.size() ||
      !std::isfinite(percent) || percent < 0.0 || percent >= 100.0) {
    return "--threshold '" + threshold_ + "': give a percentage from 0 to below 100, e.g. 5";
  }
  // The settings hold a fraction: "5" becomes 0.05, so ratios from 0.95 to 1.05 lie within the
  // threshold. Keeping the percentage below 100 keeps the lower bound above zero.
  settings.threshold = percent / 100.0;
  // Whatever is not "faster" or "any" ends up as slower. A choice added to the option's list must
  // be added here too, or it would silently act as slower.
  settings.fail_on = fail_on_ == "faster" ? compare::FailOn::faster
                     : fail_on_ == "any"  ? compare::FailOn::any
                                          : compare::FailOn::slower;
  if (!cli::parse_whole(seed_, settings.bootstrap.seed)) {
    return "--seed '" + seed_ + "': give a whole number, e.g. 1";
  }
  (void)compare::format_from_name(format_, format);
  // The pairs hold pointers to the members, so one loop checks both names and the message can say
  // which option is at fault. An option not given is an empty name, which has no control character
  // to find.
  for (const auto& [option, name] : {std::pair{"--output", &output}, std::pair{"--plot", &plot}}) {
    if (report::has_control_character(*name)) {
      return std::string(option) + " '" + *name +
             "': a file name with a control character in it is refused";
    }
  }
  // The last check, so its "" is also the answer that all the options passed.
  return cli::plot_problem(plot);
}

namespace {

// What the comparison says beyond its report: the failing verdicts, or that nothing was
// judged.
measure::Findings findings(const compare::Comparison& comparison, const std::string& threshold) {
  // The two parts below are filled independently: failing rows go to `failed`, while a comparison
  // without a judged row adds a warning and may mark the result unreliable.
  measure::Findings found;
  const std::vector<const compare::Row*> failing = compare::failing_rows(comparison);
  if (!failing.empty()) {
    std::string list;
    // Names at most six rows to keep the line readable; with 8 failing rows, six are listed and "
    // and 2 more" follows.
    for (std::size_t i = 0; i < failing.size() && i < 6; ++i) {
      // An empty label means the row has no point to name, and the " at " is then left out as
      // well.
      const std::string where = compare::point_label(comparison, *failing[i]);
      list += std::string(list.empty() ? "" : ", ") + failing[i]->name +
              (where.empty() ? "" : " at " + where) + " " +
              compare::verdict_name(failing[i]->verdict);
    }
    if (failing.size() > 6) list += " and " + std::to_string(failing.size() - 6) + " more";
    // The threshold is quoted as the user typed it, so "5" reads as 5 and not as the fraction 0.05
    // or with padded decimals.
    found.failed = "beyond the " + threshold + " % threshold: " + list + "; " +
                   compare::summary_line(comparison);
  }
  if (const std::string line = compare::nothing_judged_line(comparison); !line.empty()) {
    // Nothing judged fails as unreliable figures do under --strict: exit 3.
    if (compare::unjudged_fails(comparison)) {
      found.warnings.push_back(line + " (exit status 3; --allow-unjudged passes it)");
      found.unreliable = true;
    } else {
      found.warnings.push_back("warning: " + line);
    }
  }
  return found;
}

}  // namespace

// Refuses only when both sides consist wholly of one shape that has no plot. Mixed shapes get ""
// here and are left to compare(), whose message fits them better.
std::string plot_refused(const std::vector<compare::Report> (&sides)[2], const std::string& plot) {
  // Reports of other kinds are refused for that, by compare(); runs and loaded runs are not
  // drawn.
  for (const auto& [shape, these] :
       {std::pair{compare::Shape::run, "runs"}, std::pair{compare::Shape::loaded, "loaded runs"},
        std::pair{compare::Shape::matrix, "matrix reports"}}) {
    const auto is = [shape](const compare::Report& r) { return r.shape == shape; };
    // all_of is true for an empty list, so both sides should hold at least one report;
    // CompareCommand ensures that in finish_options(). Without --plot nothing is ever refused.
    if (!plot.empty() && std::all_of(sides[0].begin(), sides[0].end(), is) &&
        std::all_of(sides[1].begin(), sides[1].end(), is)) {
      // Plain runs get the shorter wording. Loaded runs give "--plot draws the comparison of a
      // sweep or scaling run or latency sweep; these are loaded runs".
      return std::string("--plot draws the comparison of a sweep or scaling run") +
             (shape == compare::Shape::run ? "" : " or latency sweep") + "; these are " + these;
    }
  }
  return "";
}

// Sides that cannot be compared end here with a usage error, before `outputs` is touched, so no
// comparison is written for them.
int finish_comparison(measure::Invocation& invocation,
                      const std::vector<compare::Report> (&sides)[2], const CompareOptions& options,
                      measure::Outputs& outputs) {
  std::string error;
  compare::Comparison comparison;
  if (!compare::compare(sides[0], sides[1], options.settings, comparison, error)) {
    return invocation.messages.fail(kExitUsage, error);
  }
  // The text, the findings and the plot all come from the same `comparison` and only read it, so
  // the order in which these arguments are evaluated does not matter.
  return measure::finish(invocation, outputs,
                         compare::write_comparison(comparison, options.format, invocation.version),
                         findings(comparison, options.threshold_text()), true,
                         [&comparison](const std::string& image, std::string& why) {
                           // Both callbacks hold a reference to the local `comparison`, so they
                           // may be called only while this function is still running and must not
                           // be stored for later.
                           return plot::draw_with_gnuplot(
                               image, compare::plot_data(comparison),
                               [&comparison](const plot::PlotFiles& files) {
                                 return compare::gnuplot_script(comparison, files);
                               },
                               "gnuplot", why);
                         });
}

namespace {

class CompareCommand final : public Command {
 public:
  // "reports" has no dashes and is therefore positional: bare file names land in `files_`,
  // separate from the two named lists, which lets finish_options() see which form was used.
  void add_options(CLI::App& app) override {
    cli::add_value_option(app, "reports", files_, "BASELINE.json CANDIDATE.json: one report a side",
                          "REPORT");
    cli::add_value_option(app, "--baseline", baseline_,
                          "The baseline's reports, of one configuration", "FILE");
    cli::add_value_option(app, "--candidate", candidate_,
                          "The candidate's reports, of one configuration", "FILE");
    options_.add_options(app);
  }

  // Brings both ways of naming reports to one form, so the rest of the class reads only
  // `baseline_` and `candidate_`. Call it once: after the positional form has been copied, a
  // second call would find both forms filled and refuse them.
  std::string finish_options() override {
    // True as soon as either named side is given, so a lone --candidate is told "--baseline is
    // missing" instead of being asked for two reports.
    const bool sides = !baseline_.empty() || !candidate_.empty();
    if (sides && !files_.empty()) {
      return "give the reports either as BASELINE CANDIDATE or with --baseline and "
             "--candidate, not both ways";
    }
    if (sides && (baseline_.empty() || candidate_.empty())) {
      return std::string(baseline_.empty() ? "--baseline" : "--candidate") +
             " is missing: give both sides";
    }
    // The positional form allows one report a side, so exactly two are needed; three names end in
    // "3 given". Several reports a side need the named options.
    if (!sides && files_.size() != 2) {
      return "give two reports, BASELINE CANDIDATE (or --baseline FILE... --candidate "
             "FILE...); " +
             std::to_string(files_.size()) + " given";
    }
    if (!sides) {
      baseline_ = {files_[0]};
      candidate_ = {files_[1]};
    }
    return options_.finish();
  }

  // Everything that can be refused is refused before finish_comparison() writes: first the reports
  // are read, then the plot is judged by their shapes, then the outputs are checked.
  int run(measure::Invocation& invocation) override {
    const measure::Messages& messages = invocation.messages;
    std::string error;
    std::vector<compare::Report> sides[2];
    if (!read_sides(sides, error)) return messages.fail(kExitUsage, error);
    if (const std::string refused = plot_refused(sides, options_.plot); !refused.empty()) {
      return messages.fail(kExitUsage, refused);
    }
    measure::Outputs outputs(options_.output, options_.plot, "the comparison");
    // No message is added here, since outputs_ready() is given the invocation and reports through
    // it.
    if (!measure::outputs_ready(invocation, outputs)) return kExitUsage;
    if (!outputs_apart(error)) return messages.fail(kExitUsage, error);
    return finish_comparison(invocation, sides, options_, outputs);
  }

 private:
  // Reads every report of both sides; false, with `error`, when a file is given twice or a
  // report cannot be read.
  bool read_sides(std::vector<compare::Report> (&sides)[2], std::string& error) const {
    // Checked before any report is read, because a file counted twice would pass for an additional
    // run and distort the verdict.
    if (!compare::distinct_files(baseline_, candidate_, error)) return false;
    // Index 0 is the baseline and 1 the candidate, the order in which finish_comparison() passes
    // the sides to compare(). Swapping them would turn faster into slower.
    const std::vector<std::string>* paths[2] = {&baseline_, &candidate_};
    for (int side = 0; side < 2; ++side) {
      for (const std::string& path : *paths[side]) {
        compare::Report report;
        // On failure `sides` may already hold earlier reports; the caller must drop it, as run()
        // does by returning.
        if (!compare::read_report(path, report, error)) return false;
        sides[side].push_back(std::move(report));
      }
    }
    return true;
  }

  // Whether no output would replace a report that is compared; false, with `error`, when
  // one would.
  bool outputs_apart(std::string& error) const {
    std::vector<std::string> outputs = {options_.output};
    if (!options_.plot.empty()) {
      // A plot writes three files, not one: with --plot ratio.svg, a compared report named
      // ratio.dat or ratio.gp must be refused too.
      const plot::PlotFiles files = plot::plot_files(options_.plot);
      outputs.insert(outputs.end(), {files.image, files.data, files.script});
    }
    for (const std::vector<std::string>* side : {&baseline_, &candidate_}) {
      for (const std::string& input : *side) {
        for (const std::string& output : outputs) {
          // The first clash ends the search, so the message names one pair even if there are more.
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

  // After finish_options() succeeds the last two are both non-empty, whichever form was typed;
  // `files_` is not read again.
  std::vector<std::string> files_, baseline_, candidate_;
  CompareOptions options_;
};

}  // namespace

// The class is in an unnamed namespace, so this is the only way for other sources to create the
// command.
std::unique_ptr<Command> make_compare_command() { return std::make_unique<CompareCommand>(); }

std::string compare_footer() { return kFooter; }

}  // namespace memband::commands::internal

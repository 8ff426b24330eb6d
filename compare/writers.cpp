// A comparison as a table, JSON, CSV or a GitHub-flavoured markdown table.
#include <charconv>
#include <cmath>

#include "compare/compare.hpp"

namespace memband::compare {

namespace {

// Gives "-" for infinity and NaN, so a figure that a row lacks prints as a dash in every text
// format that calls this. std::to_chars ignores the locale, so the decimal point is a dot wherever
// the program runs.
std::string fixed(double value, int digits) {
  if (!std::isfinite(value)) return "-";
  char text[64];
  const auto [end, status] =
      std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, digits);
  // Fixed notation writes a huge value out in full: 1e80 with 2 digits needs 84 characters and
  // does not fit the 64. std::to_chars then reports an error and leaves the buffer unspecified, so
  // the status must be tested before the text is read.
  return status == std::errc{} ? std::string(text, end) : "-";
}

// Pads to a width counted in bytes, not in displayed characters, and never cuts text that is too
// long. `right` puts the fill in front, which lines numbers up on their last digit.
std::string pad(std::string text, std::size_t width, bool right) {
  // Returning here also keeps the subtraction below from wrapping round, as both sizes are
  // unsigned. Left-aligned text that fills its column still gets one space, so it cannot run into
  // the next one; right-aligned text gets none, so its column must be wide enough.
  if (text.size() >= width) return text + (right ? "" : " ");
  const std::string fill(width - text.size(), ' ');
  return right ? fill + text : text + fill;
}

// Four decimals would show 0.00003 as 0.0000, which reads as an impossible zero, so anything below
// 0.0001 becomes "<0.0001"; 0.0001 itself prints as it is. The "<" is why the markdown writer
// escapes this text.
std::string p_text(double p) {
  if (!std::isfinite(p)) return "-";
  return p < 0.0001 ? "<0.0001" : fixed(p, 4);
}

// One end that is not finite turns the whole interval into a dash, so half an interval is never
// shown.
std::string interval_text(const stats::Interval& interval) {
  if (!std::isfinite(interval.low) || !std::isfinite(interval.high)) return "-";
  return fixed(interval.low, 3) + " to " + fixed(interval.high, 3);
}

// Such a row has no U test to report: the CSV leaves its u and test fields empty, and the JSON
// gives null for them.
bool too_few(const Row& row) { return row.rule == Rule::too_few_samples; }

// True for the two rules that compare the medians of several runs a side; the JSON gives degrees
// of freedom for these rows only.
bool by_runs(const Row& row) { return row.rule == Rule::runs || row.rule == Rule::spread; }

// What tested the row: "welch" or "pooled" (the t-tests of the runs' medians), "exact" or
// "normal" (the U test of one run a side's samples), "-".
std::string test_text(const Row& row) {
  // This has to be asked first: a row of too few samples is not by_runs either, and would fall
  // through to the last line and be named after a U test.
  if (too_few(row)) return "-";
  if (by_runs(row)) return row.rule == Rule::runs ? "welch" : "pooled";
  return row.test.method == stats::UMethod::exact ? "exact" : "normal";
}

// The table's short name of a rule.
const char* rule_word(const Row& row) {
  // There is no default case, so a compiler can warn when a new rule is not listed here. The last
  // case leaves the switch for the dash below, which also keeps a return on every path.
  switch (row.rule) {
    case Rule::runs:
      return "runs";
    case Rule::spread:
      return "spread";
    case Rule::one_run:
      return "1 run";
    case Rule::too_few_samples:
      break;
  }
  return "-";
}

// Baseline first, then candidate: 3 runs against 5 give "3/5".
std::string runs_text(const Row& row) {
  return std::to_string(row.baseline.runs) + "/" + std::to_string(row.candidate.runs);
}

std::string percent(double fraction) {
  const double value = 100.0 * fraction;
  return fixed(value, value == std::floor(value) ? 0 : 1) + " %";
}

const char* fail_on_name(FailOn fail_on) {
  switch (fail_on) {
    case FailOn::faster:
      return "faster";
    case FailOn::any:
      return "any";
    case FailOn::slower:
      break;
  }
  return "slower";
}

// The separator goes in front of each name once some text is there, so one file gives no comma and
// an empty list gives an empty string.
std::string files_text(const std::vector<std::string>& files) {
  std::string text;
  for (const std::string& file : files)
    text += (text.empty() ? "" : ", ") + report::printable(file);
  return text;
}

// The headers of the table's first columns: the point's (none for a run) and the row's.
const char* point_header(const Comparison& c) {
  // The empty header of a run is not printed: table() and markdown() both leave the column out for
  // that shape before they would call this.
  switch (c.shape) {
    case Shape::sweep:
    case Shape::latency:
      return "Size";
    case Shape::scaling:
      return "Threads";
    case Shape::loaded:
      return "Delay";
    case Shape::matrix:
      return "Cell";
    case Shape::run:
      break;
  }
  return "";
}

// The width of the table's first column, the point's.
std::size_t point_width(const Comparison& c) { return c.shape == Shape::matrix ? 17 : 11; }

const char* row_header(const Comparison& c) {
  return c.shape == Shape::latency ? "Chains" : c.shape == Shape::loaded ? "Load" : "Kernel";
}

// Asks for the quantity measured, not for Shape::latency. It speaks for the comparison as a whole;
// where rows can differ, row_unit() and side_json() go by the row's own quantity.
bool latency(const Comparison& c) { return c.quantity == Quantity::latency; }

// The medians' unit, as a heading gives it: "GB/s" or "ns"; a matrix's rows have either.
const char* unit(const Comparison& c) {
  // The matrix is tested first because its rows mix both units, so the comparison's single
  // quantity could not name them.
  return c.shape == Shape::matrix ? "(GB/s or ns)" : latency(c) ? "ns" : "GB/s";
}

// A row's unit: "GB/s" or "ns".
const char* row_unit(const Row& row) { return row.quantity == Quantity::latency ? "ns" : "GB/s"; }

std::string title(const Comparison& c, const std::string& version) {
  const char* what = c.shape == Shape::run       ? "runs"
                     : c.shape == Shape::sweep   ? "sweeps"
                     : c.shape == Shape::latency ? "latency sweeps"
                     : c.shape == Shape::loaded  ? "loaded runs"
                     : c.shape == Shape::matrix  ? "matrices"
                                                 : "scaling runs";
  return "memband " + version + " compare: candidate against baseline (" + what + ")";
}

// What each figure is and how the verdict was reached, in lines of a paragraph.
std::vector<std::string> explanation(const Comparison& c) {
  const Settings& s = c.settings;
  // One pass over the rows adds up the disturbed samples and notes which rules occur, so that the
  // paragraphs below are written only when some row was judged that way.
  std::size_t base_disturbed = 0, cand_disturbed = 0;
  bool runs = false, spread = false, one_run = false;
  for (const Row& row : c.rows) {
    base_disturbed += row.baseline.disturbed;
    cand_disturbed += row.candidate.disturbed;
    runs = runs || row.rule == Rule::runs;
    spread = spread || row.rule == Rule::spread;
    one_run = one_run || row.rule == Rule::one_run;
  }
  const std::string ns =
      "ns per load: each clean sample's seconds / the loads of a chain (one load's wait)";
  const std::string gbps = "GB/s: each clean sample's bytes / seconds (10^9 bytes a second)";
  const std::string figure =
      c.shape == Shape::matrix
          ? "Each cell's kernels in " + gbps + "; its latency in " + ns + ", lower being faster"
      : latency(c) ? ns
                   : gbps;
  std::vector<std::string> lines = {
      figure + "; disturbed samples left out: " + std::to_string(base_disturbed) + " baseline, " +
          std::to_string(cand_disturbed) +
          " candidate. A run is a file, or a trial of a report of several (--runs).",
  };
  // Both rules share one paragraph, since they differ only in how the spread is estimated; a
  // single row under either is enough to bring it in.
  if (runs || spread) {
    lines.push_back(
        "Runs, spread: a side's figure is the geometric mean of its runs' medians; the ratio is "
        "candidate / baseline" +
        std::string(c.shape == Shape::matrix ? " (for the latency below 1: faster)"
                    : latency(c)             ? " (below 1: faster)"
                                             : "") +
        ", its " + percent(s.bootstrap.confidence) +
        " interval the t-interval of the logarithms' means (runs: Welch's, at least " +
        std::to_string(kFewestRuns) +
        " runs a side; spread: Student's, one spread of the runs of both sides, which so widens "
        "the threshold); p-value: that the ratio lies beyond the threshold, two-sided; Holm: "
        "that p corrected over every row so judged.");
  }
  if (one_run) {
    lines.push_back(
        "1 run: with one run a side nothing shows how far runs move, so the verdict is "
        "inconclusive; the figures are the samples' medians, their ratio with a bootstrap "
        "interval of " +
        std::to_string(s.bootstrap.replicates) + " replicates (seed " +
        std::to_string(s.bootstrap.seed) +
        ") that draws blocks of samples and each run's level, and the Mann-Whitney U test's "
        "p-value: how far the two runs lie apart, not the two configurations. Give each side "
        "3 runs or more: memband --runs 3, several reports a side, or memband ab.");
  }
  // This line is written whatever the rules of the rows, even with no rows at all. Its limits come
  // from the settings and constants, so the text follows when those change.
  lines.push_back("Verdict: faster or slower when the Holm p lies below " + fixed(s.alpha, 2) +
                  " (the whole interval beyond the threshold of " + percent(s.threshold) +
                  ", for all rows together), else same; too few samples below " +
                  std::to_string(kFewestSamples) +
                  " clean samples a side. Fails on: " + fail_on_name(s.fail_on) + ".");
  // A row of too few samples was not resampled at all: it records none.
  bool thinned = false;
  // One thinned side of one row is enough: 5000 clean samples of which 1000 were resampled set the
  // flag. Rows judged by runs are passed over because their interval is a t-interval and owes
  // nothing to resampling.
  for (const Row& row : c.rows) {
    thinned =
        thinned || (row.rule == Rule::one_run && (row.baseline.resampled < row.baseline.samples ||
                                                  row.candidate.resampled < row.candidate.samples));
  }
  if (thinned) {
    lines.push_back("Resampled: a side of more than " + std::to_string(c.most_resampled) +
                    " clean samples at a point was resampled from every k-th sample of each "
                    "run, so that the bootstrap's work stays bounded; its interval is a little "
                    "wider than all its samples would give.");
  }
  return lines;
}

std::string table(const Comparison& c, const std::string& version) {
  std::string text = title(c, version) + "\n\n";
  text += pad("Baseline:", 16, false) + files_text(c.baseline_files) + "\n";
  text += pad("Candidate:", 16, false) + files_text(c.candidate_files) + "\n";
  // The range is 1 minus and plus the threshold: 0.05 prints "5 % (a ratio from 0.950 to 1.050 is
  // the same)".
  text += pad("Threshold:", 16, false) + percent(c.settings.threshold) + " (a ratio from " +
          fixed(1.0 - c.settings.threshold, 3) + " to " + fixed(1.0 + c.settings.threshold, 3) +
          " is the same)\n";
  if (c.differences.empty()) {
    text += pad("Differs:", 16, false) + "nothing in the recorded configuration and context\n";
  } else {
    // The spaces are typed by hand to bring the text to column 16, where pad() puts it for the
    // other headings.
    text += "\nDiffers:        baseline | candidate\n";
    // Remembers whether any line got the "(!)" mark, so that the footnote explaining it appears
    // once, and only when there is something to explain.
    bool measured = false;
    for (const Difference& d : c.differences) {
      measured = measured || d.measured;
      // The mark is added before padding, so it uses up part of the 28 columns and the values stay
      // aligned.
      text += "  " + pad(d.field + (d.measured ? " (!)" : ""), 28, false) +
              report::printable(d.baseline) + " | " + report::printable(d.candidate) + "\n";
    }
    if (measured) text += "  (!) what was measured: compared only as --allow-different asks\n";
  }
  if (!c.left_out.empty()) {
    std::string left;
    for (const std::string& l : c.left_out) left += (left.empty() ? "" : "; ") + l;
    text += pad("Left out:", 16, false) + left + "\n";
  }
  text += "\n";
  // A run has no point to name, so its first column is dropped. The header and the rows must both
  // follow this flag, or they would shift against each other.
  const bool series = c.shape != Shape::run;
  const std::size_t name_width = latency(c) ? 10 : 7;
  if (series) text += pad(point_header(c), point_width(c), false);
  // These widths are repeated in the row loop below and must change together with it. The two
  // spaces before the interval, the rule and the verdict part a left-aligned column from the
  // right-aligned one before it. An interval such as "0.950 to 1.050" takes 14 of its 16 columns.
  text += pad(row_header(c), name_width, false) + pad("Baseline", 10, true) +
          pad("Candidate", 11, true) + pad("Ratio", 8, true) + "  " +
          pad(percent(c.settings.bootstrap.confidence) + " interval", 16, false) +
          pad("p-value", 9, true) + pad("Holm", 9, true) + "  " + pad("Rule", 7, false) +
          pad("Runs", 7, true) + pad("Samples", 11, true) + "  Verdict\n";
  for (const Row& row : c.rows) {
    if (series) text += pad(point_label(c, row), point_width(c), false);
    // The figure shown for a side is its level, the one the ratio is read against; SideFigures'
    // separate median appears only in the JSON.
    text += pad(row.name, name_width, false) + pad(fixed(row.baseline.level, 2), 10, true) +
            pad(fixed(row.candidate.level, 2), 11, true) + pad(fixed(row.ratio, 3), 8, true) +
            "  " + pad(interval_text(row.interval), 16, false) + pad(p_text(row.p_value), 9, true) +
            pad(p_text(row.p_holm), 9, true) + "  " + pad(rule_word(row), 7, false) +
            pad(runs_text(row), 7, true) +
            pad(std::to_string(row.baseline.samples) + "/" + std::to_string(row.candidate.samples),
                11, true) +
            "  " + verdict_name(row.verdict) + "\n";
  }
  text += "\n" + pad("Summary:", 16, false) + summary_line(c) + "\n\n";
  for (const std::string& line : explanation(c)) text += line + "\n";
  return text;
}

std::string csv_number(double value) { return report::shortest_number(value); }

// A row's samples, medians, ratio, test and verdict: the CSV columns every shape ends with.
std::string csv_figures(const Row& row) {
  // The order must match the end of both headers, in matrix_csv() and in csv(), 17 columns in all.
  // The columns headed median carry the level, as the table does. A row of too few samples leaves
  // u and test empty but keeps their commas, so later fields stay in place. The line break is
  // added here, so callers append nothing. For a row judged by runs, u is still the U statistic
  // although the test column names a t-test.
  return std::to_string(row.baseline.samples) + "," + std::to_string(row.candidate.samples) + "," +
         std::to_string(row.baseline.disturbed) + "," + std::to_string(row.candidate.disturbed) +
         "," + csv_number(row.baseline.level) + "," + csv_number(row.candidate.level) + "," +
         csv_number(row.ratio) + "," + csv_number(row.interval.low) + "," +
         csv_number(row.interval.high) + "," + (too_few(row) ? "" : csv_number(row.test.u)) + "," +
         csv_number(row.p_value) + "," + (too_few(row) ? "" : test_text(row)) + "," +
         verdict_name(row.verdict) + "," + std::to_string(row.baseline.runs) + "," +
         std::to_string(row.candidate.runs) + "," + rule_name(row.rule) + "," +
         csv_number(row.p_holm) + "\n";
}

// A matrix's comparison: a row per cell and figure, each with its unit.
std::string matrix_csv(const Comparison& c) {
  // The median columns carry no unit in their names, unlike those of csv(), because the unit
  // column gives it row by row.
  std::string text =
      "cpu_node,memory_node,threads,kernel,unit,baseline_samples,candidate_samples,"
      "baseline_disturbed,candidate_disturbed,baseline_median,candidate_median,ratio,ratio_low,"
      "ratio_high,u,p_value,test,verdict,baseline_runs,candidate_runs,rule,p_holm\n";
  for (const Row& row : c.rows) {
    // Fields are joined without quoting, so a row's name must hold no comma.
    text += std::to_string(row.cpu_node) + "," + std::to_string(row.memory_node) + "," +
            std::to_string(row.threads) + "," + row.name + "," + row_unit(row) + "," +
            csv_figures(row);
  }
  return text;
}

std::string csv(const Comparison& c) {
  // A matrix needs its node and unit columns, which the shared header below does not have, so it
  // is sent off before that header is built.
  if (c.shape == Shape::matrix) return matrix_csv(c);
  // A loaded run's points are its delays; a latency comparison's medians are of ns.
  const bool loaded = c.shape == Shape::loaded;
  // The unit becomes part of the column names: "baseline_median_ns" for latency,
  // "baseline_median_gbps" otherwise. A reader that looks columns up by name has to expect both.
  const std::string median = latency(c) ? "_median_ns" : "_median_gbps";
  std::string text = std::string(loaded ? "delay" : "size_bytes") +
                     ",threads,kernel,baseline_samples,candidate_samples,baseline_disturbed,"
                     "candidate_disturbed,baseline" +
                     median + ",candidate" + median +
                     ",ratio,ratio_low,ratio_high,u,p_value,test,verdict,baseline_runs,"
                     "candidate_runs,rule,p_holm\n";
  for (const Row& row : c.rows) {
    // The first field must make the same choice as the header did: the delay for a loaded run, the
    // size in bytes for the other shapes.
    text += std::to_string(loaded ? row.delay : row.size_bytes) + "," +
            std::to_string(row.threads) + "," + row.name + "," + csv_figures(row);
  }
  return text;
}

// Text that a markdown renderer shows as it is, in a table cell or a list item.
std::string markdown_text(const std::string& raw) {
  // report::printable runs first and the escaping second, so the backslashes added here are not
  // themselves processed again.
  std::string out;
  for (const char ch : report::printable(raw)) {
    // A backslash goes before each character that markdown could act on: "<0.0001" becomes
    // "\<0.0001", and a "|" no longer ends its table cell. The backslash is in the set too, so one
    // in a path survives. The set is plain ASCII, so the bytes of a multi-byte UTF-8 character are
    // never split.
    if (std::string_view("\\`*_[]<>|~").find(ch) != std::string_view::npos) out += '\\';
    out += ch;
  }
  return out;
}

// Gives the same content as table(), but alignment is left to the renderer, so text is escaped
// instead of padded.
std::string markdown(const Comparison& c, const std::string& version) {
  std::string text = "### " + markdown_text(title(c, version)) + "\n\n";
  text += "Baseline: " + markdown_text(files_text(c.baseline_files)) +
          "; candidate: " + markdown_text(files_text(c.candidate_files)) + "; threshold " +
          markdown_text(percent(c.settings.threshold)) + ".\n\n";
  if (c.differences.empty()) {
    text += "Nothing differs in the recorded configuration and context.\n\n";
  } else {
    text += "Differs (baseline → candidate):\n\n";
    for (const Difference& d : c.differences) {
      text += "- **" + markdown_text(d.field) + "**" + (d.measured ? " (what was measured)" : "") +
              ": " + markdown_text(d.baseline) + " → " + markdown_text(d.candidate) + "\n";
    }
    text += "\n";
  }
  for (const std::string& left : c.left_out) text += "- left out: " + markdown_text(left) + "\n";
  // The blank line closes the list; without it the table's header could be read as a continuation
  // of the last item. The list of differences ends the same way.
  if (!c.left_out.empty()) text += "\n";
  const bool series = c.shape != Shape::run;
  text += std::string("| ") + (series ? std::string(point_header(c)) + " | " : "") + row_header(c) +
          " | Baseline " + unit(c) + " | Candidate " + unit(c) + " | Ratio | " +
          markdown_text(percent(c.settings.bootstrap.confidence)) +
          " interval | p-value | Holm | Rule | Runs | Samples | Verdict |\n";
  // GitHub takes the lines for a table only if this row has as many cells as the header: 11, and
  // one more when there is a point column. A column added above needs its marker here; "---:"
  // aligns right and ":---:" centres.
  text += std::string("| ") + (series ? "--- | " : "") +
          "--- | ---: | ---: | ---: | :---: | ---: | ---: | --- | ---: | ---: | --- |\n";
  for (const Row& row : c.rows) {
    // Bold marks a verdict in either direction, whatever the fail_on setting says, so a bold row
    // does not by itself mean that the comparison failed.
    const bool flagged = row.verdict == Verdict::slower || row.verdict == Verdict::faster;
    const std::string verdict = verdict_name(row.verdict);
    // Only cells that can hold a special character are escaped. Those from fixed(),
    // interval_text(), rule_word() and runs_text() consist of digits, dots, dashes, slashes and
    // plain words. The std::string() gives both branches of the conditional the same type.
    text += "| " + (series ? markdown_text(point_label(c, row)) + " | " : std::string()) +
            markdown_text(row.name) + " | " + fixed(row.baseline.level, 2) + " | " +
            fixed(row.candidate.level, 2) + " | " + fixed(row.ratio, 3) + " | " +
            interval_text(row.interval) + " | " + markdown_text(p_text(row.p_value)) + " | " +
            markdown_text(p_text(row.p_holm)) + " | " + rule_word(row) + " | " + runs_text(row) +
            " | " + std::to_string(row.baseline.samples) + "/" +
            std::to_string(row.candidate.samples) + " | " +
            (flagged ? "**" + verdict + "**" : verdict) + " |\n";
  }
  text += "\n**Summary:** " + markdown_text(summary_line(c)) + "\n\n";
  for (const std::string& line : explanation(c)) text += "- " + markdown_text(line) + "\n";
  return text;
}

// JSON has no infinity or NaN, so a figure that is not finite becomes an explicit null, where the
// text formats print a dash.
report::Json number_or_null(double value) {
  return std::isfinite(value) ? report::Json(value) : report::Json(nullptr);
}

// The key names carry the unit, taken from the row's quantity. In a matrix a kernel's row
// therefore has "level_gbps" and a latency row "level_ns", and a reader has to choose the key by
// row.
report::Json side_json(const SideFigures& side, Quantity quantity) {
  report::Json json = {{"runs", side.runs},
                       {"samples", side.samples},
                       {"disturbed_left_out", side.disturbed},
                       {"resampled", side.resampled}};
  const bool ns = quantity == Quantity::latency;
  json[ns ? "median_ns" : "median_gbps"] = number_or_null(side.median);
  json[ns ? "run_medians_ns" : "run_medians_gbps"] = side.run_medians;
  json[ns ? "level_ns" : "level_gbps"] = number_or_null(side.level);
  return json;
}

}  // namespace

// Works from the raw figures, without the rounding of the table, and passes paths and differences
// on without report::printable, which the text formats apply.
report::Json to_json(const Comparison& c, const std::string& version) {
  report::Json differences = report::Json::array();
  for (const Difference& d : c.differences) {
    differences.push_back({{"field", d.field},
                           {"baseline", d.baseline},
                           {"candidate", d.candidate},
                           {"measured", d.measured}});
  }
  report::Json rows = report::Json::array();
  for (const Row& row : c.rows) {
    report::Json json = {{"size_bytes", row.size_bytes}, {"threads", row.threads}};
    // The keys of a row depend on the shape: delay appears only for a loaded run and the node
    // numbers only for a matrix, while size and threads are there for every row.
    if (c.shape == Shape::loaded) json["delay"] = row.delay;
    if (c.shape == Shape::matrix) {
      json["cpu_node"] = row.cpu_node;
      json["memory_node"] = row.memory_node;
    }
    json["kernel"] = row.name;
    json["baseline"] = side_json(row.baseline, row.quantity);
    json["candidate"] = side_json(row.candidate, row.quantity);
    json["rule"] = rule_name(row.rule);
    json["ratio"] = number_or_null(row.ratio);
    // A row of too few samples gets a single null in place of the pair, so a reader must test for
    // null before indexing.
    json["interval"] = too_few(row) ? report::Json(nullptr)
                                    : report::Json::array({row.interval.low, row.interval.high});
    json["test"] = too_few(row) ? report::Json(nullptr) : report::Json(test_text(row));
    // Only the t-tests have degrees of freedom, so rows of the other rules give null.
    json["degrees_of_freedom"] = by_runs(row) ? number_or_null(row.levels.dof) : nullptr;
    json["p_value"] = number_or_null(row.p_value);
    json["p_holm"] = number_or_null(row.p_holm);
    json["u"] = too_few(row) ? report::Json(nullptr) : report::Json(row.test.u);
    // Kept apart from p_value, which belongs to the row's verdict: a row judged by runs still
    // shows what the U test of its samples gave.
    json["u_p_value"] = number_or_null(row.test.p);
    // Reported only under the one-run rule; other rows give null even if the test holds a value.
    json["variance_widened_by"] =
        row.rule == Rule::one_run ? report::Json(row.test.dependence) : report::Json(nullptr);
    json["verdict"] = verdict_name(row.verdict);
    rows.push_back(std::move(json));
  }
  // Pairs each path with the schema at the same index. If the schemas are fewer, the rest get an
  // empty string instead of a read past the end: 3 paths with 2 schemas leave the third one empty.
  const auto files = [](const std::vector<std::string>& paths,
                        const std::vector<std::string>& schemas) {
    report::Json list = report::Json::array();
    for (std::size_t i = 0; i < paths.size(); ++i) {
      list.push_back({{"path", paths[i]}, {"schema", i < schemas.size() ? schemas[i] : ""}});
    }
    return list;
  };
  // The fixed limits kFewestSamples and kFewestRuns are written beside the chosen settings, so the
  // file itself tells under which rules its verdicts were reached.
  const Settings& s = c.settings;
  report::Json json = {
      {"schema", "memband-compare/" + std::to_string(kCompareSchemaVersion)},
      {"program", {{"name", "memband"}, {"version", version}}},
      {"kind", shape_name(c.shape)},
      {"baseline", files(c.baseline_files, c.baseline_schemas)},
      {"candidate", files(c.candidate_files, c.candidate_schemas)},
      {"settings",
       {{"threshold", s.threshold},
        {"alpha", s.alpha},
        {"confidence", s.bootstrap.confidence},
        {"replicates", s.bootstrap.replicates},
        {"seed", s.bootstrap.seed},
        {"segments_per_run", s.bootstrap.segments},
        {"most_resampled", c.most_resampled},
        {"fewest_samples", kFewestSamples},
        {"fewest_runs", kFewestRuns},
        {"correction", "holm"},
        {"fail_on", fail_on_name(s.fail_on)},
        {"allow_different", s.allow_different},
        {"allow_unjudged", s.allow_unjudged}}},
      {"differences", differences},
      {"left_out", c.left_out},
      {"comparisons", rows},
  };
  const Summary summary = summary_of(c);
  json["summary"] = {{"rows", summary.rows},
                     {"same", summary.same},
                     {"slower", summary.slower},
                     {"faster", summary.faster},
                     {"inconclusive", summary.inconclusive},
                     {"too_few_samples", summary.too_few_samples},
                     {"text", summary_line(c)}};
  json["nothing_judged"] = nothing_judged(c);
  // Either reason sets this flag: the verdicts themselves, or rows left unjudged. It does not tell
  // which; nothing_judged and the summary's counts help to tell them apart.
  json["failed"] = comparison_fails(c) || unjudged_fails(c);
  return json;
}

// The way in for all four formats. The table is also the fallback: its case leaves the switch, and
// the return after it serves any value not listed.
std::string write_comparison(const Comparison& comparison, Format format,
                             const std::string& version) {
  switch (format) {
    case Format::json:
      // Only JSON needs a line break added here; the other writers end their last line themselves.
      return report::json_text(to_json(comparison, version)) + "\n";
    case Format::csv:
      return csv(comparison);
    case Format::markdown:
      return markdown(comparison, version);
    case Format::table:
      break;
  }
  return table(comparison, version);
}

}  // namespace memband::compare

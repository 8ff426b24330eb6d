// Every format of every document, from one made-up document each, held to the bytes in
// tests/report/formats: a change to the writers that alters one byte shows here.
#include <gtest/gtest.h>

#include <string>

#include "report/document.hpp"
#include "report/job.hpp"
#include "report/latency.hpp"
#include "report/loaded.hpp"
#include "report/matrix.hpp"
#include "report/output.hpp"
#include "report/run.hpp"
#include "report/series.hpp"
#include "tests/support/expected_bytes.hpp"
#include "tests/support/made_up_documents.hpp"

namespace memband::report {
namespace {

// Renders each made-up document as a table, JSON and CSV and holds the text to a stored file, so
// that a changed byte in a writer fails here. The format name does two jobs: it is parsed into the
// Format for the writer, and it is the extension of the expected file. Nineteen documents in three
// formats make 57 files.
const char* const kFormats[] = {"table", "json", "csv"};

TEST(MembandReportFormats, EveryFormatOfEveryDocumentIsTheBytesItWas) {
  for (const char* name : kFormats) {
    Format format = Format::table;
    // An ASSERT, because after a failed parse the format would stay at the table it was set to,
    // and tables would be compared with the files of another format.
    ASSERT_TRUE(format_from_name(name, format)) << name;
    const std::string extension = std::string(".") + name;
    // The parameter called text hides the function text() inside the lambda alone; the calls below
    // still reach the writers.
    const auto expect = [&](const std::string& document, const std::string& text) {
      // For document "run" and format "json" the file compared is "run.json" in the directory that
      // the build passes in as a macro.
      testing::expect_bytes(MEMBAND_FORMATS_DIR, document + extension, text);
    };
    expect("run", text(testing::made_up_document_run(), format));
    expect("troubled_run", text(testing::made_up_troubled_run(), format));
    expect("sweep", text(testing::made_up_document_sweep(), format));
    expect("scaling", text(testing::made_up_document_scaling(), format));
    expect("job", text(testing::made_up_document_job(), format));
    expect("latency", text(testing::made_up_document_latency(), format));
    expect("loaded", text(testing::made_up_document_loaded(), format));
    expect("sized_run", text(testing::made_up_sized_run(), format));
    expect("checked_run", text(testing::made_up_checked_run(), format));
    expect("sized_scaling", text(testing::made_up_sized_scaling(), format));
    expect("checked_job", text(testing::made_up_checked_job(), format));
    expect("sized_loaded", text(testing::made_up_sized_loaded(), format));
    expect("kneed_sweep", text(testing::made_up_kneed_sweep(), format));
    expect("kneed_latency", text(testing::made_up_kneed_latency(), format));
    expect("matrix", text(testing::made_up_document_matrix(), format));
    // Of three trials (--runs 3): each trial's figures, the median of their medians, the
    // run-to-run spread.
    expect("trials_run", text(testing::made_up_trials_run(), format));
    expect("trials_sweep", text(testing::made_up_trials_sweep(), format));
    expect("trials_latency", text(testing::made_up_trials_latency(), format));
    expect("trials_loaded", text(testing::made_up_trials_loaded(), format));
  }
}

}  // namespace
}  // namespace memband::report

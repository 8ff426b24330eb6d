// Every format of every document, from one made-up document each, held to the bytes in
// tests/report/formats: a change to the writers that alters one byte shows here.
#include <gtest/gtest.h>

#include <string>

#include "report/report.hpp"
#include "tests/support/expected_bytes.hpp"
#include "tests/support/made_up_documents.hpp"

namespace memband::report {
namespace {

const char* const kFormats[] = {"table", "json", "csv"};

template <class Writer, class Document>
std::string written(const Writer& writer, const Document& document) {
  textio::StringSink sink;
  EXPECT_TRUE(writer->write(document, sink));
  return sink.text();
}

TEST(MembandReportFormats, EveryFormatOfEveryDocumentIsTheBytesItWas) {
  for (const char* name : kFormats) {
    Format format = Format::table;
    ASSERT_TRUE(format_from_name(name, format)) << name;
    const std::string extension = std::string(".") + name;
    const auto expect = [&](const std::string& document, const std::string& text) {
      testing::expect_bytes(MEMBAND_FORMATS_DIR, document + extension, text);
    };
    expect("run", written(make_writer(format), testing::made_up_document_run()));
    expect("troubled_run", written(make_writer(format), testing::made_up_troubled_run()));
    expect("sweep", written(make_series_writer(format), testing::made_up_document_sweep()));
    expect("scaling", written(make_series_writer(format), testing::made_up_document_scaling()));
    expect("job", written(make_job_writer(format), testing::made_up_document_job()));
    expect("latency", written(make_latency_writer(format), testing::made_up_document_latency()));
    expect("loaded", written(make_latency_writer(format), testing::made_up_document_loaded()));
  }
}

}  // namespace
}  // namespace memband::report

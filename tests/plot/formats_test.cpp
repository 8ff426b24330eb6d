// The gnuplot data and script of every document that is drawn, from one made-up document
// each, held to the bytes in tests/plot/formats.
#include <gtest/gtest.h>

#include <string>

#include "plot/plot.hpp"
#include "tests/support/expected_bytes.hpp"
#include "tests/support/made_up_documents.hpp"

namespace memband::plot {
namespace {

template <class Document>
void expect_plot(const std::string& name, const Document& document) {
  const PlotFiles files = plot_files("out/" + name + ".svg");
  testing::expect_bytes(MEMBAND_FORMATS_DIR, name + ".dat", plot_data(document));
  testing::expect_bytes(MEMBAND_FORMATS_DIR, name + ".gp", gnuplot_script(document, files));
}

TEST(MembandPlotFormats, TheDataAndScriptOfEveryDrawnDocumentAreTheBytesTheyWere) {
  expect_plot("sweep", testing::made_up_document_sweep());
  expect_plot("scaling", testing::made_up_document_scaling());
  expect_plot("latency", testing::made_up_document_latency());
  expect_plot("loaded", testing::made_up_document_loaded());
  expect_plot("kneed_sweep", testing::made_up_kneed_sweep());
  expect_plot("kneed_latency", testing::made_up_kneed_latency());
  expect_plot("matrix", testing::made_up_document_matrix());
}

}  // namespace
}  // namespace memband::plot

// The matrix's report beyond its bytes: its JSON read back, the damage it refuses, the grids
// of a matrix that stopped early or of a machine without distances, and the warnings naming
// their cells.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report/matrix.hpp"
#include "tests/support/made_up_documents.hpp"

namespace memband::report {
namespace {

using testing::made_up_document_matrix;

// Tests the report of a matrix of CPU nodes by memory nodes, starting from one made-up document of
// two by two nodes. The cells are a flat list, and the grids of bandwidth and latency are laid out
// from it by node. The tests write the matrix and read it back, damage its JSON one place at a
// time, take a cell away, and compare the warnings. Cells are addressed by position throughout: 0
// and 1 are CPU node 0 with memory nodes 0 and 1, 2 and 3 the same for CPU node 1.
TEST(MembandMatrixReport, JsonReadsBackAsWrittenWithItsGridsOfMedians) {
  const Matrix matrix = made_up_document_matrix();
  const Json json = to_json(matrix);
  Matrix read;
  std::string error;
  // Goes through text and the parser rather than handing over the object in memory, so the reader
  // meets the number types that parsing gives.
  ASSERT_TRUE(from_json(Json::parse(json.dump()), read, error)) << error;
  EXPECT_EQ(to_json(read), json);
  // Starts at 0 so that the 1 expected below can only come from report_kind.
  int version = 0;
  EXPECT_EQ(report_kind(json, version), ReportKind::matrix);
  EXPECT_EQ(version, 1);
  // Rows the CPU nodes, columns the memory nodes; the remote cells the slower.
  const Json& read_gbps = json.at("bandwidth_gbps").at("read");
  ASSERT_EQ(read_gbps.size(), 2u);
  EXPECT_GT(read_gbps.at(0).at(0).get<double>(), read_gbps.at(0).at(1).get<double>());
  EXPECT_GT(read_gbps.at(1).at(1).get<double>(), read_gbps.at(1).at(0).get<double>());
  EXPECT_LT(json.at("latency_ns").at(0).at(0).get<double>(),
            json.at("latency_ns").at(0).at(1).get<double>());
  EXPECT_EQ(json.at("machine").at("distances"), Json::parse("[[10,20],[20,10]]"));
  // Each cell's run gives its nodes as --cpu-node and --memory-node would.
  const Json& cell = json.at("cells").at(1);
  // The CPU node is a number while the memory node is a string; a reader of the JSON has to expect
  // both.
  EXPECT_EQ(cell.at("bandwidth").at("cpu_node"), 0);
  EXPECT_EQ(cell.at("bandwidth").at("memory_node"), "1");
  // One badly placed cell is enough to make the flag of the whole matrix false.
  EXPECT_EQ(json.at("placed"), false) << "c of CPU node 1, memory node 0 is short";
  EXPECT_EQ(json.at("validated"), true);
}

TEST(MembandMatrixReport, CellsNotAmongTheNodesOrMeasuredTwiceAreDamage) {
  const Json json = to_json(made_up_document_matrix());
  // Each case damages a fresh copy in one place, so the message can have one cause only. The
  // messages are compared in full: the position in them is what lets a user find the damage.
  const struct {
    const char* what;
    Json json;
    const char* error;
  } cases[] = {
      {"a cell of a node not listed",
       [&json] {
         Json j = json;
         // Cell 3 keeps its CPU node 1, and only its memory node leaves the list.
         j["cells"][3]["memory_node"] = 2u;
         return j;
       }(),
       "cells: [3]: CPU node 1, memory node 2 is not among cpu_nodes and memory_nodes"},
      {"a cell twice",
       [&json] {
         Json j = json;
         // Overwriting the last cell keeps the count at four, so counting cells would not find
         // this; the pair of nodes has to be seen twice.
         j["cells"][3] = j["cells"][0];
         return j;
       }(),
       "cells: [3]: CPU node 0, memory node 0 is measured twice"},
      {"another schema",
       [&json] {
         Json j = json;
         j["schema"] = "memband-matrix/2";
         return j;
       }(),
       "schema: not memband-matrix/1"},
      {"a cell's run damaged",
       [&json] {
         Json j = json;
         // A fault inside a cell's run is reported with the cell's path put before the run's own
         // message.
         j["cells"][2]["bandwidth"].erase("kernels");
         return j;
       }(),
       "cells[2].bandwidth: kernels: missing"},
      // Lists of nodes and processing units: small whole numbers alone.
      {"a node list with a negative node",
       [&json] {
         Json j = json;
         j["cpu_nodes"] = Json::array({0, -1});
         return j;
       }(),
       "cpu_nodes: not a list of node numbers"},
      {"a node's processing units not numbers",
       [&json] {
         Json j = json;
         j["machine"]["nodes"][1]["pus"] = Json::array({2, "3"});
         return j;
       }(),
       "machine.nodes[1].pus: not a list of processing unit numbers"},
      {"pages meant for a node beyond any",
       [&json] {
         Json j = json;
         // 2^21 would fit in a 32-bit integer and is still refused, so the reader has a bound on
         // node numbers and does not only check the type.
         j["cells"][1]["bandwidth"]["placement_check"]["arrays"][0]["intended_nodes"] =
             Json::array({std::uint64_t{1} << 21});
         return j;
       }(),
       "cells[1].bandwidth: placement_check.arrays[0].intended_nodes: not a list of node numbers"},
  };
  for (const auto& c : cases) {
    Matrix read;
    std::string error;
    EXPECT_FALSE(from_json(c.json, read, error)) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
  }
}

TEST(MembandMatrixReport, ACellNotMeasuredIsADashAndNullAndNoDistancesAreSaid) {
  Matrix matrix = made_up_document_matrix();
  // Removes the cell of CPU node 1 and memory node 1. The node lists stay, so the grids keep their
  // two rows and columns and have a hole to show.
  matrix.cells.pop_back();
  matrix.incomplete = "at CPU node 1, memory node 1: cannot allocate three arrays";
  matrix.machine.distances.clear();
  const std::string table = text(matrix, Format::table);
  // The dash stands in the missing cell's column, so the measured 10.91 beside it cannot be taken
  // for the other node's figure.
  EXPECT_NE(table.find("\n1               10.91           - \n"), std::string::npos) << table;
  EXPECT_EQ(table.find("distance to"), std::string::npos) << table;
  EXPECT_NE(table.find("The system gives no table of distances."), std::string::npos);
  EXPECT_NE(table.find("INCOMPLETE:     3 of 4 cells measured, then: at CPU node 1, memory node "
                       "1: cannot allocate three arrays"),
            std::string::npos)
      << table;
  const Json json = to_json(matrix);
  // Null and not 0, which would read as a measured latency.
  EXPECT_TRUE(json.at("latency_ns").at(1).at(1).is_null());
  EXPECT_TRUE(json.at("bandwidth_gbps").at("copy").at(1).at(1).is_null());
  EXPECT_EQ(json.at("complete"), false);
  const std::string csv = text(matrix, Format::csv);
  // The 0.0158 is 0.8 x (153 - 150) / 151.5, the same measure of spread as in the other reports.
  EXPECT_NE(csv.find("\n1,0,latency,chase,1,268435456,,,3,3,150.000,151.500,153.000,ns,0.0158,"
                     "false,true,1.0000,,false\n"),
            std::string::npos)
      << csv;
}

TEST(MembandMatrixReport, EveryWarningNamesItsCell) {
  // Comparing the complete list also fixes the number and order of the warnings. Of 64 pages 62
  // are on the node, 96.875 %, and the text gives 96.8: the share is cut, not rounded up.
  EXPECT_EQ(matrix_warnings(made_up_document_matrix()),
            (std::vector<std::string>{
                "warning: unreliable figures for the chase (3 of 3 clean): fewer than 3 clean "
                "samples within 1 s, the cause: hypervisor steal (CPU node 0, memory node 1)",
                "warning: placement: array c: 96.8 % of 64 sampled pages on the intended node 0; "
                "pages on node 0: 62, not present: 2 (CPU node 1, memory node 0)"}));
}

}  // namespace
}  // namespace memband::report

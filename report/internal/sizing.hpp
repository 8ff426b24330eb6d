// What the reports say of how a run was sized: the size found by measurement, the residency
// check and each kernel's stores, in the table, JSON and CSV; only the report library
// includes this.
#pragma once

#include <string>
#include <vector>

#include "report/internal/json.hpp"
#include "report/levels.hpp"
#include "report/run.hpp"
#include "sizing/sizing.hpp"

namespace memband::report::internal {

// The Size line of a run's table: "64 MiB per array, 3 arrays (8388608 doubles each)", the
// words of a size found by measurement in place of "64 MiB per array".
std::string size_text(const Run& run);

// The table's lines on how the size was found ("Size probe") and on the residency check
// ("Residency"), each warning of them on a "Warning" line; "" for a size given and no check.
std::string sizing_lines(const Run& run);

// "avx-stream, stores nt (non-temporal)", and where kernels had stores of their own, "; copy,
// write: avx-cached, stores cached (cached), from their own footprint".
std::string kernel_sets_text(const Run& run);

// The growth of a size found by measurement, as JSON, and read back (its chosen size the
// run's).
Json growth_json(const sizing::Growth& growth);
bool read_growth(FieldReader& in, const Json& object, std::uint64_t chosen_bytes,
                 sizing::Growth& growth, std::string& error);

// The residency check's figures, its verdict and its samples, as JSON, and read back.
Json residency_json(const Run& run);
bool read_residency(FieldReader& in, const Json& object, engine::ReadCheck& check,
                    std::string& error);

// "read 420 GB/s over a quarter of the arrays (32 MiB each), 300 over the whole (128 MiB
// each): 40 % faster, partly held in caches", or "...: within 10 %".
std::string residency_text(const sizing::Residency& residency, std::uint64_t size_bytes);

// The kernels' own sets in their JSON objects (only where they differ), and read back.
void put_kernel_sets(Json& kernels, const Run& run);
void read_kernel_sets(const Json& kernels, Run& run, std::string& error);

// The CSV columns of a run whose size was found by measurement (",size_found,size_warning"),
// and their values on each of its rows; "" for a size given.
std::string size_csv_header(const Run& run);
std::string size_csv_values(const Run& run);

// The table's "As measured" line of the caches as a curve showed them ("...; from the knees
// of ..."), and a "Warning" line for each level that behaves unlike its report; "" when no
// level is reported.
std::string measured_lines(const std::vector<MeasuredLevel>& levels, const std::string& from);

// `text` as one CSV field: in double quotes, its quotes doubled, when it holds a comma, a
// quote or a line break.
std::string csv_field(const std::string& text);

}  // namespace memband::report::internal

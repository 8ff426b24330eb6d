// What the latency sweep's and the loaded run's reports share: the JSON pieces of a chase
// and its samples, and the text of their tables; only the report library includes this.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "report/internal/json.hpp"
#include "report/report.hpp"

namespace memband::report::internal {

// A chase's samples as JSON: the counts, the unreliable flag and its cause, the accounting,
// and every sample's seconds, units (under `units_key`: "samples_loads", "samples_bytes")
// and disturbed flag; and read back the same way into `samples` (which keeps its kernel).
void put_samples(Json& json, const engine::KernelSamples& samples, const char* units_key);
bool read_samples(FieldReader& in, const char* units_key, engine::KernelSamples& samples);

// The chase setup, put into and read from a report's object.
Json chase_json(const ChaseSetup& chase);
void read_chase(FieldReader& in, const Json& object, ChaseSetup& chase, std::string& error);
Json cycle_json(const ChaseCycle& cycle);
void read_cycle(FieldReader& in, const Json& object, ChaseCycle& cycle, std::string& error);

// "memband-latency/1" gives 1 for the prefix "memband-latency/"; 0 for any other text.
int schema_number(const Json& json, const std::string& prefix);

// What every latency and loaded report starts with, read back.
void read_head(FieldReader& in, const Json& json, std::string& version, RunContext& context,
               Machine& machine, std::string& date, std::string& bind,
               std::vector<std::vector<unsigned>>& worker_pus, std::string& error);

// Arrays of at least this many bytes are expected to get huge pages.
inline constexpr std::uint64_t kHugePage = std::uint64_t{2} << 20;

// "random: one cycle through every 64-byte line (line size from the topology), seed 1".
std::string chase_text(const ChaseSetup& chase);

// Seconds with as few decimals as give them back exactly, at most 9: "0.4", "0.02", "0".
std::string seconds_figure(double seconds);

// "at least 10 clean and 0.1 s per `per` after a warm-up; up to 0.4 s for clean ones".
std::string samples_line(const engine::Sampling& sampling, const char* per);

// "1 GiB of the 1 GiB of lines (transparent huge pages: madvise)".
std::string huge_pages_line(const std::optional<std::uint64_t>& huge, std::uint64_t bytes,
                            const RunContext& context);

// "passed: ...", "FAILED: back at the start after 3 of 256 lines" or "not run".
std::string cycle_text(const ChaseCycle& cycle, std::uint64_t lines);

// Adds "`what` (3 of 10 clean)" to `list` when `samples` are unreliable, and the first
// cause to `cause`.
void add_unreliable(std::string& list, std::string& cause, const std::string& what,
                    const engine::KernelSamples& samples);

// The warning lines of unreliable figures and of huge pages that were not given.
std::vector<std::string> warnings_of(const std::string& unreliable, const std::string& cause,
                                     const engine::Sampling& sampling, bool huge_missing,
                                     const RunContext& context);

// The loaded run's table and CSV.
std::string loaded_table(const Loaded& loaded);
std::string loaded_csv(const Loaded& loaded);

}  // namespace memband::report::internal

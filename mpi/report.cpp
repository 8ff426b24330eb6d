#include <mpi.h>

#include <charconv>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "cli/cli.hpp"
#include "mpi/mpi.hpp"

namespace memband::mpi {

namespace {

using nlohmann::json;

// The version of the layout that memband_mpi adds to memband's.
constexpr int kMpiSchemaVersion = 1;

std::string fixed2(double value) {
  char text[64];
  const auto [end, status] =
      std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 2);
  return status == std::errc{} ? std::string(text, end) : "?";
}

// A rank's mismatch as its JSON report holds it.
engine::Mismatch mismatch_from_json(const json& m) {
  return {m.at("kernel"), m.at("array"), m.at("index"), m.at("expected"), m.at("actual")};
}

std::string pad_left(std::string text, std::size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

// This rank's run with its own sample times: its memband JSON with rank and host, and
// its CSV rows with rank and host at the end.
json own_record(const Session& session, const report::Run& run, const StepHook& hook) {
  report::Run own = run;
  for (std::size_t k = 0; k < own.result.kernels.size() && k < hook.own_samples_s().size(); ++k) {
    own.result.kernels[k].samples_s = hook.own_samples_s()[k];
  }
  json record = report::to_json(own);
  record["rank"] = session.rank();
  record["host"] = session.host();
  textio::StringSink csv;
  (void)report::make_writer(report::Format::csv)->write(own, csv);
  std::string rows;
  const std::string& text = csv.text();
  for (std::size_t start = text.find('\n') + 1; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    rows += text.substr(start, end - start) + "," + std::to_string(session.rank()) + "," +
            session.host() + "\n";
    start = end + 1;
  }
  return {{"json", record}, {"csv", rows}};
}

// Collective: every rank's record, on rank 0 only (empty elsewhere).
std::vector<json> gather_records(const Session& session, const json& mine) {
  const std::string text = mine.dump();
  const int length = static_cast<int>(text.size());
  std::vector<int> lengths(session.root() ? session.ranks() : 0);
  MPI_Gather(&length, 1, MPI_INT, lengths.data(), 1, MPI_INT, 0, MPI_COMM_WORLD);
  std::vector<int> offsets(lengths.size());
  std::size_t total = 0;
  for (std::size_t r = 0; r < lengths.size(); ++r) {
    offsets[r] = static_cast<int>(total);
    total += static_cast<std::size_t>(lengths[r]);
  }
  std::string all(total, '\0');
  MPI_Gatherv(text.data(), length, MPI_CHAR, all.data(), lengths.data(), offsets.data(), MPI_CHAR,
              0, MPI_COMM_WORLD);
  std::vector<json> records;
  for (std::size_t r = 0; r < lengths.size(); ++r) {
    records.push_back(json::parse(
        all.substr(static_cast<std::size_t>(offsets[r]), static_cast<std::size_t>(lengths[r]))));
  }
  return records;
}

// The whole run: all ranks' bytes over the combined (slowest rank's) time of each sample.
report::Run aggregate(const report::Run& root_run, const std::vector<json>& records) {
  report::Run all = root_run;
  all.array_bytes = 0;
  all.elements = 0;
  all.result.worker_pus.clear();
  for (auto& samples : all.result.kernels) samples.bytes_per_pass = 0;
  for (const json& record : records) {
    const json& rank = record.at("json");
    all.array_bytes += rank.at("array_bytes").get<std::uint64_t>();
    all.elements += rank.at("array_elements").get<std::uint64_t>();
    for (const auto& pus : rank.at("worker_pus")) {
      all.result.worker_pus.push_back(pus.get<std::vector<unsigned>>());
    }
    for (std::size_t k = 0; k < all.result.kernels.size(); ++k) {
      all.result.kernels[k].bytes_per_pass +=
          rank.at("kernels").at(k).at("bytes_per_pass").get<std::uint64_t>();
    }
    all.result.validated = all.result.validated && rank.at("validation").at("ran").get<bool>();
    const json& validation = rank.at("validation");
    if (!all.result.mismatch && validation.contains("mismatch")) {
      all.result.mismatch = mismatch_from_json(validation.at("mismatch"));
    }
  }
  return all;
}

// "ranks 0 and 1 on host" when two ranks on one host pinned workers to a common
// processing unit (each then runs at a fraction of its speed), "" when none did.
std::string shared_pus(const std::vector<json>& records) {
  for (std::size_t i = 0; i < records.size(); ++i) {
    const json& first = records[i].at("json");
    for (std::size_t j = i + 1; j < records.size(); ++j) {
      const json& second = records[j].at("json");
      if (first.at("host") != second.at("host")) continue;
      for (const json& pus : first.at("worker_pus")) {
        for (const json& pu : pus) {
          for (const json& other : second.at("worker_pus")) {
            for (const json& other_pu : other) {
              if (pu == other_pu) {
                return "ranks " + std::to_string(i) + " and " + std::to_string(j) + " on " +
                       first.at("host").get<std::string>();
              }
            }
          }
        }
      }
    }
  }
  return "";
}

// The table's section on the ranks: where each ran, and its own best rate per kernel.
std::string ranks_table(const std::vector<json>& records) {
  std::string text = "\nRanks:          " + std::to_string(records.size()) +
                     "; aggregate = all ranks' bytes over the slowest rank's time of each "
                     "sample\n";
  for (const json& record : records) {
    const json& rank = record.at("json");
    const std::string pins =
        report::pinning_text(rank.at("worker_pus").get<std::vector<std::vector<unsigned>>>());
    const std::string processor = rank.at("machine").at("processor");
    text +=
        "  rank " + std::to_string(rank.at("rank").get<int>()) + ": " +
        rank.at("host").get<std::string>() + ", " +
        (processor.empty() ? "(processor not reported)" : processor) + ", " +
        std::to_string(rank.at("threads").get<unsigned>()) +
        (rank.at("threads").get<unsigned>() == 1 ? " thread" : " threads") +
        (pins.empty() ? ", not pinned"
                      : ", pinned (" + rank.at("bind").get<std::string>() + ") to PUs " + pins) +
        "\n";
  }
  if (const std::string shared = shared_pus(records); !shared.empty()) {
    text += "  note: " + shared +
            " pin workers to the same processing units; bind the ranks apart (e.g. mpirun "
            "--map-by slot:PE=N --bind-to core) or give --bind none\n";
  }
  text += "\nBest GB/s of each rank alone (its own sample times)\nRank";
  const json& first = records.front().at("json").at("kernels");
  for (const json& kernel : first) text += pad_left(kernel.at("kernel"), 10);
  text += "\n";
  for (const json& record : records) {
    const json& rank = record.at("json");
    text += pad_left(std::to_string(rank.at("rank").get<int>()), 4);
    for (const json& kernel : rank.at("kernels")) {
      text += pad_left(fixed2(kernel.at("best_gbps")), 10);
    }
    text += "\n";
  }
  return text;
}

// The report of the whole run in `format`.
std::string report_text(const report::Run& all, const std::vector<json>& records,
                        report::Format format) {
  if (format == report::Format::json) {
    json whole = report::to_json(all);
    whole["schema"] = "memband_mpi/" + std::to_string(kMpiSchemaVersion);
    whole["program"]["name"] = "memband_mpi";
    whole["ranks"] = records.size();
    json per_rank = json::array();
    for (const json& record : records) per_rank.push_back(record.at("json"));
    whole["per_rank"] = per_rank;
    return whole.dump(2) + "\n";
  }
  textio::StringSink sink;
  (void)report::make_writer(format)->write(all, sink);
  std::string text = sink.text();
  if (format == report::Format::table) return text + ranks_table(records);
  // CSV: memband's columns and rank, host; the aggregate's rows say "all".
  std::string rows;
  const std::size_t header_end = text.find('\n');
  rows = text.substr(0, header_end) + ",rank,host\n";
  for (std::size_t start = header_end + 1; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    rows += text.substr(start, end - start) + ",all,\n";
    start = end + 1;
  }
  for (const json& record : records) rows += record.at("csv").get<std::string>();
  return rows;
}

}  // namespace

int write_report(const Session& session, const report::Run& run, const StepHook& hook,
                 report::Format format, report::ReportFile& out) {
  const std::vector<json> records = gather_records(session, own_record(session, run, hook));
  int status = kExitOk;
  if (session.root()) {
    const report::Run all = aggregate(run, records);
    std::FILE* file = out.open();
    bool written = file != nullptr;
    if (written) {
      textio::FileSink sink(file);
      written = sink.write(report_text(all, records, format)) && sink.finish();
    }
    if (!out.close() || !written) {
      std::fprintf(stderr, "memband_mpi: cannot write the report\n");
      status = kExitOutput;
    }
    for (const json& record : records) {
      const json& rank = record.at("json");
      if (!rank.at("validation").contains("mismatch")) continue;
      std::fprintf(
          stderr, "memband_mpi: validation failed on rank %d (%s): %s\n",
          rank.at("rank").get<int>(), rank.at("host").get<std::string>().c_str(),
          report::mismatch_text(mismatch_from_json(rank.at("validation").at("mismatch"))).c_str());
      if (status == kExitOk) status = kExitValidation;
      break;
    }
  }
  return from_root(status);
}

}  // namespace memband::mpi

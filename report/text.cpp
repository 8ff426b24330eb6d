#include <charconv>

#include "report/internal/text.hpp"
#include "report/report.hpp"

namespace memband::report::internal {

std::string fixed(double value, int digits) {
  char text[64];
  const auto [end, status] =
      std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, digits);
  if (status != std::errc{}) return "?";
  return std::string(text, end);
}

std::string pad(std::string text, std::size_t width, bool right) {
  if (text.size() >= width) return text;
  const std::string fill(width - text.size(), ' ');
  return right ? fill + text : text + fill;
}

const char* stores_name(const kernels::Kernels* implementation) {
  if (implementation == nullptr) return "";
  return implementation->stores == kernels::Stores::streaming ? "non-temporal" : "cached";
}

std::string seconds_text(double seconds) {
  if (seconds < 1e-6) return fixed(seconds * 1e9, 0) + " ns";
  if (seconds < 1e-3) return fixed(seconds * 1e6, 1) + " us";
  if (seconds < 1.0) return fixed(seconds * 1e3, 1) + " ms";
  return fixed(seconds, 2) + " s";
}

std::string validation_text(const engine::Result& result) {
  if (!result.validated) return "not run";
  if (!result.mismatch) return "passed: every element and every read result as computed";
  const engine::Mismatch& m = *result.mismatch;
  return "FAILED: " + m.kernel + ", " + m.array + "[" + std::to_string(m.index) + "]";
}

// "copy, scale 2 words; add, triad 3; read, write 1": kernels of the same words together.
std::string words_text() {
  std::string text;
  bool first_group = true;
  const auto table = engine::kernel_table();
  for (std::size_t i = 0; i < table.size(); ++i) {
    text += table[i].name;
    if (i + 1 < table.size() && table[i + 1].words == table[i].words) {
      text += ", ";
      continue;
    }
    text += " " + std::to_string(table[i].words) + (first_group ? " words" : "");
    if (i + 1 < table.size()) text += "; ";
    first_group = false;
  }
  return text;
}

std::string table_footer(bool marked, const char* where) {
  std::string text =
      "\nGB/s = 10^9 bytes per second; bytes counted as words x 8 x elements per pass\n(" +
      words_text() + ").\n";
  if (marked) {
    text += std::string("* spread above 5 %: the machine was busy or changed speed during ") +
            where + ".\n";
  }
  return text;
}

bool passed(const engine::Result& result) { return result.validated && !result.mismatch; }

}  // namespace memband::report::internal

namespace memband::report {

std::string mismatch_text(const engine::Mismatch& m) {
  const auto exact = [](double value) {
    char text[32];
    const auto [end, status] = std::to_chars(text, text + sizeof text, value);
    return status == std::errc{} ? std::string(text, end) : std::string("?");
  };
  return m.kernel + " left " + m.array + "[" + std::to_string(m.index) + "] = " + exact(m.actual) +
         ", expected " + exact(m.expected);
}

std::string pinning_text(const std::vector<std::vector<unsigned>>& worker_pus) {
  std::string text;
  bool pinned = false;
  for (const auto& pus : worker_pus) {
    if (!text.empty()) text += ",";
    for (std::size_t i = 0; i < pus.size(); ++i) {
      text += (i == 0 ? "" : "+") + std::to_string(pus[i]);
    }
    pinned = pinned || !pus.empty();
  }
  return pinned ? text : "";
}

}  // namespace memband::report

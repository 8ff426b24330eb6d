// Reading back what a plot's data file and script say: the data's columns by name, its rows,
// and the marks the script draws where a flag column is set.
#pragma once

#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace memband::testing {

// The words of the data file's header, "#" first, so that word k names column k.
inline std::vector<std::string> header_words(const std::string& data) {
  std::istringstream in(data.substr(0, data.find('\n')));
  std::vector<std::string> words;
  for (std::string word; in >> word;) {
    if (word.front() == '(') break;  // the header's note
    words.push_back(word);
  }
  return words;
}

// The data rows, each its words; column k (from 1) is word k - 1.
inline std::vector<std::vector<std::string>> data_rows(const std::string& data) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(data);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    rows.emplace_back();
    for (std::string word; words >> word;) rows.back().push_back(word);
  }
  return rows;
}

// One mark the script draws: "using X:($FLAG > 0 ? $Y : 1/0)" (or "== N" for a verdict),
// and its title ("" for notitle).
struct Mark {
  int x = 0, flag = 0, y = 0;
  std::string test;  // "> 0", "== 1"
  std::string title;
};

inline std::vector<Mark> marks_of(const std::string& script) {
  std::vector<Mark> marks;
  for (std::size_t at = script.find(":($"); at != std::string::npos;
       at = script.find(":($", at + 1)) {
    std::size_t start = script.rfind(" using ", at);
    Mark mark;
    char op[3] = "";
    int value = 0;
    if (start == std::string::npos ||
        std::sscanf(script.c_str() + start, " using %d:($%d %2s %d ? $%d", &mark.x, &mark.flag, op,
                    &value, &mark.y) != 5) {
      continue;
    }
    mark.test = std::string(op) + " " + std::to_string(value);
    const std::size_t end = script.find('\n', at);
    const std::string rest = script.substr(at, end - at);
    const std::size_t title = rest.find("title '");
    if (title != std::string::npos && rest.find("notitle") == std::string::npos) {
      mark.title = rest.substr(title + 7, rest.find('\'', title + 7) - title - 7);
    }
    marks.push_back(mark);
  }
  return marks;
}

// The cells (row from 0, header word of the flag column) whose flag is set, as the data has
// them: every column named "..._`suffix`" whose value is 1.
inline std::set<std::pair<std::size_t, std::string>> flagged(const std::string& data,
                                                             const std::string& suffix) {
  const std::vector<std::string> header = header_words(data);
  const auto rows = data_rows(data);
  std::set<std::pair<std::size_t, std::string>> cells;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::size_t c = 1; c < header.size() && c - 1 < rows[r].size(); ++c) {
      const std::string& name = header[c];
      if (name.size() >= suffix.size() &&
          name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
          rows[r][c - 1] == "1") {
        cells.insert({r, name});
      }
    }
  }
  return cells;
}

}  // namespace memband::testing

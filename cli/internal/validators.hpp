// The CLI11 checks the command line's options share; only the cli library includes this.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

namespace memband::cli {

// A CLI11 check that refuses an empty value.
CLI::Validator not_empty();

// A CLI11 check that takes one of `choices` (and does not repeat them in the help).
CLI::Validator one_of(std::vector<std::string> choices);

}  // namespace memband::cli

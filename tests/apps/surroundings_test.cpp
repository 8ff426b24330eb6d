// Whole-program tests of memband in hostile surroundings: outputs named through the
// descriptors a shell gave it, reports nested without end, small stacks and few
// descriptors, a CPU mask with no /proc, made-up and absurd topologies. The program's path
// comes from MEMBAND_PROGRAM.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/allowed_cpus.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/made_up_reports.hpp"
#include "tests/support/program_output.hpp"

namespace memband::testing {
namespace {

namespace fs = std::filesystem;

// Builds the command line for the program under test. program_command may put a launcher's words
// before the path, so the arguments go at the end, after whatever it returned. With
// MEMBAND_PROGRAM unset the bare name "memband" is used.
std::vector<std::string> memband(const std::vector<std::string>& args) {
  const char* path = std::getenv("MEMBAND_PROGRAM");
  std::vector<std::string> argv = program_command(path != nullptr ? path : "memband");
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// Whether the program runs under an emulator, which needs descriptors, stack and /proc of
// its own.
bool emulated() { return program_command("memband").size() > 1; }

// Whether this build has the sanitizers, whose runtime needs descriptors and /proc of its own.
constexpr bool kSanitized =
#if defined(__SANITIZE_ADDRESS__)
    true;
#elif defined(__has_feature)
    // Outside a preprocessor condition this still expands to 1 or 0, which is enough to initialise
    // the bool. Only the address sanitizer is looked for.
    __has_feature(address_sanitizer);
#else
    false;
#endif

// `argv` run by sh with `script`, the words of argv as "$@".
std::vector<std::string> shell(const std::string& script, const std::vector<std::string>& argv) {
  // With sh -c, the first word after the script becomes $0. The second "sh" fills that place, so
  // that "$@" begins with the program itself. Without it the program's path would be taken as $0
  // and its first argument would be run as the command.
  std::vector<std::string> words = {"sh", "-c", script, "sh"};
  words.insert(words.end(), argv.begin(), argv.end());
  return words;
}

// The file's identity on its file system: it stays the same when the file is written in place and
// differs once another file is renamed over it. A path that cannot be examined gives 0.
ino_t inode(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A fresh folder with two made-up reports to compare.
class Surroundings : public ::testing::Test {
 protected:
  // mkdtemp writes the chosen letters over the XXXXXX in place, so it needs the string's own
  // buffer, and dir_ is set only once the folder exists. Both reports come from the same
  // made_up_run options. They are also the two files that the directory count in the first test
  // expects beside the log.
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "memband-surroundings-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    write_text(path("base.json"), json_of(made_up_run({.trials = 3})));
    write_text(path("same.json"), json_of(made_up_run({.trials = 3})));
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  // Held without a trailing slash; path() adds the separator.
  std::string dir_;
};

// A quick run, latency sweep and comparison, each with CSV to `output`.
std::vector<std::string> quick_run(const std::string& output) {
  // One small size, one kernel, two repetitions and no minimum time keep the run short, since
  // these tests look at where the output goes and not at the figures.
  return memband({"--threads", "1", "--size", "1MiB", "--kernels", "copy", "--repetitions", "2",
                  "--min-time", "0", "--format", "csv", "--output", output});
}

// One step per octave from 4 KiB to 16 KiB means the sizes 4, 8 and 16 KiB, so the sweep ends
// quickly.
std::vector<std::string> quick_latency(const std::string& output) {
  return memband({"latency", "--from", "4KiB", "--to", "16KiB", "--steps-per-octave", "1",
                  "--repetitions", "2", "--min-time", "0", "--format", "csv", "--output", output});
}

// Runs each of the three commands under each of the three redirections, nine runs in all. A
// program that reopened the descriptor's name with truncation, or renamed a finished file over it,
// would lose the text the shell or its other commands had put there.
TEST_F(Surroundings, AnOutputThroughTheShellsDescriptorKeepsWhatTheFileHeld) {
  const std::string log = path("log.txt");
  // The word after --output is a placeholder. The loop looks it up in its own copy and puts the
  // descriptor's name there, because in this command the option is followed by the two report
  // paths.
  const std::vector<std::string> compare_command =
      memband({"compare", "--format", "csv", "--output", "", path("base.json"), path("same.json")});
  const struct {
    const char* what;
    const char* script;  // runs "$@", redirected into $LOG
    const char* name;    // the --output given
    const char* before;  // the file's contents before the script runs
    const char* kept;    // what must start the file after it
    const char* after;   // what must end it
  } redirections[] = {
      {">>", "exec \"$@\" >> \"$LOG\"", "/dev/stdout", "precious\n", "precious\n", ""},
      {">", "{ echo header; \"$@\"; echo footer; } > \"$LOG\"", "/dev/stdout", "gone\n", "header\n",
       "footer\n"},
      {"2>", "{ echo header >&2; \"$@\"; } 2> \"$LOG\"", "/dev/stderr", "gone\n", "header\n", ""},
  };
  // Each marker is the start of a CSV header, so counting it tells a report written once from one
  // that is missing or doubled.
  const struct {
    const char* what;
    const char* marker;  // the report's header line starts so
  } commands[] = {{"run", "kernel,threads,size_bytes,"},
                  {"latency", "size_bytes,chains,"},
                  {"compare", "size_bytes,threads,kernel,baseline_samples,"}};
  for (const auto& r : redirections) {
    for (const auto& c : commands) {
      const std::string what = std::string(c.what) + " --output " + r.name + " " + r.what + " log";
      std::vector<std::string> argv;
      if (std::string(c.what) == "run") {
        argv = quick_run(r.name);
      } else if (std::string(c.what) == "latency") {
        argv = quick_latency(r.name);
      } else {
        argv = compare_command;
        *std::find(argv.begin(), argv.end(), "") = r.name;
      }
      // The log is rewritten before each run, so nothing from the previous command can satisfy the
      // checks. Its inode is read after this write and before the child starts, which leaves the
      // run as the only thing that could change it.
      write_text(log, r.before);
      const ino_t before = inode(log);
      ChildOptions options;
      // The log's path travels in the environment and is expanded inside quotes, so the script
      // needs no escaping of its own.
      options.env["LOG"] = log;
      const ChildResult result = run_child(shell(r.script, argv), options);
      const std::string text = read_file(log);
      EXPECT_EQ(result.exit_code, 0) << what << ": " << result.err << text;
      // Searching backwards from position 0 can match only at the very start, so this is a "starts
      // with" test.
      EXPECT_EQ(text.rfind(r.kept, 0), 0u) << what << ": the earlier contents are kept\n" << text;
      EXPECT_EQ(count(text, c.marker), 1u) << what << ": the report, once\n" << text;
      // Compares the tail of the text. The smaller of the two lengths keeps the unsigned
      // subtraction from wrapping: for "footer\n", 7 characters, and a text of 3, the whole text
      // is compared and the check fails without substr throwing.
      EXPECT_EQ(text.substr(text.size() - std::min(text.size(), std::strlen(r.after))), r.after)
          << what << "\n"
          << text;
      EXPECT_EQ(inode(log), before) << what << ": the file is the shell's, not replaced";
      // The three entries are base.json, same.json and log.txt. A temporary file left in the
      // folder would make it four.
      EXPECT_EQ(std::distance(fs::directory_iterator(dir_), {}), 3) << what << ": nothing beside";
    }
  }
}

TEST_F(Surroundings, CompareRefusesJsonNestedDeeperThanAnyReport) {
  const std::string base = read_file(path("base.json"));
  const std::string host = "\"host\": \"node1\"";
  // Must come before the replacement below: replace throws when given npos as its position.
  ASSERT_NE(base.find(host), std::string::npos);
  for (const std::size_t depth : {std::size_t{1000}, std::size_t{100000}, std::size_t{1000000}}) {
    // Brackets are balanced, so the text is valid JSON and its depth is the only ground for
    // refusing it. The largest depth gives 2,000,000 characters, enough to exhaust the stack of a
    // parser that calls itself once per level.
    const std::string nested = std::string(depth, '[') + std::string(depth, ']');
    std::string in_host = base;
    in_host.replace(in_host.find(host), host.size(), "\"host\": " + nested);
    // The nesting is tried alone, inside an object where another key follows it, and inside an
    // otherwise complete report, so the limit has to hold wherever the nesting begins.
    const struct {
      const char* where;
      std::string text;
    } cases[] = {
        {"at the top level", nested},
        {"followed by a key", "{\"x\": " + nested + ", \"y\": 1}"},
        {"in context.host", in_host},
    };
    for (const auto& c : cases) {
      const std::string what = std::to_string(depth) + " levels " + c.where;
      write_text(path("nested.json"), c.text);
      const ChildResult result =
          run_child(memband({"compare", path("nested.json"), path("base.json")}));
      EXPECT_EQ(result.exit_code, 2) << what << ": " << result.err;
      // The refusal is one line on standard error that names the file and the limit, with nothing
      // on standard output.
      EXPECT_EQ(line_count(result.err), 1u) << what << ": " << result.err;
      EXPECT_NE(result.err.find(path("nested.json") + ": nested more than 64 levels deep"),
                std::string::npos)
          << what << ": " << result.err;
      EXPECT_EQ(result.out, "") << what;
    }
  }
}

TEST_F(Surroundings, CompareRunsOnASmallStack) {
  if (emulated()) GTEST_SKIP() << "the emulator needs a stack of its own";
  // ulimit -s counts in KiB, so the program gets a 64 KiB stack. The limit passes through exec,
  // and the && keeps the program from starting with a larger stack if the limit cannot be set.
  const ChildResult result = run_child(shell(
      "ulimit -s 64 && exec \"$@\"", memband({"compare", path("base.json"), path("same.json")})));
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_NE(result.out.find("copy "), std::string::npos) << result.out;
}

TEST_F(Surroundings, FewDescriptorsLeaveTheReportAndThePlotWhole) {
  if (emulated()) GTEST_SKIP() << "the emulator needs descriptors of its own";
  if (kSanitized) GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own";
  // Four: the three standard ones and one more, which the run would take for its own
  // readings; the output is opened before the run. What the test runner left open is closed.
  const std::string report = path("report.csv");
  // ulimit -n 4 allows descriptors 0 to 3 only. An inherited descriptor 3 would use up the single
  // spare one, so it is closed before the limit is set.
  const ChildResult run =
      run_child(shell("exec 3>&- 4>&- 5>&-; ulimit -n 4 && exec \"$@\"", quick_run(report)));
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(count(read_file(report), "kernel,threads,size_bytes,"), 1u) << read_file(report);
  // Six: gnuplot needs three for the script, the data and the image.
  const std::string svg = path("latency.svg");
  // The same command serves both plotting runs below, so only the descriptor limit differs between
  // the one that must succeed and the one that must fail.
  std::vector<std::string> latency = quick_latency(path("latency.csv"));
  latency.insert(latency.end(), {"--plot", svg});
  const ChildResult plot =
      run_child(shell("exec 3>&- 4>&- 5>&-; ulimit -n 6 && exec \"$@\"", latency));
  EXPECT_EQ(plot.exit_code, 0) << plot.err;
  EXPECT_EQ(error_line_count(plot.err), 0u) << plot.err;
  EXPECT_NE(read_file(svg).find("<svg"), std::string::npos);
  // Five: too few for gnuplot. Its failure names the script that is kept, not the
  // temporary copy it ran, and says what the limit is.
  const ChildResult few =
      run_child(shell("exec 3>&- 4>&- 5>&-; ulimit -n 5 && exec \"$@\"", latency));
  // The same status that the report tests expect when standard output cannot be written.
  EXPECT_EQ(few.exit_code, 74) << few.err;
  EXPECT_EQ(error_line_count(few.err), 1u) << few.err;
  EXPECT_NE(few.err.find("\"" + path("latency.gp") + "\""), std::string::npos) << few.err;
  // The script is kept as latency.gp; a hidden name beginning with ".latency." would be the
  // temporary copy, which is of no use to someone reading the message.
  EXPECT_EQ(few.err.find("/.latency."), std::string::npos) << few.err;
  EXPECT_NE(few.err.find("the open-file limit (ulimit -n) is 5"), std::string::npos) << few.err;
}

// A minimal hwloc topology file: one core whose processing unit is `pu`, with these figures.
std::string topology_file(int pu, std::uint64_t memory, std::uint64_t l1, std::uint64_t l3) {
  // For pu 33 the loop starts at word 1, which holds bit 1, and then adds an empty word 0, giving
  // "0x00000002,0x00000000". For a pu below 32 there is a single word.
  std::string set;  // hwloc's form: 32-bit words, the highest first
  for (int word = pu / 32; word >= 0; --word) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", word == pu / 32 ? 1u << (pu % 32) : 0u);
    set += (set.empty() ? "" : ",") + std::string(text);
  }
  // The machine has one processing unit and one memory node, so every object covers the same sets
  // and can share this text.
  const std::string sets = "cpuset=\"" + set + "\" complete_cpuset=\"" + set +
                           "\" nodeset=\"0x00000001\" complete_nodeset=\"0x00000001\"";
  // Caches take gp_index 3 + depth, which is 4 for L1 and 6 for L3. That keeps them apart from the
  // 1, 2, 3, 8 and 9 written for the other objects; a new object needs a number of its own. The
  // inner text is what the cache encloses.
  const auto cache = [&](int depth, std::uint64_t bytes, int type, const std::string& inner) {
    return "<object type=\"L" + std::to_string(depth) + "Cache\" " + sets + " gp_index=\"" +
           std::to_string(3 + depth) + "\" cache_size=\"" + std::to_string(bytes) + "\" depth=\"" +
           std::to_string(depth) +
           "\" cache_linesize=\"64\" cache_associativity=\"0\" cache_type=\"" +
           std::to_string(type) + "\">" + inner + "</object>";
  };
  // The unit's os_index has to be the same number as the bit set in the sets, while the core is
  // always numbered 0.
  const std::string core = "<object type=\"Core\" os_index=\"0\" " + sets +
                           " gp_index=\"8\"><object type=\"PU\" os_index=\"" + std::to_string(pu) +
                           "\" " + sets + " gp_index=\"9\"/></object>";
  // The nesting is Machine, Package, then the memory node beside L3, which encloses L1, the core
  // and its unit.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE topology SYSTEM \"hwloc2.dtd\">\n<topology version=\"2.0\">\n"
         "<object type=\"Machine\" os_index=\"0\" " +
         sets + " allowed_cpuset=\"" + set + "\" allowed_nodeset=\"0x00000001\" gp_index=\"1\">" +
         "<object type=\"Package\" os_index=\"0\" " + sets + " gp_index=\"2\">" +
         "<object type=\"NUMANode\" os_index=\"0\" " + sets + " gp_index=\"3\" local_memory=\"" +
         std::to_string(memory) + "\"/>" + cache(3, l3, 0, cache(1, l1, 1, core)) +
         "</object></object>\n</topology>\n";
}

// The process is bound to one CPU, then shown different topologies. A topology that contains that
// CPU must lead to a worker on exactly it; one that does not must end in a refusal, not in a
// worker placed elsewhere.
TEST_F(Surroundings, TheWorkersStayInsideTheCpuMaskOrTheRunIsRefused) {
  const int cpu = allowed_cpus().back();
  const std::string mask = std::to_string(cpu);
  const std::string apart = path("apart.xml");
  const std::string absurd = path("absurd.xml");
  // This file is sound but describes only the CPU after the allowed one. The next describes the
  // right CPU with impossible figures: no memory, an L1 of 0 bytes and an L3 of 2^64 - 1 bytes.
  write_text(apart, topology_file(cpu + 1, std::uint64_t{1} << 30, 32768, 32 << 20));
  write_text(absurd, topology_file(cpu, 0, 0, ~std::uint64_t{0}));
  // One unit per core numbers the units from 0. For CPU 3, four cores give units 0 to 3, which
  // include it, and three cores give 0 to 2, which do not.
  const std::string covering = "node:1 core:" + std::to_string(cpu + 1) + " pu:1";
  const std::string short_of = "node:1 core:" + std::to_string(cpu) + " pu:1";
  // In the first script taskset is the word after the inner script, so it becomes $0 there, and
  // exec "$0" "$@" starts it with its arguments. The tmpfs covers /proc only inside the new mount
  // namespace.
  const struct {
    const char* what;
    std::string script;
    std::map<std::string, std::optional<std::string>> env;
    bool refused;
    const char* source;  // in machine.topology_source, "" for this machine's
    std::size_t warnings;
  } cases[] = {
      {"no /proc",
       "unshare --mount --fork sh -c 'mount -t tmpfs none /proc && exec \"$0\" \"$@\"' "
       "taskset -c \"$CPU\" \"$@\"",
       {},
       false,
       "",
       0},
      {"HWLOC_SYNTHETIC with the CPU",
       "exec taskset -c \"$CPU\" \"$@\"",
       {{"HWLOC_SYNTHETIC", covering}},
       false,
       "HWLOC_SYNTHETIC",
       0},
      {"HWLOC_SYNTHETIC without it",
       "exec taskset -c \"$CPU\" \"$@\"",
       {{"HWLOC_SYNTHETIC", short_of}},
       true,
       "",
       0},
      {"an XML file apart from the mask",
       "exec taskset -c \"$CPU\" \"$@\"",
       {{"HWLOC_XMLFILE", apart}},
       true,
       "",
       0},
      {"an XML file of absurd figures",
       "exec taskset -c \"$CPU\" \"$@\"",
       {{"HWLOC_XMLFILE", absurd}},
       false,
       "HWLOC_XMLFILE",
       3},
  };
  for (const auto& c : cases) {
    // The emulator and the sanitizers' runtime (its options, its leak check) need /proc.
    if (std::string(c.what) == "no /proc" && (emulated() || kSanitized)) continue;
    // For CPU 0 the short description would ask for zero cores, so there is no such case to try.
    if (std::string(c.what) == "HWLOC_SYNTHETIC without it" && cpu == 0) continue;
    ChildOptions options;
    // Assigning the case's variables replaces the whole map, so CPU has to be added afterwards.
    options.env = c.env;
    options.env["CPU"] = mask;
    const ChildResult result =
        run_child(shell(c.script, memband({"--size", "1MiB", "--kernels", "copy", "--repetitions",
                                           "2", "--min-time", "0", "--format", "json"})),
                  options);
    if (std::string(c.what) == "no /proc" && result.exit_code != 0 &&
        result.err.find("unshare") != std::string::npos) {
      continue;  // no right to make a mount namespace here
    }
    if (c.refused) {
      EXPECT_EQ(result.exit_code, 2) << c.what << ": " << result.err;
      EXPECT_EQ(error_line_count(result.err), 1u) << c.what << ": " << result.err;
      EXPECT_NE(result.err.find("shows no processing unit that this process may run on"),
                std::string::npos)
          << c.what << ": " << result.err;
      // The closing parenthesis is part of the search, so the message must list this one CPU and
      // nothing after it: "3)" matches neither "3-5)" nor "35)".
      EXPECT_NE(result.err.find("the process may run on " + mask + ")"), std::string::npos)
          << c.what << ": " << result.err;
      EXPECT_EQ(result.out, "") << c.what;
      continue;
    }
    // Stops the test here because a failed run may leave nothing to parse, and parse throws on
    // text that is not JSON.
    ASSERT_EQ(result.exit_code, 0) << c.what << ": " << result.err;
    const auto json = nlohmann::json::parse(result.out);
    // One team of one worker on the masked CPU, for example [[3]]. No thread count was given, so
    // this also checks that the default follows the mask and not the size of the described
    // machine.
    EXPECT_EQ(json.at("worker_pus"), nlohmann::json::parse("[[" + mask + "]]")) << c.what;
    EXPECT_EQ(json.at("machine").at("allowed_cpus"), mask) << c.what;
    const auto& machine = json.at("machine");
    // For the real machine the key must be absent, not merely empty. In the other branch value()
    // supplies a default, so a missing key fails the check without throwing.
    if (*c.source == '\0') {
      EXPECT_FALSE(machine.contains("topology_source")) << c.what << ": " << machine.dump();
    } else {
      EXPECT_NE(machine.value("topology_source", "").find(c.source), std::string::npos)
          << c.what << ": " << machine.dump();
    }
    // The absurd file has three unusable figures and must give three warnings; the other accepted
    // cases must give none.
    EXPECT_EQ(count(result.err, ": warning: the topology gives"), c.warnings)
        << c.what << ": " << result.err;
    if (c.warnings > 0) {
      EXPECT_EQ(machine.at("memory_bytes"), 0) << c.what << ": 0 B is unknown, not a figure";
      EXPECT_EQ(machine.at("caches"), nlohmann::json::array()) << c.what;
    }
  }
  // The header says where a made-up machine's figures come from.
  ChildOptions synthetic;
  // No format is asked for here, so the report is the readable table, which has to quote the
  // description exactly as it was given.
  synthetic.env["HWLOC_SYNTHETIC"] = covering;
  synthetic.env["CPU"] = mask;
  const ChildResult table = run_child(
      shell("exec taskset -c \"$CPU\" \"$@\"", memband({"--size", "1MiB", "--kernels", "copy",
                                                        "--repetitions", "2", "--min-time", "0"})),
      synthetic);
  ASSERT_EQ(table.exit_code, 0) << table.err;
  EXPECT_NE(table.out.find("Topology:       from the synthetic description '" + covering +
                           "' (HWLOC_SYNTHETIC): the caches and memory above are not read"),
            std::string::npos)
      << table.out;
}

TEST_F(Surroundings, TheHelpSaysHowLongGnuplotMayTake) {
  for (const char* command : {"sweep", "scaling", "latency", "loaded", "compare"}) {
    const ChildResult help = run_child(memband({command, "--help"}));
    EXPECT_EQ(help.exit_code, 0) << command;
    std::string text = help.out;
    // The help may wrap the sentence at any word, so line ends become spaces before the search.
    // This works only while continuation lines carry no indent, as extra spaces would break the
    // match. The change is made to a copy, and a failure prints the help as it was.
    for (char& ch : text) ch = ch == '\n' ? ' ' : ch;
    EXPECT_NE(text.find("gnuplot still running after 120 s is ended, and the plot fails"),
              std::string::npos)
        << command << ":\n"
        << help.out;
  }
}

}  // namespace
}  // namespace memband::testing

/*
 * Ties a child's three standard streams to temporary files instead of pipes, so the child can
 * write any amount without waiting for a reader. run_child writes the input file, builds the
 * environment and argument arrays, spawns with the redirections, waits, and only then reads the
 * files back. The files are removed when it returns or throws.
 */
#include "tests/support/child_process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace memband::testing {

namespace {

// A temporary file removed when this goes out of scope.
class TempFile {
 public:
  TempFile() {
    const char* dir = std::getenv("TMPDIR");
    // mkstemp overwrites the X's in place, so path_ ends up holding the real name.
    path_ = std::string(dir != nullptr ? dir : "/tmp") + "/memband-e2e-XXXXXX";
    const int fd = mkstemp(path_.data());
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    close(fd);
  }
  ~TempFile() { unlink(path_.c_str()); }
  const std::string& path() const { return path_; }
  std::string read() const {
    std::ifstream in(path_, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  std::string path_;
};

}  // namespace

std::vector<std::string> program_command(const std::string& program) {
  std::vector<std::string> command;
#ifdef MEMBAND_EMULATOR
  const char* launcher = MEMBAND_EMULATOR;
#else
  const char* launcher = nullptr;
#endif
  // A set variable replaces the built-in launcher; an empty one gives no words, so the program
  // runs directly.
  if (const char* chosen = std::getenv("MEMBAND_LAUNCHER")) launcher = chosen;
  if (launcher != nullptr) {
    std::istringstream words(launcher);
    for (std::string word; words >> word;) command.push_back(word);
  }
  command.push_back(program);
  return command;
}

ChildResult run_child(const std::vector<std::string>& argv, const ChildOptions& options) {
  TempFile input, output, error;
  { std::ofstream(input.path(), std::ios::binary) << options.input; }

  std::map<std::string, std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const auto equals = text.find('=');
    // Splits at the first '=' only: "A=b=c" becomes A with the value "b=c".
    if (equals != std::string::npos) env[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto& [name, value] : options.env) {
    if (value) {
      env[name] = *value;
    } else {
      env.erase(name);
    }
  }
  std::vector<std::string> env_text;
  for (const auto& [name, value] : env) env_text.push_back(name + "=" + value);
  // These pointers refer into env_text and argv_copy, which must be complete before any is taken
  // and stay unchanged until the spawn.
  std::vector<char*> envp, args;
  for (auto& text : env_text) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  for (auto& arg : argv_copy) args.push_back(arg.data());
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input.path().c_str(), O_RDONLY, 0);
  const std::string& out_path = options.stdout_path ? *options.stdout_path : output.path();
  // Without O_CREAT, a chosen stdout_path must already exist; its old content is cut.
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_TRUNC, 0);
  if (options.stderr_to_stdout) {
    // Sharing descriptor 1 shares its file offset, which keeps the write order; this must follow
    // the open of 1, as actions run in the order added.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, error.path().c_str(), O_WRONLY | O_TRUNC, 0);
  }

  pid_t pid = 0;
  // The error comes back as the return value, not in errno.
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0)
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(spawned));

  int status = 0;
  pid_t waited = 0;
  // A signal handled by this process can end the wait early while the child still runs, so EINTR
  // means wait again.
  while ((waited = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  if (waited != pid) {
    throw std::runtime_error("cannot wait for " + argv[0] + ": " + std::strerror(errno));
  }
  ChildResult result;
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  if (!options.stdout_path) result.out = output.read();
  result.err = error.read();
  return result;
}

}  // namespace memband::testing

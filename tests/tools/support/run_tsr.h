// RunTsr: runs the real `tsr` program in a child process (fork/exec) and
// collects its exit code, standard output and standard error.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tsr::testing {

struct Outcome {
  int code = -1;    // exit code; -1 when the program did not exit normally
  int signal = 0;   // the signal that ended it (SIGALRM: it ran out of time)
  std::string out, err;
};

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Limits the program runs under (0: none).
struct Limits {
  unsigned seconds = 0;     // ended by SIGALRM when it runs longer
  uint64_t file_bytes = 0;  // no file it writes grows beyond this (RLIMIT_FSIZE):
                            // a write past it fails with EFBIG, as on a full disk
};

// `scratch`: a folder for the captured streams.
inline Outcome RunTsr(const std::vector<std::string>& args, const std::string& scratch,
                      Limits limits = {}) {
  const std::string out_path = scratch + "/tsr.out", err_path = scratch + "/tsr.err";
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> argv;
    std::string program = TSR_BINARY;
    argv.push_back(program.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Both kept across exec, as is an ignored signal.
    if (limits.seconds != 0) alarm(limits.seconds);
    if (limits.file_bytes != 0) {
      signal(SIGXFSZ, SIG_IGN);
      const rlimit r{limits.file_bytes, limits.file_bytes};
      setrlimit(RLIMIT_FSIZE, &r);
    }
    execv(TSR_BINARY, argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  Outcome o;
  o.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  o.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  o.out = ReadAll(out_path);
  o.err = ReadAll(err_path);
  return o;
}

}  // namespace tsr::testing

// Unprivileged: runs a test body in a child process that file permissions
// apply to. Root ignores them (it may write a file with mode 0444), and CI
// runs as root, so there the child first becomes "nobody" (65534); any other
// user runs the body as it is. Files the body opens must be reachable by
// that user: MakeReachable opens a scratch folder to everybody.
#pragma once

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace tessera::testing {

inline constexpr int kCannotDropPrivileges = 254;

// The body's exit code; 255 when the child did not exit normally.
inline int RunUnprivileged(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::geteuid() == 0) {
      const uid_t nobody = 65534;
      if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0) {
        ::_exit(kCannotDropPrivileges);
      }
    }
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

inline void MakeReachable(const std::string& folder) { ::chmod(folder.c_str(), 0755); }

}  // namespace tessera::testing

// ChildProcess: a second process for tests of sharing and crashes.
//
// The body runs in a forked child and its result is the child's exit code.
// Two pipes connect the processes line by line: the child Sends lines up
// (Read by the parent) and Receives lines the parent Tells it.
//
// A forked child shares the open file descriptions of its parent, and
// byte-range locks (open-file-description locks) belong to descriptions:
// the child must open the files it locks itself, after the fork, and must
// not go on using file objects of the parent.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

namespace tessera::testing {

class ChildProcess {
 public:
  explicit ChildProcess(const std::function<int(ChildProcess&)>& body) {
    if (::pipe(up_) != 0 || ::pipe(down_) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(up_[0]);
      ::close(down_[1]);
      child_ = true;
      int code = body(*this);
      ::_exit(code);
    }
    ::close(up_[1]);
    ::close(down_[0]);
  }
  ~ChildProcess() {
    if (!reaped_) {
      Kill();
      (void)Wait();
    }
    ::close(up_[0]);
    ::close(down_[1]);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // --- in the child ----------------------------------------------------------
  void Send(const std::string& line) {
    std::string out = line + "\n";
    size_t done = 0;
    while (done < out.size()) {
      ssize_t w = ::write(up_[1], out.data() + done, out.size() - done);
      if (w <= 0) return;
      done += static_cast<size_t>(w);
    }
  }
  // The next line from the parent ("" when the parent is gone).
  std::string Receive() {
    std::string line;
    char c;
    while (::read(down_[0], &c, 1) == 1) {
      if (c == '\n') return line;
      line += c;
    }
    return line;
  }

  // --- in the parent ---------------------------------------------------------
  void Tell(const std::string& line) {
    std::string out = line + "\n";
    ssize_t w = ::write(down_[1], out.data(), out.size());
    (void)w;
  }
  // The next line from the child, waiting at most `timeout_ms` (< 0: without
  // limit). False on timeout or when the child closed its end.
  bool Read(std::string* line, int timeout_ms = -1) {
    line->clear();
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
      size_t nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        *line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return true;
      }
      int wait = -1;
      if (timeout_ms >= 0) {
        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - start)
                               .count();
        if (spent >= timeout_ms) return false;
        wait = static_cast<int>(timeout_ms - spent);
      }
      struct pollfd p = {up_[0], POLLIN, 0};
      int r = ::poll(&p, 1, wait);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      char buf[4096];
      ssize_t n = ::read(up_[0], buf, sizeof buf);
      if (n <= 0) return false;
      buffer_.append(buf, static_cast<size_t>(n));
    }
  }
  // Every line still to come, up to the child's end (after it ended or was
  // killed).
  std::string ReadRest() {
    std::string rest = buffer_;
    buffer_.clear();
    char buf[4096];
    ssize_t n;
    while ((n = ::read(up_[0], buf, sizeof buf)) > 0) rest.append(buf, static_cast<size_t>(n));
    return rest;
  }
  void Kill() {
    if (!reaped_) ::kill(pid_, SIGKILL);
  }
  // The exit code, or 128 + the signal that ended the child.
  int Wait() {
    if (reaped_) return status_;
    int st = 0;
    while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return status_;
  }

 private:
  int up_[2] = {-1, -1};    // child -> parent
  int down_[2] = {-1, -1};  // parent -> child
  pid_t pid_ = -1;
  bool child_ = false;
  bool reaped_ = false;
  int status_ = 0;
  std::string buffer_;
};

}  // namespace tessera::testing

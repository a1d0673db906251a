// CountingEnv: an Env that counts the writes and syncs made through the
// handles it opens, and tells a hook of each; it also counts the reads at
// each offset (tests of the page cache).
//
// The hook hears of a write before it is made (with its number, counting
// from 1) and of a sync after it completed. Benchmarks count syncs per
// commit with it; crash tests end the process at a chosen write or sync
// (KillAt), a real SIGKILL at an exact point of a commit.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "storage/env/env.h"

namespace tessera::testing {

class CountingEnv : public EnvWrapper {
 public:
  enum class Call { kWrite, kSync };
  using Hook = std::function<void(Call call, int n)>;

  explicit CountingEnv(Env* target = Env::Default()) : EnvWrapper(target) {}

  void set_hook(Hook hook) { hook_ = std::move(hook); }
  int writes() const { return writes_; }
  int syncs() const { return syncs_; }
  void Reset() {
    writes_ = syncs_ = 0;
    std::lock_guard<std::mutex> hold(reads_mu_);
    reads_at_.clear();
  }
  // How many reads started at each offset (of any handle) since Reset.
  std::map<uint64_t, int> reads_at() const {
    std::lock_guard<std::mutex> hold(reads_mu_);
    return reads_at_;
  }

  // Ends this process with SIGKILL before its nth write from now (kWrite) or
  // right after its nth sync from now (kSync).
  void KillAt(Call call, int n) {
    Reset();
    set_hook([call, n](Call c, int count) {
      if (c == call && count == n) ::kill(::getpid(), SIGKILL);
    });
  }

  Status Open(const std::string& name, uint32_t open_mode,
              std::unique_ptr<FileHandle>* out) override {
    Status s = target()->Open(name, open_mode, out);
    if (s.ok()) *out = std::make_unique<Handle>(this, std::move(*out));
    return s;
  }

 private:
  class Handle final : public FileHandle {
   public:
    Handle(CountingEnv* env, std::unique_ptr<FileHandle> base)
        : env_(env), base_(std::move(base)) {}
    Status Read(uint64_t offset, void* buf, size_t n, size_t* read) override {
      {
        std::lock_guard<std::mutex> hold(env_->reads_mu_);
        ++env_->reads_at_[offset];
      }
      return base_->Read(offset, buf, n, read);
    }
    Status Write(uint64_t offset, const void* buf, size_t n, size_t* written) override {
      const int count = ++env_->writes_;
      if (env_->hook_) env_->hook_(Call::kWrite, count);
      return base_->Write(offset, buf, n, written);
    }
    Status Sync() override {
      Status s = base_->Sync();
      const int count = ++env_->syncs_;
      if (env_->hook_) env_->hook_(Call::kSync, count);
      return s;
    }
    Status Truncate(uint64_t length) override { return base_->Truncate(length); }
    Status Size(uint64_t* size) override { return base_->Size(size); }
    Status Lock(uint64_t offset, uint64_t length) override { return base_->Lock(offset, length); }
    Status Unlock(uint64_t offset, uint64_t length) override {
      return base_->Unlock(offset, length);
    }

   private:
    CountingEnv* env_;
    std::unique_ptr<FileHandle> base_;
  };

  Hook hook_;
  std::atomic<int> writes_{0};
  std::atomic<int> syncs_{0};
  mutable std::mutex reads_mu_;
  std::map<uint64_t, int> reads_at_;
};

}  // namespace tessera::testing

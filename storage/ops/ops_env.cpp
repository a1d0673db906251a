// The Env the table operations open files through; see ops_env.h.
#include "storage/ops/ops_env.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "storage/env/env.h"

namespace tessera {
namespace {

std::atomic<Env*> table_env{nullptr};

// The registries of files opened through a test's Env: one for the process
// and one per thread, as for the real Env. They live as long as the
// process (a file may outlive the test that opened it only by a mistake of
// that test, never by a dangling registry).
struct Registries {
  std::mutex mutex;
  std::map<std::pair<Env*, std::thread::id>, std::unique_ptr<TsrFileRegistry>> map;
};

Registries& AllRegistries() {
  static Registries* registries = new Registries;
  return *registries;
}

}  // namespace

void SetTableOpsEnv(Env* env) { table_env.store(env); }

Env* TableOpsEnv() {
  Env* env = table_env.load();
  return env != nullptr ? env : Env::Default();
}

TsrFileRegistry& TableOpsRegistry(Env* env, bool per_thread) {
  Registries& r = AllRegistries();
  std::lock_guard<std::mutex> lock(r.mutex);
  std::unique_ptr<TsrFileRegistry>& slot =
      r.map[{env, per_thread ? std::this_thread::get_id() : std::thread::id()}];
  if (!slot) slot = std::make_unique<TsrFileRegistry>(env);
  return *slot;
}

}  // namespace tessera

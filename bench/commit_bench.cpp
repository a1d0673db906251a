// Single-record commits: every add committed on its own, as the engine does
// after each table operation, in the sharing modes that lock differently --
// deny none (writer byte, commit lock over the reader slots), deny write
// (commit lock only) and deny all (no locks) -- on a real file with real
// syncs. The counters give the syncs (fsync) and writes per commit, counted
// through a counting Env.
//
//   build/bench/commit_bench
//
// The table is the program's items table (four fields in 128 bytes, a
// four-component case-insensitive key with duplicates), plus a memo filled
// on every other record.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "storage/file/file_registry.h"
#include "storage/keys/keyed_table.h"
#include "tests/support/storage/counting_env.h"
#include "tests/support/storage/items_declaration.h"
#include "tests/support/storage/scratch_dir.h"

namespace tessera {
namespace {

using testing::CountingEnv;
using testing::ItemsDeclaration;
using testing::ScratchDir;

std::vector<uint8_t> Item(int i) {
  std::vector<uint8_t> r(128, ' ');
  const std::string list = "List " + std::to_string(i % 50);
  const std::string item = "Item number " + std::to_string(i);
  const double priority = i % 100;
  std::memcpy(r.data(), list.data(), list.size());
  std::memcpy(r.data() + 60, &priority, 8);
  std::memcpy(r.data() + 68, item.data(), item.size());
  return r;
}

void SingleRecordCommits(benchmark::State& state) {
  static constexpr uint32_t kSharing[] = {mode::kDenyNone, mode::kDenyWrite, mode::kDenyAll};
  const uint32_t sharing = kSharing[state.range(0)];
  ScratchDir dir;
  CountingEnv env;
  TsrFileRegistry registry(&env);
  TableServices services{&env, &registry, &registry, nullptr};
  TableDeclaration declaration = ItemsDeclaration();
  declaration.memos.push_back(MemoDescription{"ITE:NOTE", "", 600, 0});
  const std::string name = dir.File("ITEMS");
  {
    KeyedTable t(services);
    if (!t.Create(name, declaration).ok() || !t.Close().ok()) {
      state.SkipWithError("create failed");
      return;
    }
  }
  KeyedTable t(services);
  OpenOptions options;
  options.mode = mode::kReadWrite | sharing;
  if (!t.Open(name, &declaration, options).ok()) {
    state.SkipWithError("open failed");
    return;
  }
  int i = 0;
  env.Reset();
  for (auto _ : state) {
    t.memo(0).assign(600, ' ');
    if (i % 2 == 0) std::fill_n(t.memo(0).begin(), 100 + i % 400, 'm');
    if (!t.Add(Item(i++)).ok()) {
      state.SkipWithError("add failed");
      break;
    }
  }
  const double commits = static_cast<double>(state.iterations());
  state.counters["fsyncs_per_commit"] = env.syncs() / commits;
  state.counters["writes_per_commit"] = env.writes() / commits;
  state.counters["commits_per_s"] = benchmark::Counter(commits, benchmark::Counter::kIsRate);
  (void)t.Close();
}

BENCHMARK(SingleRecordCommits)
    ->ArgName("deny_none0_write1_all2")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3.0);

}  // namespace
}  // namespace tessera

BENCHMARK_MAIN();

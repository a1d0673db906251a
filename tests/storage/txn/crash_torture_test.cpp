// The crash torture (tests/support/storage/crash_torture.h): a writer
// process committing single operations and multi-file transactions,
// killed with SIGKILL at random moments; after every kill nothing
// committed is lost, nothing uncommitted is there, and the files are sound.
//
// A short run belongs to the ordinary tests. TSR_TORTURE_KILLS sets the
// number of kills (the CTest entry CrashTortureLong, label "long", runs
// 1,000) and TSR_TORTURE_SEED the seed (else a fresh one, printed).
#include "tests/support/storage/crash_torture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <random>

#include "tests/support/storage/scratch_dir.h"

namespace tessera::testing {
namespace {

int EnvNumber(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::atoi(v) : fallback;
}

TEST(CrashTortureTest, WriterKilledAtRandomMoments) {
  ScratchDir dir;
  TortureOptions options;
  options.folder = dir.path();
  options.kills = EnvNumber("TSR_TORTURE_KILLS", 12);
  options.spill = true;
  options.seed = static_cast<uint32_t>(EnvNumber("TSR_TORTURE_SEED", 0));
  if (options.seed == 0) options.seed = std::random_device{}();
  if (std::getenv("TSR_TORTURE_LOG") != nullptr) options.log = &std::cout;
  SCOPED_TRACE(::testing::Message() << "TSR_TORTURE_SEED=" << options.seed);
  const auto start = std::chrono::steady_clock::now();
  const TortureResult r = RunCrashTorture(options);
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::steady_clock::now() - start)
                           .count();
  std::cout << "crash torture: seed " << options.seed << ", " << r.kills << " kills, "
            << r.commits << " commits reported (" << r.transactions
            << " multi-file transactions), last group found applied " << r.in_flight_applied
            << " / absent " << r.in_flight_absent << ", pending logs after " << r.pending_logs
            << " kills, " << r.spilling_rounds << " rounds with a spilling writer (" << r.spilled_commits
            << " commits begun with spilled pages), " << seconds
            << " s\n";
  for (const std::string& f : r.faults) ADD_FAILURE() << f;
  EXPECT_EQ(r.kills, options.kills);
  EXPECT_GT(r.commits, 0);
}

}  // namespace
}  // namespace tessera::testing

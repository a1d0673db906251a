// The crash torture: a writer process killed with SIGKILL at random moments,
// and a check after every kill that nothing committed was lost and nothing
// uncommitted appeared.
//
// Each round forks a writer child over two table files of one folder (one
// table each: a unique key, a duplicates key, a memo). The child uses one
// or both files, and commits random adds, changes and deletes, memos
// included: single operations (each commits on its own) and groups of
// operations in one transaction (one file: a commit of its own; two files:
// a multi-file transaction through the folder's control file). Before a
// group begins it writes "B" and the group to a pipe; after the commit has
// returned, "C". The driver kills it after a random delay, then:
//   - the committed model (every group followed by C) must be exactly what
//     a reader finds, or the model with the last begun group applied whole
//     (it may have been killed after its commit, before saying so); never
//     anything else: nothing half applied, nothing not begun;
//   - the files are sound (the engine's check: structure, counters, keys,
//     memos) before recovery (read through a pending log) and after it;
//   - a writer then settles any pending log, and readers find the same.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace tessera::testing {

struct TortureOptions {
  std::string folder;       // made empty by the caller
  int kills = 20;           // rounds ending in a kill
  uint32_t seed = 1;
  int max_delay_ms = 150;  // a kill comes 0..max_delay_ms after the child is ready
  std::ostream* log = nullptr;  // a line per round, when given
  // The writers of every other round keep almost no dirty page in memory:
  // after each operation of a group the dirty leaves go to the spill file,
  // and the commits place and write them from there.
  bool spill = false;
};

struct TortureResult {
  int kills = 0;
  int commits = 0;              // groups the children reported committed
  int transactions = 0;         // of which multi-file transactions
  int in_flight_applied = 0;    // kills whose last begun group was found applied
  int in_flight_absent = 0;     // ... found absent
  int pending_logs = 0;         // kills that left a file with a pending log
  int spilling_rounds = 0;      // rounds whose writer spilled
  int spilled_commits = 0;      // group commits begun with spilled pages
  std::vector<std::string> faults;  // empty: every check passed
};

TortureResult RunCrashTorture(const TortureOptions& options);

}  // namespace tessera::testing

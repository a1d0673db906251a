// STAND-IN until the locking work lands: see lock_seams.h.
#include "storage/ops/lock_seams.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "storage/file/tsr_file.h"

namespace tessera {
namespace {

// Records which file object holds one application lock and how many of its takes have not yet been
// released.
struct Held {
  TsrFile* file = nullptr;
  int count = 0;
};

struct StandIn {
  std::mutex mutex;  // callers hold the table lock; this only guards thread ends
  // Keyed by the upper-cased file name and the lock number, so two file objects on the same file
  // name share one entry and exclude each other.
  std::map<std::pair<std::string, uint32_t>, Held> locks;
  // The files joined to the transaction, each at most once, in joining order; commit and rollback
  // walk them in this order.
  std::vector<TsrFile*> transaction;
  std::string control_file;
};

// Allocated once and never deleted, so the state stays usable while other static objects are
// destroyed at process exit.
StandIn& State() {
  static StandIn* state = new StandIn;  // lives as long as the process
  return *state;
}

// Case-folded, so "data.tsr" and "DATA.TSR" map to the same lock entry.
std::string KeyOf(const TsrFile& file) {
  std::string key = file.name();
  for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return key;
}

}  // namespace

// A repeated take by the same file object only raises the count. Another object on the same name
// is refused at once, without waiting, and the entry stays with its holder.
Status StandInTakeApplicationLock(TsrFile& file, uint32_t n) {
  StandIn& st = State();
  std::lock_guard<std::mutex> lock(st.mutex);
  Held& h = st.locks[{KeyOf(file), n}];
  if (h.file != nullptr && h.file != &file) return Status::Of(err::kAccessDenied, "lock held");
  h.file = &file;
  ++h.count;
  return Status::OK();
}

// The count drops only when this file object holds lock n, and the entry is erased at zero. The
// result then scans every entry, so it covers all of the file's locks, not just n. For example,
// after lock 7 was taken twice, the first release leaves a count of 1 and returns false.
bool StandInReleaseApplicationLock(TsrFile& file, uint32_t n) {
  StandIn& st = State();
  std::lock_guard<std::mutex> lock(st.mutex);
  auto it = st.locks.find({KeyOf(file), n});
  if (it != st.locks.end() && it->second.file == &file && --it->second.count <= 0) {
    st.locks.erase(it);
  }
  return std::none_of(st.locks.begin(), st.locks.end(),
                      [&](const auto& entry) { return entry.second.file == &file; });
}

void StandInReleaseApplicationLocks(TsrFile& file) {
  StandIn& st = State();
  std::lock_guard<std::mutex> lock(st.mutex);
  // Drops the file's entries whatever their counts, so no matching releases are needed afterwards.
  std::erase_if(st.locks, [&](const auto& entry) { return entry.second.file == &file; });
}

// Joining twice adds no second list entry, but the mark is set again and BeginWriteIntent is
// called again each time.
Status TransactionAdd(TsrFile& file) {
  StandIn& st = State();
  if (std::find(st.transaction.begin(), st.transaction.end(), &file) == st.transaction.end()) {
    st.transaction.push_back(&file);
  }
  file.set_in_transaction(true);
  return file.BeginWriteIntent();
}

// Every file is ended even after one fails. Only the first failure is returned, and the list is
// emptied in either case.
Status TransactionCommitAll() {
  StandIn& st = State();
  Status first;
  for (TsrFile* f : st.transaction) {
    f->set_in_transaction(false);
    Status s = f->EndWriteIntent();
    if (first.ok() && !s.ok()) first = s;
  }
  st.transaction.clear();
  return first;
}

// Each file is rolled back before its write intent ends; failures while ending are ignored, and
// the list is emptied.
void TransactionRollbackAll() {
  StandIn& st = State();
  for (TsrFile* f : st.transaction) {
    f->set_in_transaction(false);
    f->Rollback();
    (void)f->EndWriteIntent();
  }
  st.transaction.clear();
}

void SetTransactionControlFile(std::string name) { State().control_file = std::move(name); }

std::string TransactionControlFile() { return State().control_file; }

// Unlike commit and rollback, this leaves the file's write intent as it is; it only unlists the
// file and clears its mark.
void StandInTransactionForget(TsrFile& file) {
  StandIn& st = State();
  std::erase(st.transaction, &file);
  file.set_in_transaction(false);
}

}  // namespace tessera

// Multi-file transactions: see transaction.h for the control file, the
// steps of commit all and the invariants.
#include "storage/txn/transaction.h"

#include <algorithm>
#include <cctype>
#include <memory>

#include "storage/base/internal_failure.h"
#include "storage/file/transaction_mark.h"
#include "storage/file/tsr_file.h"
#include "storage/tree/record.h"
#include "storage/tree/tree.h"

namespace tessera {
namespace {

constexpr size_t kMaxControlFiles = 100;
// Create when missing, read and write, deny none.
constexpr uint32_t kControlFileMode = mode::kCreate | mode::kReadWrite | mode::kDenyNone;

// Names are compared as the file registry compares them: without regard to
// case.
bool SameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) ==
                  std::toupper(static_cast<unsigned char>(y));
         });
}

class TransactionList {
 public:
  static TransactionList& Process() {
    static TransactionList* list = new TransactionList;  // lives as long as the process
    return *list;
  }

  Status Add(TsrFile& file);
  Status CommitAll();
  void End();

  std::string configured;
  std::vector<TsrFile*> files;
  std::vector<std::string> names;

 private:
  bool OnList(const TsrFile* f) const {
    return std::find(files.begin(), files.end(), f) != files.end();
  }
  void Leave(TsrFile* file, bool had_changes) {
    files.erase(std::remove(files.begin(), files.end(), file), files.end());
    if (had_changes) broken_ = true;
  }
  Status CommitSeveral(const std::vector<TsrFile*>& changed);
  // Step a: the id into the control file, which stays open.
  Status Enter(TsrFile* ledger, const std::string& name, uint32_t* id);
  // The name a file's mark carries.
  std::string MarkName(const TsrFile& file, const std::string& ledger) const;

  bool broken_ = false;  // a file left with uncommitted changes
};

Status TransactionList::Add(TsrFile& file) {
  if (!file.is_open()) return Status::Of(err::kFileNotOpen);
  Status s = file.Guard([&] {
    if (OnList(&file)) return Status::OK();
    if (configured.empty()) {
      const std::string name = FolderControlFile(file.name());
      const bool known = std::any_of(names.begin(), names.end(),
                                     [&](const std::string& n) { return SameName(n, name); });
      if (!known) {
        Check(names.size() < kMaxControlFiles, failure::kTooManyControlFiles);
        names.push_back(name);
      }
    }
    files.push_back(&file);
    file.set_in_transaction(true);
    file.set_leave_hook([this](TsrFile* f, bool had_changes) { Leave(f, had_changes); });
    return Status::OK();
  });
  if (!s.ok()) return s;
  return file.BeginWriteIntent();
}

Status TransactionList::CommitAll() {
  Status result;
  if (broken_) {
    result = Status::Of(err::kFileNotOpen,
                        "a file of the transaction was closed before the transaction's commit");
  } else {
    std::vector<TsrFile*> changed;
    for (TsrFile* f : files) {
      if (f->dirty()) changed.push_back(f);
    }
    if (changed.size() == 1) {
      // One file commits alone: its own commit is atomic.
      changed[0]->set_in_transaction(false);
      result = changed[0]->Commit();
    } else if (changed.size() > 1) {
      result = CommitSeveral(changed);
    }
  }
  End();
  return result;
}

std::string TransactionList::MarkName(const TsrFile& file, const std::string& ledger) const {
  if (!configured.empty()) return configured;
  if (SameName(FolderControlFile(file.name()), ledger)) return std::string(kControlFilePlaceholder);
  // Another folder's control file decides: named in full, so that every
  // process finds it whatever its current folder.
  return file.env()->FullName(ledger);
}

Status TransactionList::Enter(TsrFile* ledger, const std::string& name, uint32_t* id) {
  Status s = ledger->Open(name, kControlFileMode);
  if (s.ok()) s = ledger->BeginWriteIntent();
  if (s.ok()) {
    s = ledger->Guard([&] {
      TsrTree tree(ledger);
      // Never an id handed out before: a prepared file of a transaction
      // that passed its commit point still carries its id, and the id back
      // in the control file would make that commit look undone.
      TsrRecord* last = tree.Find(kLastTransactionIdKey);
      uint32_t previous = 0;
      if (last != nullptr && DecodeTransactionId(last->data(), &previous) &&
          static_cast<int32_t>(*id - previous) <= 0) {
        *id = previous + 1;
      }
      // Ids still in the control file belong to transactions in progress.
      while (tree.Find(EncodeTransactionId(*id)) != nullptr) ++*id;
      const auto key = EncodeTransactionId(*id);
      Status put = tree.Insert(std::make_unique<TsrRecord>(std::span<const uint8_t>(key),
                                                           std::span<const uint8_t>{}));
      if (!put.ok()) return put;
      if (last != nullptr) tree.Delete(tree.Find(kLastTransactionIdKey));
      return tree.Insert(std::make_unique<TsrRecord>(std::span<const uint8_t>(kLastTransactionIdKey),
                                                     std::span<const uint8_t>(key)));
    });
  }
  if (s.ok()) s = ledger->Commit();
  return s;
}

Status TransactionList::CommitSeveral(const std::vector<TsrFile*>& changed) {
  Env* env = changed.front()->env();
  const std::string ledger_name = configured.empty() ? names.front() : configured;
  uint32_t id = TransactionIdAt(env->Now());

  // a. The id into the control file.
  TsrFile ledger(env);
  ledger.set_transaction_check({});  // a control file is decided by itself
  Status s = Enter(&ledger, ledger_name, &id);
  if (!s.ok()) {
    (void)ledger.Close();
    return s;
  }

  // b. Mark and prepare every changed file.
  std::vector<TsrFile*> prepared;
  for (TsrFile* f : changed) {
    const std::string mark_name = MarkName(*f, ledger_name);
    s = f->Guard([&] {
      TsrTree tree(f);
      const auto key = EncodeTransactionMarkKey();
      if (TsrRecord* old = tree.Find(key)) tree.Delete(old);
      const auto data = EncodeTransactionMarkData(id, mark_name);
      return tree.Insert(std::make_unique<TsrRecord>(std::span<const uint8_t>(key),
                                                     std::span<const uint8_t>(data)));
    });
    if (s.ok()) s = f->CommitPhase1();
    if (!s.ok()) {
      // The id stays in the control file: should a discard fail, its log
      // is still taken as not committed.
      for (TsrFile* p : prepared) (void)p->DiscardPrepared();
      (void)ledger.Close();
      return s;
    }
    prepared.push_back(f);
  }

  // c. The commit point: the id leaves the control file.
  s = ledger.Guard([&] {
    TsrTree tree(&ledger);
    if (TsrRecord* r = tree.Find(EncodeTransactionId(id))) tree.Delete(r);
    return Status::OK();
  });
  if (s.ok()) s = ledger.Commit();
  // d. Whatever the control file's close says, the commit point is behind.
  (void)ledger.Close();
  if (!s.ok()) {
    // Not known to have passed the commit point: the prepared files stay
    // on disk for recovery to decide by the control file, and go here.
    return s;
  }
  Status first;
  for (TsrFile* f : prepared) {
    Status p2 = f->CommitPhase2();
    if (!p2.ok() && first.ok()) first = p2;
  }
  return first;
}

void TransactionList::End() {
  std::vector<TsrFile*> leaving;
  leaving.swap(files);
  for (TsrFile* f : leaving) {
    f->set_leave_hook(nullptr);
    f->set_in_transaction(false);
    f->Rollback();  // after a commit: only the locks go
    (void)f->EndWriteIntent();
  }
  names.clear();
  broken_ = false;
}

}  // namespace

uint32_t TransactionIdAt(const LocalTime& t) {
  static constexpr int kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  const int64_t year = t.year;
  const int month = std::clamp(t.month, 1, 12);
  int64_t days = t.day + kDaysBefore[month - 1] + 365 * year + (year - 1) / 4 - 1;
  if (month > 2 && year % 4 == 0) days += 1;
  const int64_t seconds =
      t.second + int64_t{60} * t.minute + int64_t{3600} * t.hour + int64_t{86400} * days;
  return static_cast<uint32_t>(static_cast<uint64_t>(seconds));
}

Status TransactionAdd(TsrFile& file) { return TransactionList::Process().Add(file); }

Status TransactionCommitAll() { return TransactionList::Process().CommitAll(); }

void TransactionRollbackAll() { TransactionList::Process().End(); }

void SetTransactionControlFile(std::string name) {
  TransactionList::Process().configured = std::move(name);
}

std::string TransactionControlFile() { return TransactionList::Process().configured; }

std::vector<TsrFile*> TransactionFiles() { return TransactionList::Process().files; }

std::vector<std::string> TransactionControlFileNames() {
  return TransactionList::Process().names;
}

}  // namespace tessera

// Helpers for tests over the real tables: an image of every record of the
// three tables (to show that a failed write left them exactly as they were),
// another party holding a record locked (to make a write fail the way a
// second station would make it fail), and another process holding a table's
// lock.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "app/core/data_dictionary.h"
#include "app/core/table_managers.h"

namespace testing_support {

using ravelin::DictionaryInstance;
using ravelin::FileManager;
using ravelin::TableId;
using ravelin::TableInstance;

inline constexpr TableId kTables[] = {TableId::kCheckLists, TableId::kCategories, TableId::kItems};

// Every record of the three tables with its bytes, and each key's order.
struct Image {
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> records[3];
  std::vector<uint32_t> key_order[3];
  bool operator==(const Image&) const = default;
};

inline Image TakeImage() {
  Image image;
  DictionaryInstance d;
  EXPECT_TRUE(d.relation(TableId::kItems).Open());
  for (TableId id : kTables) {
    const int t = static_cast<int>(id);
    tessera::TableOps& ops = d.file(id).ops();
    TableInstance& table = d.table(id);
    EXPECT_TRUE(ops.SetRecordOrder().ok());
    while (ops.Next().ok())
      image.records[t].push_back(
          {ops.Pointer().value(),
           std::vector<uint8_t>(table.record(), table.record() + table.declaration().record_size)});
    EXPECT_TRUE(ops.SetKey(0).ok());
    while (ops.Next().ok()) image.key_order[t].push_back(ops.Pointer().value());
  }
  d.relation(TableId::kItems).Close();
  return image;
}

// Another party (a thread with its own files) holding one record locked.
class RecordHolder {
 public:
  RecordHolder(TableId table, uint32_t record) {
    thread_ = std::thread([this, table, record] {
      DictionaryInstance d;
      FileManager& f = d.file(table);
      const bool ok = d.relation(table).Open() && f.ops().Hold(0).ok() &&
                      f.ops().GetByNumber(record).ok();
      std::unique_lock<std::mutex> lock(mutex_);
      held_ = ok;
      ready_ = true;
      changed_.notify_all();
      changed_.wait(lock, [this] { return release_; });
      (void)f.ops().Release();
      d.relation(table).Close();
    });
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return ready_; });
  }
  ~RecordHolder() { Release(); }
  bool held() const { return held_; }
  void Release() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      release_ = true;
      changed_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ready_ = false, held_ = false, release_ = false;
};

// Another process holding one table's lock (LOCK) until Release() or the
// end. A forked child shares the open file descriptions of its parent, and
// with them their locks: the parent must have no table file open when this
// is made, so that the child's files (and locks) are its own.
class TableLockInOtherProcess {
 public:
  explicit TableLockInOtherProcess(TableId table) {
    int ready[2], done[2];
    if (pipe(ready) != 0 || pipe(done) != 0) return;
    child_ = fork();
    if (child_ == 0) {
      DictionaryInstance d;
      char c = d.relation(table).Open() && d.file(table).ops().Lock().ok() ? 'y' : 'n';
      (void)!write(ready[1], &c, 1);
      (void)!read(done[0], &c, 1);
      _exit(0);
    }
    close(ready[1]);
    close(done[0]);
    done_ = done[1];
    char c = 0;
    held_ = read(ready[0], &c, 1) == 1 && c == 'y';
    close(ready[0]);
  }
  ~TableLockInOtherProcess() { Release(); }
  bool held() const { return held_; }
  void Release() {
    if (child_ <= 0) return;
    (void)!write(done_, "x", 1);
    close(done_);
    waitpid(child_, nullptr, 0);
    child_ = -1;
  }

 private:
  pid_t child_ = -1;
  int done_ = -1;
  bool held_ = false;
};

}  // namespace testing_support

// The framing of table operations on many threads: per-thread handles on
// shared files, the transaction gate, table locks and held reads that wait
// without stopping the others, and eight threads working the same three
// files at random.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <random>
#include <thread>

#include "tests/storage/ops/ops_fixture.h"

namespace tessera {
namespace {

using testing::Declared;
using testing::ExpectSound;
using testing::Items;
using testing::Names;
using testing::ScratchDir;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// Runs `body` on a thread; fails the test (and ends the process rather
// than hang) when it does not end within `limit`.
void OnThreadWithin(std::chrono::seconds limit, const std::function<void()>& body) {
  auto done = std::async(std::launch::async, body);
  if (done.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << "deadlock: the threads did not end";
    std::abort();
  }
  done.get();
}

class OpsThreadsTest : public ::testing::Test {
 public:
  ScratchDir dir;
  std::string items = dir.File("ITEMS");
  void SetUp() override {
    Items t(items);
    ASSERT_TRUE(t.ops().Create().ok());
    ASSERT_TRUE(t.ops().Open(kOpenShared).ok());
    for (int i = 0; i < 20; ++i) t.Add("List", "item " + std::to_string(i));
  }
};

TEST_F(OpsThreadsTest, AHeldReadWaitsWithoutStoppingTheOthers) {
  std::atomic<bool> waiter_done{false};
  std::atomic<int> others_done{0};
  OnThreadWithin(std::chrono::seconds(60), [&] {
    // The handles are per thread: the holder lives on this one.
    Items holder(items);
    ASSERT_TRUE(holder.ops().Open(kOpenShared).ok());
    ASSERT_TRUE(holder.ops().Hold().ok());
    ASSERT_TRUE(holder.ops().GetByNumber(5).ok());
    const uint32_t held = holder.ops().Pointer().value();
    ASSERT_NE(held, 0u);
    // A held read with a timeout gives up with 43 after it.
    std::thread timed([&] {
      Items t(items);
      ASSERT_TRUE(t.ops().Open(kOpenShared).ok());
      ASSERT_TRUE(t.ops().Hold(1).ok());
      const auto began = Clock::now();
      EXPECT_EQ(t.ops().GetByNumber(held).code(), err::kRecordAlreadyHeld);
      EXPECT_GE(Seconds(began), 0.95);
      // Without the hold the record reads at once.
      EXPECT_TRUE(t.ops().GetByNumber(held).ok());
    });
    // A held read without a timeout waits until the record is released...
    std::thread waiter([&] {
      Items t(items);
      ASSERT_TRUE(t.ops().Open(kOpenShared).ok());
      ASSERT_TRUE(t.ops().Hold().ok());
      EXPECT_TRUE(t.ops().GetByNumber(held).ok());
      waiter_done = true;
      EXPECT_TRUE(t.ops().Release().ok());
    });
    // ...while the other threads go on.
    std::vector<std::thread> others;
    for (int i = 0; i < 3; ++i) {
      others.emplace_back([&, i] {
        Items t(items);
        ASSERT_TRUE(t.ops().Open(kOpenShared).ok());
        for (int j = 0; j < 10; ++j) {
          t.Add("Other " + std::to_string(i), std::to_string(j));
          ASSERT_TRUE(t.ops().SetKey(0).ok());
          ASSERT_TRUE(t.ops().Next().ok());
        }
        ++others_done;
      });
    }
    for (auto& o : others) o.join();
    timed.join();
    EXPECT_EQ(others_done, 3);
    EXPECT_FALSE(waiter_done);  // still waiting for the record
    ASSERT_TRUE(holder.ops().Release().ok());
    waiter.join();
    EXPECT_TRUE(waiter_done);
    EXPECT_EQ(holder.ops().Records().value(), 50u);
  });
}

TEST_F(OpsThreadsTest, LockWithTimeoutGives32AfterASecond) {
  Items owner(items);
  ASSERT_TRUE(owner.ops().Open(kOpenShared).ok());
  ASSERT_TRUE(owner.ops().Lock().ok());
  OnThreadWithin(std::chrono::seconds(60), [&] {
    std::thread other([&] {
      Items t(items);
      ASSERT_TRUE(t.ops().Open(kOpenShared).ok());
      ASSERT_TRUE(t.ops().SetProperty(Property::kTraceFile, dir.File("trace.txt")).ok());
      ASSERT_TRUE(t.ops().SetProperty(Property::kTraceLocks, "1").ok());
      const auto began = Clock::now();
      EXPECT_EQ(t.ops().Lock(0).code(), err::kFileAlreadyLocked);
      EXPECT_GE(Seconds(began), 0.95);
      EXPECT_LT(Seconds(began), 5.0);
      EXPECT_EQ(LastError().text, "File Is Already Locked");
      // Records are still readable and writable: the table lock is the
      // programs' own agreement.
      EXPECT_TRUE(t.ops().Records().ok());
    });
    other.join();
  });
  std::ifstream trace(dir.File("trace.txt"));
  std::string line;
  ASSERT_TRUE(std::getline(trace, line));
  EXPECT_EQ(line.rfind("Locking failed with error ", 0), 0u);
  // Once unlocked, the other takes it.
  ASSERT_TRUE(owner.ops().Unlock().ok());
  OnThreadWithin(std::chrono::seconds(60), [&] {
    Items t(items);
    ASSERT_TRUE(t.ops().Open(kOpenShared).ok());
    EXPECT_TRUE(t.ops().Lock(0).ok());
    EXPECT_TRUE(t.ops().Unlock().ok());
  });
}

TEST_F(OpsThreadsTest, TheTransactionGateHoldsOtherThreadsBackOnlyWhileHeld) {
  Items a(items);
  Names b(dir.File("NAMES"));
  ASSERT_TRUE(b.ops().Create().ok());
  ASSERT_TRUE(a.ops().Open(kOpenShared).ok());
  ASSERT_TRUE(b.ops().Open(kOpenShared).ok());
  struct Case {
    bool commit;
    uint32_t items, names;
  };
  for (const Case& c : {Case{false, 20, 0}, Case{true, 21, 1}}) {
    SCOPED_TRACE(c.commit);
    ASSERT_TRUE(a.ops().BeginTransactionPhase(TransactionPhase::kLogout).ok());
    ASSERT_TRUE(a.ops().Logout().ok());
    ASSERT_TRUE(b.ops().Logout().ok());
    // While the gate is held, another thread's operations wait (74 not).
    std::atomic<bool> read{false};
    std::thread other([&] {
      Items t(items);
      EXPECT_EQ(t.ops().Call(74).value(), 0);
      EXPECT_TRUE(t.ops().Open(kOpenShared).ok());
      read = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(read);
    ASSERT_TRUE(a.ops().EndTransactionPhase(TransactionPhase::kLogout).ok());
    other.join();
    EXPECT_TRUE(read);
    a.Add("In", "transaction");
    b.Add("Zed", 1);
    ASSERT_TRUE(a.ops().BeginTransactionPhase(c.commit ? TransactionPhase::kCommit
                                                       : TransactionPhase::kRollback).ok());
    if (c.commit) {
      ASSERT_TRUE(a.ops().Commit().ok());
      ASSERT_TRUE(b.ops().Commit().ok());
    } else {
      ASSERT_TRUE(a.ops().Rollback().ok());
      ASSERT_TRUE(b.ops().Rollback().ok());
    }
    ASSERT_TRUE(a.ops().EndTransactionPhase(TransactionPhase::kCommit).ok());
    EXPECT_EQ(a.ops().Records().value(), c.items);
    EXPECT_EQ(b.ops().Records().value(), c.names);
  }
}

// The program's three tables, declared per thread: CHECKLIS and CATEGORI
// (one STRING(40) with a duplicates key), ITEMS.
TableDeclaration NameTable(const std::string& name, const char* field, const char* key) {
  TableDeclaration d;
  d.name = name;
  d.attributes = kTableCreate | kTablePerThread;
  d.record_size = 40;
  testing::AddField(&d, field, FieldType::kString, 0, 40);
  KeyDescription k;
  k.label = key;
  k.attributes = kKeyDuplicates | kKeyOptional | kKeyNoCase;
  k.components = {KeyComponent::Ascending(0)};
  d.keys = {k};
  return d;
}

TEST_F(OpsThreadsTest, EightThreadsOnThreeFiles) {
  const std::string lists = dir.File("CHECKLIS"), categories = dir.File("CATEGORI");
  {
    Declared l(NameTable(lists, "CHE:CHECKLISTNAME", "CHE:BYNAME"));
    Declared c(NameTable(categories, "CAT:CATEGORY", "CAT:BYCATEGORY"));
    ASSERT_TRUE(l.ops().Create().ok());
    ASSERT_TRUE(c.ops().Create().ok());
  }
  constexpr int kThreads = 8;
  const auto duration = std::chrono::milliseconds(2500);
  std::atomic<int64_t> net[3] = {{0}, {0}, {0}};
  std::atomic<int64_t> operations{0};
  OnThreadWithin(std::chrono::seconds(120), [&] {
    std::vector<std::thread> threads;
    for (int id = 0; id < kThreads; ++id) {
      threads.emplace_back([&, id] {
        std::mt19937 random(1234 + id);
        Items it(items);
        Declared l(NameTable(lists, "CHE:CHECKLISTNAME", "CHE:BYNAME"));
        Declared c(NameTable(categories, "CAT:CATEGORY", "CAT:BYCATEGORY"));
        Declared* tables[3] = {&it, &l, &c};
        for (Declared* t : tables) ASSERT_TRUE(t->ops().Open(kOpenShared).ok());
        const auto end = Clock::now() + duration;
        while (Clock::now() < end) {
          const int which = static_cast<int>(random() % 3);
          Declared& t = *tables[which];
          TableOps o = t.ops();
          const std::string name = "list " + std::to_string(random() % 30);
          switch (random() % 6) {
            case 0:
            case 1: {  // add
              if (which == 0) {
                it.Set(name, "item " + std::to_string(random() % 1000), random() % 100);
              } else {
                std::fill(t.buffer.begin(), t.buffer.end(), ' ');
                std::copy(name.begin(), name.end(), t.buffer.begin());
              }
              Status s = o.Add();
              ASSERT_TRUE(s.ok()) << s.ToString();
              ++net[which];
              break;
            }
            case 2: {  // read by key, and delete what was found now and then
              std::fill(t.buffer.begin(), t.buffer.end(), ' ');
              std::copy(name.begin(), name.end(), t.buffer.begin());
              ASSERT_TRUE(o.SetKeyFromValue(0).ok());
              Status s = o.Next();
              ASSERT_TRUE(s.ok() || s.code() == err::kRecordNotAvailable) << s.ToString();
              if (s.ok() && random() % 2 == 0) {
                s = o.Delete();
                // Another thread may have deleted it first.
                ASSERT_TRUE(s.ok() || s.code() == err::kRecordNotAvailable) << s.ToString();
                if (s.ok()) --net[which];
              }
              break;
            }
            case 3: {  // a walk of some steps in key order, either way
              ASSERT_TRUE(o.SetKey(0).ok());
              const bool forward = random() % 2 == 0;
              for (int i = 0; i < 20; ++i) {
                Status s = forward ? o.Next() : o.Previous();
                if (s.code() == err::kRecordNotAvailable) break;
                ASSERT_TRUE(s.ok()) << s.ToString();
              }
              break;
            }
            case 4: {  // a walk in record order, changing a record
              ASSERT_TRUE(o.SetRecordOrder().ok());
              Status s = o.Next();
              if (s.ok()) {
                t.buffer[39] = static_cast<uint8_t>('a' + random() % 26);
                s = o.Put();
                ASSERT_TRUE(s.ok() || s.code() == err::kRecordNotAvailable) << s.ToString();
              }
              break;
            }
            default: {
              Result<uint32_t> n = o.Records();
              ASSERT_TRUE(n.ok());
              break;
            }
          }
          ++operations;
        }
      });
    }
    for (auto& t : threads) t.join();
  });
  EXPECT_GT(operations.load(), 200);
  // Every file consistent, and holding exactly what the threads left.
  Items it(items);
  Declared l(NameTable(lists, "CHE:CHECKLISTNAME", "CHE:BYNAME"));
  Declared c(NameTable(categories, "CAT:CATEGORY", "CAT:BYCATEGORY"));
  Declared* tables[3] = {&it, &l, &c};
  const int64_t initial[3] = {20, 0, 0};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(tables[i]->ops().Open(kOpenShared).ok());
    EXPECT_EQ(tables[i]->ops().Records().value(), initial[i] + net[i].load());
    EXPECT_EQ(tables[i]->ops().RecordsByKey(0).value(), initial[i] + net[i].load());
    ASSERT_TRUE(tables[i]->ops().Close().ok());
  }
  for (const std::string& f : {items, lists, categories}) ExpectSound(f + ".TSR");
}

}  // namespace
}  // namespace tessera

// Test helpers for the table operations: a declared table that owns its
// record buffer and gives its handle back when the test ends, the program's
// items table in that form, and a second process to share files with.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "storage/check/check.h"
#include "storage/ops/table_ops.h"
#include "tests/support/storage/items_declaration.h"
#include "tests/support/storage/scratch_dir.h"

namespace tessera::testing {

// A declaration with its own record buffer. Its handles on this thread are
// released when it goes (a declaration must outlive its handles).
class Declared {
 public:
  explicit Declared(TableDeclaration d) : decl(std::move(d)), buffer(decl.record_size, ' ') {
    decl.record = buffer.data();
  }
  ~Declared() { (void)ops().ReleaseHandle(); }
  Declared(const Declared&) = delete;
  Declared& operator=(const Declared&) = delete;

  TableOps ops() { return TableOps(decl); }
  // The current buffer (for a table opened as stored: the handle's).
  std::span<uint8_t> record() { return ops().Record(); }

  TableDeclaration decl;
  std::vector<uint8_t> buffer;
};

// The items table: CHECKLISTNAME(40) SUBCATEGORY(20) PRIORITY REAL ITEM(60),
// key 0 ITE:BYITEM DUP OPT NOCASE over all four.
class Items : public Declared {
 public:
  explicit Items(const std::string& name) : Declared(ItemsDeclaration(name)) {}

  void Set(const std::string& list, const std::string& item, double priority = 1,
           const std::string& sub = "") {
    std::fill(buffer.begin(), buffer.end(), ' ');
    std::memcpy(buffer.data(), list.data(), std::min<size_t>(list.size(), 40));
    std::memcpy(buffer.data() + 40, sub.data(), std::min<size_t>(sub.size(), 20));
    std::memcpy(buffer.data() + 60, &priority, 8);
    std::memcpy(buffer.data() + 68, item.data(), std::min<size_t>(item.size(), 60));
  }
  static std::string Trim(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }
  std::string list() const { return Trim(std::string(buffer.begin(), buffer.begin() + 40)); }
  std::string item() const { return Trim(std::string(buffer.begin() + 68, buffer.end())); }
  double priority() const {
    double p = 0;
    std::memcpy(&p, buffer.data() + 60, 8);
    return p;
  }
  // Adds one record; its number.
  uint32_t Add(const std::string& list, const std::string& item, double priority = 1) {
    Set(list, item, priority);
    Status s = ops().Add();
    EXPECT_TRUE(s.ok()) << s.ToString();
    return ops().Pointer().value();
  }
};

// Runs `body` in a second process: forked, on a thread of its own there, so
// that it opens its files afresh (its own handles, file objects and locks).
// Its exit code (0 = all went well).
inline int InOtherProcess(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    int code = 99;
    std::thread t([&] { code = body(); });
    t.join();
    ::_exit(code);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

// The integrity check of a closed file.
inline void ExpectSound(const std::string& path) {
  CheckReport report;
  Status s = CheckFile(path, "", &report);
  ASSERT_TRUE(s.ok()) << s.ToString();
  std::string all;
  for (const std::string& p : report.problems) all += p + "\n";
  EXPECT_TRUE(report.sound()) << all;
}

}  // namespace tessera::testing

namespace tessera::testing {

// A table with a unique key, an index, a dynamic index and a memo:
//   NAM:NAME STRING(20), NAM:NUM LONG, NAM:NOTE MEMO(100)
//   key 0 NAM:BYNAME NOCASE (NAME)        no duplicates
//   key 1 NAM:BYNUM DUP INDEX (NUM)       not maintained: built on request
//   key 2 NAM:DYN INDEX ()                a dynamic index
inline TableDeclaration NamesDeclaration(const std::string& name) {
  TableDeclaration d;
  d.name = name;
  d.attributes = kTableCreate | kTablePerThread;
  d.record_size = 24;
  AddField(&d, "NAM:NAME", FieldType::kString, 0, 20);
  AddField(&d, "NAM:NUM", FieldType::kLong, 20, 4);
  MemoDescription memo;
  memo.label = "NAM:NOTE";
  memo.size = 100;
  d.memos.push_back(memo);
  KeyDescription by_name;
  by_name.label = "NAM:BYNAME";
  by_name.attributes = kKeyNoCase;
  by_name.components = {KeyComponent::Ascending(0)};
  KeyDescription by_num;
  by_num.label = "NAM:BYNUM";
  by_num.attributes = kKeyDuplicates | kKeyIndex;
  by_num.components = {KeyComponent::Ascending(1)};
  KeyDescription dynamic;
  dynamic.label = "NAM:DYN";
  dynamic.attributes = kKeyIndex;
  d.keys = {by_name, by_num, dynamic};
  return d;
}

class Names : public Declared {
 public:
  explicit Names(const std::string& name) : Declared(NamesDeclaration(name)) {}
  void Set(const std::string& name, int32_t num) {
    std::fill(buffer.begin(), buffer.begin() + 20, ' ');
    std::memcpy(buffer.data(), name.data(), std::min<size_t>(name.size(), 20));
    std::memcpy(buffer.data() + 20, &num, 4);
  }
  std::string name() const {
    std::string s(buffer.begin(), buffer.begin() + 20);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }
  int32_t num() const {
    int32_t v = 0;
    std::memcpy(&v, buffer.data() + 20, 4);
    return v;
  }
  uint32_t Add(const std::string& name, int32_t num) {
    Set(name, num);
    Status s = ops().Add();
    EXPECT_TRUE(s.ok()) << s.ToString();
    return ops().Pointer().value();
  }
};

}  // namespace tessera::testing

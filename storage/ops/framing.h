// The framing of every table operation: the process-wide state it runs
// under, each thread's own state, and Run, which carries one operation
// from its locks to its posted error (table_ops.h lists the steps).
//
// Process-wide (the only global state of the layer):
//   transaction gate   a reader-writer gate with an owning thread: sharing
//                      for every operation, exclusive from a transaction
//                      phase's begin (35) to its end (39); the owner's own
//                      operations pass; nested begins of the owner count
//   table lock         one operation of one thread at a time
//   handle lock        guards the handles of declarations that are not
//                      per-thread
//   hooks              warning box, message translation, filter compiler
// Per thread: the handles of per-thread declarations and their file
// registry (the thread's open files), the posted error, the number of the
// operation in progress, the thread's build window.
//
// Lock order: gate, then table lock, then handle lock; never the other way.
// A wait (Pause) gives up the table lock and the gate and takes them back
// in that order, so a thread waiting for a lock of another process or
// thread holds nothing the others need.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "storage/file/file_registry.h"
#include "storage/ops/handle.h"
#include "storage/ops/table_ops.h"

namespace tessera::ops {

class TransactionGate {
 public:
  // A sharing operation. False when the caller owns the gate exclusively
  // (it passes without a share to give back).
  bool EnterShared();
  void LeaveShared();
  // Exclusive from a begin to its end; a begin of the owner nests.
  void EnterExclusive();
  // True when the owner's last nesting ended.
  bool LeaveExclusive();
  bool OwnedHere() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::thread::id owner_;
  int depth_ = 0;      // exclusive nesting of the owner
  int requests_ = 0;   // exclusive requests waiting
  int sharing_ = 0;    // sharing operations inside
};

using HandleMap = std::map<const TableDeclaration*, std::unique_ptr<TableHandle>>;

struct ProcessState {
  TransactionGate gate;
  std::mutex table_lock;
  std::atomic<std::thread::id> table_lock_owner;
  std::mutex handle_lock;
  HandleMap handles;  // declarations without the per-thread attribute
  uint64_t next_serial = 1;
  WarningHook warning;
  MessageTranslator translator;
  FilterCompiler filter_compiler;
};
ProcessState& Process();

struct ThreadState {
  ThreadState();
  ~ThreadState();  // closes this thread's tables
  TsrFileRegistry files;  // declared before the handles: closed after them
  HandleMap handles;
  PostedError error;
  Op op = Op::kNothing;
  BuildEvents* events = nullptr;
};
ThreadState& Thread();

// One operation in progress.
class OpCall {
 public:
  OpCall(Op op, TableDeclaration* declaration) : op(op), declaration(declaration) {}

  const Op op;
  TableDeclaration* const declaration;
  TableHandle* handle = nullptr;

  // Gives up the table lock and the gate for `ms` milliseconds and takes
  // them back. False when the handle did not outlive the wait (another
  // thread released or replaced it): the caller must not touch it.
  bool Pause(int ms);
  // Runs `call` with the table lock given up (the gate stays), e.g. a
  // window's answer to a build's progress. False as for Pause.
  bool Outside(const std::function<void()>& call);

  // Shown through the warning hook once the locks are given back.
  void Warn(std::string caption, std::string text);
  // Makes `h` the call's handle (the one a wait must find again).
  void Attach(TableHandle* h);
  // Runs `call` once the locks are given back (a window's notice).
  void Later(std::function<void()> call) { later_.push_back(std::move(call)); }
  // The handle is to be freed at the end of the call (104, 107).
  bool free_handle = false;
  // The freed handle's name (the handle itself is gone by the time an
  // error is posted).
  std::string freed_name;
  // The file-error code and text to post with a failure (a definition
  // report), when the body knows better than the code alone.
  std::string file_error_code, file_error;

 private:
  friend Status Run(Op, TableDeclaration&, const std::function<Status(OpCall&)>&);
  bool Relocate();
  bool shared_ = false;  // a share of the gate is held
  uint64_t serial_ = 0;
  std::vector<std::function<void()>> later_;
};

using Body = std::function<Status(OpCall&)>;

// Runs one operation with its framing.
Status Run(Op op, TableDeclaration& declaration, const Body& body);

// The handle of a declaration for this thread, or null (no locks taken;
// for reads of the record buffer outside an operation).
TableHandle* PeekHandle(const TableDeclaration& declaration);

// Closes the handle's table (the CLOSE operation's work): gives back its
// hold and table lock, drops the cursor, and releases its file.
Status CloseTable(TableHandle& h);

// The status of an internal failure pending on a handle.
Status FailureStatus(const TableHandle& h);

}  // namespace tessera::ops

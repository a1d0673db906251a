// The framing of table operations; see framing.h.
#include "storage/ops/framing.h"

#include <algorithm>
#include <new>

#include "storage/base/internal_failure.h"
#include "storage/env/env.h"
#include "storage/file/tsr_file.h"
#include "storage/txn/transaction.h"
#include "storage/ops/trace.h"

namespace tessera::ops {
namespace {

bool PerThread(const TableDeclaration& d) { return (d.attributes & kTablePerThread) != 0; }

// Operations that take the declaration's name, owner and driver string
// afresh (unless a property replaced them).
bool Refreshes(Op op) {
  switch (op) {
    case Op::kBuild: case Op::kCopy: case Op::kCreate: case Op::kEmpty: case Op::kName:
    case Op::kOpen: case Op::kPack: case Op::kRemove: case Op::kRename: case Op::kShare:
    case Op::kBytes: case Op::kSend: case Op::kGetProperty:
      return true;
    default:
      return false;
  }
}

// Reads and writes of records: they clear the touched marks of blobs.
bool ClearsBlobMarks(Op op) {
  switch (op) {
    case Op::kAdd: case Op::kAppend: case Op::kDelete: case Op::kGetByKey:
    case Op::kGetByNumber: case Op::kGetByKeyAndNumber: case Op::kNext: case Op::kPut:
    case Op::kPrevious: case Op::kPutAtNumber: case Op::kReget: case Op::kRegetKey:
      return true;
    default:
      return false;
  }
}

// Operations a handle with a pending internal failure still does.
bool WorksAfterFailure(Op op) {
  return op == Op::kClose || op == Op::kName || op == Op::kRemove;
}

void Refresh(TableHandle& h, const TableDeclaration& d) {
  if (!h.name_set) h.name = DeclaredName(d);
  if (!h.owner_set) h.owner = d.owner;
  if (!h.driver_set) h.driver = d.driver;
}

std::unique_ptr<TableHandle> BuildHandle(OpCall& call, TableDeclaration& d, Status* s) {
  auto h = std::make_unique<TableHandle>(&d);
  h->built_record = d.record;
  h->built_record_size = d.record_size;
  h->attributes = d.attributes;
  Refresh(*h, d);
  h->declared_layout = !d.fields.empty() || !d.memos.empty();
  if (h->declared_layout) {
    DefinitionReport report;
    *s = Describe(d, &h->definition, &report);
    if (!s->ok()) {
      call.file_error_code = report.code_text;
      call.file_error = report.text;
      return nullptr;
    }
  }
  for (const MemoDefinition& m : h->definition.memos) h->memo_labels.push_back(m.label);
  h->touched.assign(h->definition.memos.size(), false);
  *s = Status::OK();
  return h;
}

HandleMap& MapFor(const TableDeclaration& d) {
  return PerThread(d) ? Thread().handles : Process().handles;
}

// Finds (under the handle lock for shared declarations) the handle of `d`.
TableHandle* Find(const TableDeclaration& d) {
  HandleMap& map = MapFor(d);
  std::unique_lock<std::mutex> lock(Process().handle_lock, std::defer_lock);
  if (!PerThread(d)) lock.lock();
  auto it = map.find(&d);
  return it == map.end() ? nullptr : it->second.get();
}

void Insert(const TableDeclaration& d, std::unique_ptr<TableHandle> h) {
  HandleMap& map = MapFor(d);
  std::unique_lock<std::mutex> lock(Process().handle_lock, std::defer_lock);
  if (!PerThread(d)) lock.lock();
  map[&d] = std::move(h);
}

// Closes the handle's table and frees the handle (104).
Status Free(const TableDeclaration& d) {
  HandleMap& map = MapFor(d);
  std::unique_ptr<TableHandle> gone;
  {
    std::unique_lock<std::mutex> lock(Process().handle_lock, std::defer_lock);
    if (!PerThread(d)) lock.lock();
    auto it = map.find(&d);
    if (it == map.end()) return Status::OK();
    gone = std::move(it->second);
    map.erase(it);
  }
  return CloseTable(*gone);
}

// The end of an operation on an open table: commit, end the write intent,
// let the header be validated again by the next operation.
Status EndOfOperation(TableHandle& h) {
  TsrFile* f = h.table->file();
  if (f == nullptr) return Status::OK();
  return f->read_intent() ? f->EndOperation() : f->EndWriteIntent();
}

std::string FailureText(const std::string& file_name) {
  if (file_name.empty()) return kNoFileNameText;
  ProcessState& ps = Process();
  if (ps.translator) {
    std::string t = ps.translator(kCorruptionMessageNumber);
    if (!t.empty()) return t;
  }
  return kCorruptionText;
}

void Post(const OpCall& call, const Status& s, const std::string& file) {
  PostedError& e = Thread().error;
  e.code = s.code();
  e.operation = call.op;
  e.text = std::string(ErrorText(s.code()));
  if (e.text.empty()) e.text = s.message();
  e.file = file;
  e.detail = s.message();
  if (s.failure() != 0) {
    e.file_error_code = std::to_string(s.failure());
    e.file_error = FailureText(file);
  } else {
    e.file_error_code = call.file_error_code;
    e.file_error = call.file_error;
  }
}

Status Frame(OpCall& call, TableDeclaration& d, const Body& body) {
  const Op op = call.op;
  TableHandle* h = Find(d);
  const bool stale = h != nullptr && (h->tag != d.handle_tag || h->built_record != d.record ||
                                      h->built_record_size != d.record_size);
  // A busy handle (its build waits for its window) is never freed under
  // the build: it goes once the build is over.
  if (h != nullptr && op != Op::kReleaseHandle && !h->busy && (h->rebuild || stale)) {
    (void)Free(d);  // as 104; what it reports belongs to the old handle
    h = nullptr;
  }
  if (h == nullptr) {
    if (op == Op::kFreeHandle) return Status::Of(err::kUnsupportedFunction);
    if (op != Op::kReleaseHandle && op != Op::kClose) {
      Status s;
      std::unique_ptr<TableHandle> built = BuildHandle(call, d, &s);
      if (!built) return s;
      built->serial = Process().next_serial++;
      if (d.handle_tag == 0) d.handle_tag = built->serial;
      built->tag = d.handle_tag;
      h = built.get();
      Insert(d, std::move(built));
    }
  }
  call.Attach(h);
  if (h != nullptr && h->failure != 0 && !WorksAfterFailure(op)) return FailureStatus(*h);
  if (h != nullptr && Refreshes(op) && !h->busy) Refresh(*h, d);

  Status s;
  try {
    s = body(call);
  } catch (const InternalFailure& f) {
    s = Status::InternalFailure(f.number(), kCorruptionText);
  }
  h = call.handle;  // a wait may have lost it
  if (h == nullptr) return s;
  // The failure locks the table out until it is closed (a table the
  // operation closed already has nothing to lock).
  if (s.failure() != 0 && h->failure == 0 && h->open()) h->failure = s.failure();
  // A file locked out by an internal failure writes nothing more.
  if (h->open() && !h->building && h->failure == 0) {
    Status end = EndOfOperation(*h);
    if (s.ok() && !end.ok()) s = end;
    if (end.failure() != 0 && h->failure == 0) h->failure = end.failure();
  }
  if (ClearsBlobMarks(op)) {
    const TableDefinition& def = h->layout();
    for (size_t m = 0; m < h->touched.size() && m < def.memos.size(); ++m) {
      if (def.memos[m].blob()) h->touched[m] = false;
    }
  }
  if (s.code() == err::kInvalidRecordDeclaration || (op == Op::kCreate && !s.ok())) {
    h->rebuild = true;
  }
  h->last_result = s.code();
  if (h->trace_operations) {
    Trace(*h, std::string(OpName(op)) + " (" + std::to_string(static_cast<int>(op)) +
                  ") -> " + std::to_string(s.code()));
  }
  if (call.free_handle) {
    Status freed = Free(d);
    if (s.ok()) s = freed;
  }
  return s;
}

}  // namespace

// --- the gate ----------------------------------------------------------------------

namespace {
// Shares of the gate this thread holds: an operation run from inside
// another (a window answering a build's progress) passes at once, or it
// would wait for an exclusive request that waits for the outer share.
thread_local int shares_here = 0;
}  // namespace

bool TransactionGate::EnterShared() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (depth_ > 0 && owner_ == std::this_thread::get_id()) return false;
  if (shares_here == 0) changed_.wait(lock, [&] { return depth_ == 0 && requests_ == 0; });
  ++sharing_;
  ++shares_here;
  return true;
}

void TransactionGate::LeaveShared() {
  std::lock_guard<std::mutex> lock(mutex_);
  --sharing_;
  --shares_here;
  changed_.notify_all();
}

void TransactionGate::EnterExclusive() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (depth_ > 0 && owner_ == std::this_thread::get_id()) {
    ++depth_;
    return;
  }
  ++requests_;
  changed_.wait(lock, [&] { return depth_ == 0 && sharing_ == 0; });
  --requests_;
  owner_ = std::this_thread::get_id();
  depth_ = 1;
}

bool TransactionGate::LeaveExclusive() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (depth_ == 0 || owner_ != std::this_thread::get_id()) return false;
  if (--depth_ > 0) return false;
  owner_ = std::thread::id();
  changed_.notify_all();
  return true;
}

bool TransactionGate::OwnedHere() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return depth_ > 0 && owner_ == std::this_thread::get_id();
}

// --- state ---------------------------------------------------------------------------

ProcessState& Process() {
  static ProcessState* state = new ProcessState;  // lives as long as the process
  return *state;
}

ThreadState::ThreadState() = default;

ThreadState::~ThreadState() {
  if (handles.empty()) return;
  ProcessState& ps = Process();
  const bool mine = ps.table_lock_owner.load() == std::this_thread::get_id();
  if (!mine) ps.table_lock.lock();
  for (auto& [d, h] : handles) (void)CloseTable(*h);
  handles.clear();
  if (!mine) ps.table_lock.unlock();
}

ThreadState& Thread() {
  thread_local ThreadState state;
  return state;
}

TableHandle* PeekHandle(const TableDeclaration& declaration) { return Find(declaration); }

// --- waits ---------------------------------------------------------------------------

void OpCall::Warn(std::string caption, std::string text) {
  Later([caption = std::move(caption), text = std::move(text)] {
    const WarningHook hook = Process().warning;
    if (hook) hook(caption, text);
  });
}

void OpCall::Attach(TableHandle* h) {
  handle = h;
  serial_ = h != nullptr ? h->serial : 0;
}

bool OpCall::Relocate() {
  TableHandle* now = Find(*declaration);
  if (handle == nullptr || now != handle || now->serial != serial_) {
    handle = nullptr;
    return false;
  }
  return true;
}

bool OpCall::Pause(int ms) {
  ProcessState& ps = Process();
  ps.table_lock_owner = std::thread::id();
  ps.table_lock.unlock();
  if (shared_) ps.gate.LeaveShared();
  Env::Default()->SleepMillis(ms);
  shared_ = ps.gate.EnterShared();
  ps.table_lock.lock();
  ps.table_lock_owner = std::this_thread::get_id();
  return Relocate();
}

bool OpCall::Outside(const std::function<void()>& call) {
  ProcessState& ps = Process();
  ps.table_lock_owner = std::thread::id();
  ps.table_lock.unlock();
  call();
  ps.table_lock.lock();
  ps.table_lock_owner = std::this_thread::get_id();
  return Relocate();
}

// --- one operation -------------------------------------------------------------------

Status Run(Op op, TableDeclaration& declaration, const Body& body) {
  ProcessState& ps = Process();
  ThreadState& ts = Thread();
  ts.error = PostedError{};
  OpCall call(op, &declaration);
  if (op == Op::kTransactionBegin) {
    ps.gate.EnterExclusive();
    ts.op = op;
    return Status::OK();
  }
  if (op == Op::kTransactionEnd) {
    ts.op = op;
    (void)ps.gate.LeaveExclusive();
    return Status::OK();
  }
  if (ps.table_lock_owner.load() == std::this_thread::get_id()) {
    // A hook called inside an operation (a filter, a warning) must not
    // start another: it would wait for itself.
    Status s = Status::Error(err::kFileSystemError,
                             "a table operation was started inside another one");
    Post(call, s, DeclaredName(declaration));
    return s;
  }
  call.shared_ = ps.gate.EnterShared();
  ps.table_lock.lock();
  ps.table_lock_owner = std::this_thread::get_id();
  ts.op = op;

  Status s;
  try {
    s = Frame(call, declaration, body);
  } catch (const InternalFailure& f) {
    s = Status::InternalFailure(f.number(), kCorruptionText);
  } catch (const std::bad_alloc&) {
    s = Status::Of(err::kInsufficientMemory);
  }
  if (!s.ok()) {
    const std::string file = call.handle != nullptr ? call.handle->name : DeclaredName(declaration);
    Post(call, s, file);
  }
  ps.table_lock_owner = std::thread::id();
  ps.table_lock.unlock();
  if (call.shared_) ps.gate.LeaveShared();
  for (const auto& later : call.later_) later();
  return s;
}

// --- closing -------------------------------------------------------------------------

Status FailureStatus(const TableHandle& h) {
  return Status::InternalFailure(h.failure, h.name.empty() ? kNoFileNameText : kCorruptionText);
}

Status CloseTable(TableHandle& h) {
  Status s;
  if (h.table != nullptr) {
    TsrFile* file = h.table->file();
    if (file != nullptr) {
      if (h.failure != 0) {
        file->ReleaseApplicationLocks();
      } else {
        if (h.held) (void)file->ReleaseApplicationLock(h.current);
        if (h.table_locked) (void)file->ReleaseApplicationLock(h.table->number());
      }
      // The file's last table closing closes the file: its handle's locks go
      // with it, and a transaction it took part in hears of it (the file's
      // leave hook).
    }
    s = h.table->Close();
    h.table.reset();
  }
  h.failure = 0;
  h.held = false;
  h.table_locked = false;
  h.watching = false;
  h.memos_not_loaded = false;
  h.current = 0;
  h.saved.clear();
  h.cursor.made = false;
  h.cursor.image.clear();
  h.want_hold = h.want_watch = h.want_nomemo = false;
  h.resync.reset();
  return s;
}

std::string DeclaredName(const TableDeclaration& d) {
  std::string name;
  const NameVariable& v = d.name_variable;
  if (v.data == nullptr) {
    name = d.name;
  } else if (v.form == NameForm::kFixed) {
    name.assign(v.data, v.size);
  } else if (v.form == NameForm::kZeroTerminated) {
    name.assign(v.data, std::find(v.data, v.data + v.size, '\0'));
  } else if (v.size > 0) {
    const size_t length = std::min<size_t>(static_cast<uint8_t>(v.data[0]), v.size - 1);
    name.assign(v.data + 1, length);
  }
  // A name held in a fixed-length variable is padded with blanks; a file
  // name never ends in one.
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name;
}

TableHandle::~TableHandle() = default;

std::span<uint8_t> TableHandle::buffer() {
  if (!declared_layout) return own_buffer;
  return std::span<uint8_t>(declaration->record, declaration->record_size);
}

}  // namespace tessera::ops

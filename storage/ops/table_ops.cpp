// The table operations; see table_ops.h. Every member runs its body inside
// Run's framing (framing.h); the cursor layer is cursor.h, options
// driver_options.h, properties and memos properties.cpp, saved states
// state.cpp.
#include "storage/ops/table_ops.h"

#include <algorithm>

#include "storage/base/internal_failure.h"
#include "storage/env/env.h"
#include "storage/file/tsr_file.h"
#include "storage/ops/cursor.h"
#include "storage/ops/driver_options.h"
#include "storage/ops/framing.h"
#include "storage/txn/transaction.h"
#include "storage/ops/operations.h"
#include "storage/ops/ops_env.h"
#include "storage/ops/trace.h"
#include "storage/table/table_catalogue.h"

namespace tessera {

using ops::OpCall;
using ops::TableHandle;

namespace ops {

// Picks the file registries from TableOpsEnv() alone. Under Env::Default() it uses the
// process-wide TsrFileRegistry and the calling thread's own file set. Under any other environment
// both come from TableOpsRegistry for that environment, with the second argument telling the
// thread-level registry (true) from the other one (false).
TableServices ServicesFor(const TableHandle&) {
  TableServices s;
  s.env = TableOpsEnv();
  if (s.env == Env::Default()) {
    s.files = &TsrFileRegistry::Process();
    s.thread_files = &Thread().files;
  } else {
    s.files = &TableOpsRegistry(s.env, false);
    s.thread_files = &TableOpsRegistry(s.env, true);
  }
  return s;
}

// Builds the open options from the handle. The owner serves as the password, the kTablePerThread
// attribute bit sets per_thread, and decimal_check is copied. The caller supplies the mode, so
// create, remove, copy and open can share the rest.
OpenOptions OptionsFor(const TableHandle& h, uint32_t mode) {
  OpenOptions o;
  o.mode = mode;
  o.password = h.owner;
  o.per_thread = (h.attributes & kTablePerThread) != 0;
  o.decimal_check = h.decimal_check;
  return o;
}

namespace {

Status NoName() { return Status::Of(err::kInvalidFilename); }

// Returned while busy is set. WindowProgress::Report sets busy for as long as the window answers a
// progress report.
Status Busy() {
  return Status::Error(err::kAccessDenied, "the table is being built");
}

// The declaration as the handle sees it: the attribute byte with the
// handle's settable bits.
TableDeclaration View(const TableHandle& h) {
  // A copy, so that the handle's settable attribute bits replace the declaration's without
  // changing the declaration the caller owns.
  TableDeclaration d = *h.declaration;
  d.attributes = h.attributes;
  return d;
}

}  // namespace

// The order matters. The busy, name and write-only checks come first. The driver string is applied
// next, and it may leave a failure. Any table already on the handle is closed, and only then is
// the new HandleTable opened. The handle's fields are set only after a successful open, so a
// failed open leaves the handle closed and unchanged apart from that close.
Status OpenTable(OpCall& call, uint32_t mode) {
  TableHandle& h = *call.handle;
  if (h.busy) return Busy();
  if (h.name.empty()) return NoName();
  if (mode::Access(mode) == mode::kWriteOnly) {
    return Status::Of(err::kAccessDenied, "write-only access");
  }
  // Options from the driver string go onto the handle before opening. If applying them records a
  // failure, the open stops with that failure's status.
  ApplyDriverString(h, h.driver);
  if (h.failure != 0) return FailureStatus(h);
  // Reopening an open handle closes its current table first; the close result is not reported.
  if (h.open()) (void)CloseTable(h);
  mode &= ~mode::kCreate;  // an open never creates
  auto table = std::make_unique<HandleTable>(ServicesFor(h));
  const TableDeclaration view = View(h);
  DefinitionReport report;
  // With no declared fields, nullptr is passed instead of a view, so the table opens with its own
  // definition, which the handle then adopts below.
  Status s = table->Open(h.name, h.declared() ? &view : nullptr, OptionsFor(h, mode), &report);
  if (!s.ok()) {
    // The file's error code and text are kept on the call next to the failing status.
    call.file_error_code = report.code_text;
    call.file_error = report.text;
    return s;
  }
  h.table = std::move(table);
  h.access_mode = mode;
  h.write_access = mode::Access(mode) != mode::kReadOnly;
  // Restrictive only when one of the bits in 0x30 is present and the sharing part is not
  // kDenyNone.
  h.restrictive = (mode & 0x30) != 0 && mode::Sharing(mode) != mode::kDenyNone;
  // An undeclared handle takes the table's definition and gets its own zero-filled buffer of
  // exactly record_length bytes.
  if (!h.declared()) {
    h.definition = h.table->definition();
    h.own_buffer.assign(h.table->record_length(), 0);
  }
  // One touched flag per memo of the opened definition, all false. The cursor, current record and
  // saved entries are reset so that nothing from an earlier table carries over.
  h.touched.assign(h.table->definition().memos.size(), false);
  h.cursor = CursorState{};
  h.current = 0;
  h.saved.clear();
  return Status::OK();
}

namespace {

// --- tables --------------------------------------------------------------------

Status CreateTable(TableHandle& h) {
  // The create attribute is checked before anything else, so a handle without kTableCreate gets
  // kNoCreateAttribute even when it is also busy or unnamed.
  if ((h.attributes & kTableCreate) == 0) return Status::Of(err::kNoCreateAttribute);
  if (h.busy) return Busy();
  if (h.name.empty()) return NoName();
  if (!h.declared()) {
    return Status::Error(err::kInvalidRecordDeclaration,
                         "a table is created from a declaration with fields");
  }
  (void)CloseTable(h);
  // The table is a local created and closed here, and the handle itself stays closed afterwards. A
  // create error wins over a close error; when the create succeeds, the close result is returned.
  HandleTable table(ServicesFor(h));
  const TableDeclaration view = View(h);
  Status s = table.Create(h.name, view, OptionsFor(h, kCreateMode));
  Status closed = table.Close();
  return s.ok() ? closed : s;
}

Status RemoveTable(TableHandle& h) {
  if (h.busy) return Busy();
  if (h.name.empty()) return NoName();
  // Closed first, so that the file can go with its last table.
  (void)CloseTable(h);
  // kChangeMode is the open mode the catalogue uses for the removal.
  return TableCatalogue::Remove(ServicesFor(h), h.name, OptionsFor(h, kChangeMode));
}

// Both names must be non-empty. A rename closes the handle first, while a copy leaves its table
// open.
Status CopyTable(TableHandle& h, const std::string& destination, bool rename) {
  if (h.busy) return Busy();
  if (h.name.empty() || destination.empty()) return NoName();
  if (rename) (void)CloseTable(h);
  const OpenOptions o = OptionsFor(h, kChangeMode);
  return rename ? TableCatalogue::Rename(ServicesFor(h), h.name, destination, o)
                : TableCatalogue::Copy(ServicesFor(h), h.name, destination, o);
}

// Needs an open, non-busy table opened with write access. The hold is released before emptying.
// Afterwards there is no current record and the watch is off, even when Empty fails.
Status EmptyTable(TableHandle& h) {
  Status s = CheckOpen(h);
  if (!s.ok()) return s;
  if (h.busy) return Busy();
  if (!h.write_access) return Status::Of(err::kAccessDenied, "the table is open read only");
  ReleaseHold(h);
  s = h.table->Empty();
  h.current = 0;
  h.watching = false;
  return s;
}

// --- builds --------------------------------------------------------------------

DeferredBuild MakeBuild(Op op, int key = -1, std::string_view components = {},
                        std::optional<std::string> filter_text = std::nullopt,
                        RecordPredicate filter = {}) {
  // The components are copied into an owned string because the build may be stored on the handle
  // and run later, after the caller's string_view is gone.
  DeferredBuild b;
  b.op = op;
  b.key = key;
  b.components = std::string(components);
  b.filter_text = std::move(filter_text);
  b.filter = std::move(filter);
  return b;
}

// The progress hook of a deferred build: tells the thread's window with the
// table lock given up.
class WindowProgress final : public BuildProgress {
 public:
  // Holds the call by reference. Report rereads call_.handle each time, because the handle can
  // change while the window runs.
  WindowProgress(OpCall& call, BuildEvents* events) : call_(call), events_(events) {}
  // Stores the percent on the handle before anything else. With no events hook it never asks to
  // cancel.
  bool Report(int percent) override {
    TableHandle* h = call_.handle;
    h->percent = percent;
    if (events_ == nullptr) return false;
    bool cancel = false;
    // While busy is set, Close and ReleaseHandle only mark the handle and clear busy. Report finds
    // that cleared flag once the window returns.
    h->busy = true;
    TableDeclaration& d = *call_.declaration;
    // The window's answer runs through call_.Outside; a false result from it counts the same as a
    // cleared busy flag.
    const bool kept = call_.Outside([&] { cancel = events_->Progress(d, percent); });
    // The window closed or released the table while it answered: the build
    // cannot go on over it.
    if (!kept || !call_.handle->busy) RaiseInternalFailure(failure::kBuildTableLeft);
    // Busy is cleared before the window's cancel answer goes back to the build.
    call_.handle->busy = false;
    return cancel;
  }

 private:
  OpCall& call_;
  BuildEvents* events_;
};

// An unopened table is opened here with kOpenDenyWrite and closed again at the end. A table that
// was already open must have read-write access. Key and index builds check their key first.
Status RunBuild(OpCall& call, const DeferredBuild& b, BuildProgress* progress) {
  TableHandle* h = call.handle;
  bool opened_here = false;
  if (!h->open()) {
    Status s = OpenTable(call, kOpenDenyWrite);
    if (!s.ok()) return s;
    opened_here = true;
  } else if (mode::Access(h->access_mode) != mode::kReadWrite) {
    return Status::Of(err::kAccessDenied, "the table is not open for reading and writing");
  }
  if (b.op == Op::kBuildKey || b.op == Op::kBuildIndex || b.op == Op::kBuildIndexFilter) {
    Status s = CheckKey(*h, b.key);
    if (!s.ok()) return s;
  }
  // The progress step is given only along with a hook, and 0 otherwise. The hold is released
  // before the build starts.
  h->table->set_full_build(h->full_build);
  h->table->set_build_progress(progress, progress != nullptr ? h->progress_step : 0);
  ReleaseHold(*h);
  Status s;
  switch (b.op) {
    case Op::kBuild:
    case Op::kPack:
      s = h->table->BuildAllKeys();
      break;
    case Op::kBuildKey:
      s = h->table->BuildKey(b.key);
      break;
    default: {
      RecordFilter filter;
      // An empty RecordFilter is passed when no predicate was given; otherwise the predicate is
      // wrapped with the same record and number arguments.
      if (b.filter) filter = [&](std::span<const uint8_t> record, uint32_t n) {
        return b.filter(record, n);
      };
      s = h->table->BuildDynamicIndex(b.key, b.components, filter);
      break;
    }
  }
  // call.handle is read again after the build. If it is gone or closed, the build's status is
  // returned without the cleanup below.
  h = call.handle;
  if (h == nullptr || !h->open()) return s;
  h->table->set_build_progress(nullptr, 0);
  // PACK writes the full_build setting back and, after a successful build, truncates the file
  // inside RunWrite. Any other build turns full_build off, so a full build applies to one build
  // only.
  if (b.op == Op::kPack) {
    h->table->set_full_build(h->full_build);  // PACK leaves the setting as it was
    if (s.ok()) {
      TsrFile* file = h->table->file();
      s = h->table->RunWrite([file] { return file->Truncate(); });
    }
  } else {
    h->full_build = false;
  }
  // A table opened here is closed again. A close error is reported only when the build itself
  // succeeded.
  if (opened_here) {
    Status closed = CloseTable(*h);
    if (s.ok()) s = closed;
  }
  return s;
}

// A filter given as text is compiled into b.filter with the process's filter compiler before the
// build runs or is posted. If no compiler is set, this fails with kUnsupportedFunction.
Status Build(OpCall& call, DeferredBuild b) {
  TableHandle& h = *call.handle;
  if (h.busy) return Busy();
  if (b.op == Op::kBuildIndexFilter && !b.filter) {
    const FilterCompiler compiler = Process().filter_compiler;
    if (!compiler) {
      return Status::Error(err::kUnsupportedFunction, "no filter compiler for a filter text");
    }
    // The filter is compiled against the table's layout: open it if need be.
    if (!h.open()) {
      // If the table is opened here for compiling, it stays open, and RunBuild then treats it as
      // already open.
      Status s = OpenTable(call, kOpenDenyWrite);
      if (!s.ok()) return s;
    }
    Status s = compiler(*b.filter_text, h.layout(), &b.filter);
    if (!s.ok()) return s;
  }
  // progress_events is one-shot. It is cleared here, the build is stored as the handle's deferred
  // build, and OK returns at once. BuildPosted is sent through call.Later, and the build itself
  // waits for RunDeferredBuild.
  if (h.progress_events) {
    // Posted to the window; it runs the build with RunDeferredBuild.
    h.progress_events = false;
    h.deferred = std::move(b);
    BuildEvents* events = Thread().events;
    TableDeclaration* d = call.declaration;
    if (events != nullptr) call.Later([events, d] { events->BuildPosted(*d); });
    return Status::OK();
  }
  return RunBuild(call, b, nullptr);
}

// Does nothing when no build is waiting. The stored build is moved out and reset before running,
// so a repeated call finds nothing to do.
Status RunDeferred(OpCall& call) {
  TableHandle& h = *call.handle;
  if (!h.deferred) return Status::OK();
  if (h.busy) return Busy();
  const DeferredBuild b = std::move(*h.deferred);
  h.deferred.reset();
  BuildEvents* events = Thread().events;
  WindowProgress progress(call, events);
  // building and percent stay set while RunBuild runs with a WindowProgress hook.
  h.building = true;
  h.percent = 0;
  Status s = RunBuild(call, b, &progress);
  TableHandle* now = call.handle;
  if (now == nullptr) return s;
  now->building = false;
  // The Completed hook gets the build's status code. A cancel answer turns only a successful
  // status into kBuildCancelled; an error stays as it was.
  if (events != nullptr) {
    bool cancel = false;
    TableDeclaration& d = *call.declaration;
    const int code = s.code();
    (void)call.Outside([&] { cancel = events->Completed(d, code); });
    if (cancel && s.ok()) s = Status::Of(err::kBuildCancelled);
  }
  now = call.handle;
  // Close and ReleaseHandle, when they came during the build, only set these flags, and the work
  // is done here. A close error replaces the status only when the status was OK, and a release
  // sets free_handle on the call.
  if (now != nullptr && now->close_after_build) {
    now->close_after_build = false;
    Status closed = CloseTable(*now);
    if (s.ok() && !closed.ok()) s = closed;
  }
  if (now != nullptr && now->release_after_build) {
    now->release_after_build = false;
    call.free_handle = true;
  }
  return s;
}

// --- locks ----------------------------------------------------------------------

Status LockTable(OpCall& call, int seconds) {
  // Returns OK at once when this handle already holds the table lock. Otherwise it retries
  // TakeLock until it succeeds, the handle closes, or the timeout passes.
  TableHandle* h = call.handle;
  Status s = CheckOpen(*h);
  if (!s.ok()) return s;
  if (h->table_locked) return Status::OK();
  Env* env = Env::Default();
  const uint32_t began = env->ClockHundredths();
  for (;;) {
    s = TakeLock(*h, h->table->number());
    if (s.ok()) {
      h->table_locked = true;
      return s;
    }
    // Pause returning false ends the wait with kFileNotOpen.
    if (seconds < 0) {
      // Without a timeout: again and again, letting the others work.
      if (!call.Pause(10)) return Status::Of(err::kFileNotOpen);
    } else {
      if (h->trace_locks) Trace(*h, "Locking failed with error " + std::to_string(s.code()));
      if (!call.Pause(1000)) return Status::Of(err::kFileNotOpen);
      // Elapsed time is counted in hundredths through unsigned subtraction, which also holds
      // across a clock wrap. With seconds 5 the limit is 500. With seconds 0, one failed try and
      // one pause end in kFileAlreadyLocked.
      if (env->ClockHundredths() - began >= static_cast<uint32_t>(seconds) * 100u) {
        return Status::Of(err::kFileAlreadyLocked);
      }
    }
    // The pause lets other work run, so the handle is read again and a closed table ends the wait.
    h = call.handle;
    if (!h->open()) return Status::Of(err::kFileNotOpen);
  }
}

// The lock is given back only when it is held, and the flag always ends false, so unlocking twice
// is harmless.
Status UnlockTable(TableHandle& h) {
  Status s = CheckOpen(h);
  if (!s.ok()) return s;
  if (h.table_locked) GiveLock(h, h.table->number());
  h.table_locked = false;
  return Status::OK();
}

// --- counts ---------------------------------------------------------------------

Status CountRecords(TableHandle& h, int key, uint32_t* out) {
  *out = 0;
  // A negative key counts data records through kDataCounterIndex. A key of 0 or above is first
  // checked with CheckKey and then narrowed to uint8_t.
  Status s = key < 0 ? CheckOpen(h) : CheckKey(h, key);
  if (!s.ok()) return s;
  int32_t count = 0;
  // *out was zeroed first, so a failed check leaves 0. A negative count from Records also becomes
  // 0.
  s = h.table->Records(key < 0 ? kDataCounterIndex : static_cast<uint8_t>(key), &count);
  *out = static_cast<uint32_t>(std::max(count, 0));
  return s;
}

// Runs an operation whose body needs the handle (all but 7 and 104 have
// one; those do nothing without).
Status Do(TableDeclaration& d, Op op, const std::function<Status(OpCall&, TableHandle&)>& body) {
  // Bodies that can lose the handle take the OpCall and must read call.handle again rather than
  // keep the reference.
  return ops::Run(op, d, [&](OpCall& call) -> Status {
    if (call.handle == nullptr) return Status::OK();
    return body(call, *call.handle);
  });
}

// The value travels with a failing status too, so value() after an error returns whatever the body
// left, often the zero it started with.
template <class T>
Result<T> Value(const Status& s, T value) {
  if (s.ok()) return Result<T>(std::move(value));
  return Result<T>(s, std::move(value));
}

}  // namespace
}  // namespace ops

using ops::Do;

// --- names and the posted error -----------------------------------------------------

const char* OpName(Op op) {
  // Every Op listed here has a fixed display name; any other value gets "?".
  switch (op) {
    case Op::kAdd: return "ADD";
    case Op::kBof: return "BOF";
    case Op::kBuild: return "BUILD";
    case Op::kAppend: return "APPEND";
    case Op::kBuildIndex: return "BUILD index";
    case Op::kBuildKey: return "BUILD key";
    case Op::kClose: return "CLOSE";
    case Op::kCommit: return "COMMIT";
    case Op::kCopy: return "COPY";
    case Op::kCreate: return "CREATE";
    case Op::kDelete: return "DELETE";
    case Op::kDuplicate: return "DUPLICATE";
    case Op::kEmpty: return "EMPTY";
    case Op::kEof: return "EOF";
    case Op::kGetByKey: return "GET key";
    case Op::kGetByNumber: return "GET number";
    case Op::kGetByKeyAndNumber: return "GET key number";
    case Op::kHold: return "HOLD";
    case Op::kHoldTimeout: return "HOLD timeout";
    case Op::kLock: return "LOCK";
    case Op::kLockTimeout: return "LOCK timeout";
    case Op::kLogout: return "LOGOUT";
    case Op::kName: return "NAME";
    case Op::kNext: return "NEXT";
    case Op::kOpen: return "OPEN";
    case Op::kPack: return "PACK";
    case Op::kPointer: return "POINTER";
    case Op::kPointerKey: return "POINTER key";
    case Op::kFlush: return "FLUSH";
    case Op::kPut: return "PUT";
    case Op::kPrevious: return "PREVIOUS";
    case Op::kRecords: return "RECORDS";
    case Op::kRecordsKey: return "RECORDS key";
    case Op::kBuildIndexFilter: return "BUILD index filter";
    case Op::kTransactionBegin: return "transaction begin";
    case Op::kRelease: return "RELEASE";
    case Op::kRemove: return "REMOVE";
    case Op::kRename: return "RENAME";
    case Op::kTransactionEnd: return "transaction end";
    case Op::kRollback: return "ROLLBACK";
    case Op::kSetRecordOrder: return "SET";
    case Op::kSetKeyValueRecordOrder: return "SET key value";
    case Op::kSetAtNumber: return "SET number";
    case Op::kSetKey: return "SET key";
    case Op::kSetKeyFromValue: return "SET key from value";
    case Op::kSetKeyAtNumber: return "SET key number";
    case Op::kSetKeyAtValueAndNumber: return "SET key value number";
    case Op::kShare: return "SHARE";
    case Op::kSkip: return "SKIP";
    case Op::kUnlock: return "UNLOCK";
    case Op::kBytes: return "BYTES";
    case Op::kPutAtNumber: return "PUT number";
    case Op::kDuplicateKey: return "DUPLICATE key";
    case Op::kWatch: return "WATCH";
    case Op::kSend: return "SEND";
    case Op::kPosition: return "POSITION";
    case Op::kPositionKey: return "POSITION key";
    case Op::kReset: return "RESET";
    case Op::kResetKey: return "RESET key";
    case Op::kNoMemo: return "NOMEMO";
    case Op::kReget: return "REGET";
    case Op::kRegetKey: return "REGET key";
    case Op::kSetProperty: return "set property";
    case Op::kGetProperty: return "get property";
    case Op::kCurrentKey: return "current key";
    case Op::kReadMemoPart: return "read memo";
    case Op::kWriteMemoPart: return "write memo";
    case Op::kMemoSize: return "memo size";
    case Op::kSetMemoProperty: return "set memo property";
    case Op::kGetMemoProperty: return "get memo property";
    case Op::kClear: return "CLEAR";
    case Op::kRunDeferredBuild: return "run build";
    case Op::kSetKeyProperty: return "set key property";
    case Op::kGetKeyProperty: return "get key property";
    case Op::kStream: return "STREAM";
    case Op::kEndStream: return "end STREAM";
    case Op::kMoreRecordsThan: return "more records than";
    case Op::kSaveState: return "save state";
    case Op::kRestoreState: return "restore state";
    case Op::kFreeState: return "free state";
    case Op::kReleaseHandle: return "release handle";
    default: return "?";
  }
}

// An empty string when code is 0. Otherwise the text, followed by the file details in brackets
// when there are any. For example, text "X" with file_error "" and file_error_code "C" gives "X
// (C)", and with file_error "E" it gives "X (E C)".
std::string PostedError::ErrorText() const {
  if (code == 0) return {};
  if (file_error.empty() && file_error_code.empty()) return text;
  std::string out = text + " (" + file_error;
  if (!file_error_code.empty()) out += (file_error.empty() ? "" : " ") + file_error_code;
  return out + ")";
}

// Taken from the calling thread's state, so each thread sees its own last error.
const PostedError& LastError() { return ops::Thread().error; }

TableNameParts SplitName(const std::string& name) {
  // The name is split with Env::Default(), whatever TableOpsEnv() returns.
  const TableName split = SplitTableName(name, Env::Default());
  return {split.file, split.table, split.full()};
}

// The warning hook, translator and filter compiler are process-wide; the build events are set per
// thread.
void SetWarningHook(WarningHook hook) { ops::Process().warning = std::move(hook); }
void SetMessageTranslator(MessageTranslator translator) {
  ops::Process().translator = std::move(translator);
}
void SetFilterCompiler(FilterCompiler compiler) {
  ops::Process().filter_compiler = std::move(compiler);
}
void SetThreadBuildEvents(BuildEvents* events) { ops::Thread().events = events; }

// --- the record buffer ------------------------------------------------------------

std::span<uint8_t> TableOps::Record() const {
  // With a handle, this is the handle's buffer. Without one, it is the declaration's own record
  // storage, but only if the declaration has fields or memos; otherwise an empty span.
  if (TableHandle* h = ops::PeekHandle(*declaration_)) return h->buffer();
  if (!declaration_->fields.empty() || !declaration_->memos.empty()) {
    return std::span<uint8_t>(declaration_->record, declaration_->record_size);
  }
  return {};
}

TableDefinition TableOps::Definition() const {
  // Without a handle the definition is empty.
  if (TableHandle* h = ops::PeekHandle(*declaration_)) return h->layout();
  return {};
}

// --- tables ---------------------------------------------------------------------------

Status TableOps::Open(uint32_t mode) {
  // Open and Share reach the same OpenTable and differ only in the op code given to the framing;
  // the caller's mode decides the sharing.
  return Do(*declaration_, Op::kOpen, [&](OpCall& c, TableHandle&) { return ops::OpenTable(c, mode); });
}

Status TableOps::Share(uint32_t mode) {
  return Do(*declaration_, Op::kShare, [&](OpCall& c, TableHandle&) { return ops::OpenTable(c, mode); });
}

Status TableOps::Close() {
  return Do(*declaration_, Op::kClose, [](OpCall&, TableHandle& h) {
    if (h.busy) {
      // Its build waits for the window: it is closed when the build ends.
      h.close_after_build = true;
      // Clearing busy is the signal WindowProgress::Report checks when the window returns. The
      // build then ends there, and RunDeferred performs the close.
      h.busy = false;
      return Status::OK();
    }
    return ops::CloseTable(h);
  });
}

Status TableOps::Create() {
  return Do(*declaration_, Op::kCreate, [](OpCall&, TableHandle& h) { return ops::CreateTable(h); });
}

Status TableOps::Remove() {
  return Do(*declaration_, Op::kRemove, [](OpCall&, TableHandle& h) { return ops::RemoveTable(h); });
}

Status TableOps::Copy(const std::string& destination) {
  return Do(*declaration_, Op::kCopy,
            [&](OpCall&, TableHandle& h) { return ops::CopyTable(h, destination, false); });
}

Status TableOps::Rename(const std::string& destination) {
  return Do(*declaration_, Op::kRename,
            [&](OpCall&, TableHandle& h) { return ops::CopyTable(h, destination, true); });
}

Status TableOps::Empty() {
  return Do(*declaration_, Op::kEmpty, [](OpCall&, TableHandle& h) { return ops::EmptyTable(h); });
}

// --- builds ---------------------------------------------------------------------------

Status TableOps::Build() {
  // Every build entry only packs a DeferredBuild, and Build decides whether it runs now or is
  // posted to the window.
  return Do(*declaration_, Op::kBuild,
            [](OpCall& c, TableHandle&) { return ops::Build(c, ops::MakeBuild(Op::kBuild)); });
}

Status TableOps::Pack() {
  return Do(*declaration_, Op::kPack,
            [](OpCall& c, TableHandle&) { return ops::Build(c, ops::MakeBuild(Op::kPack)); });
}

Status TableOps::BuildKey(int key) {
  return Do(*declaration_, Op::kBuildKey,
            [&](OpCall& c, TableHandle&) { return ops::Build(c, ops::MakeBuild(Op::kBuildKey, key)); });
}

Status TableOps::BuildIndex(int key, std::string_view components) {
  return Do(*declaration_, Op::kBuildIndex, [&](OpCall& c, TableHandle&) {
    return ops::Build(c, ops::MakeBuild(Op::kBuildIndex, key, components));
  });
}

Status TableOps::BuildIndex(int key, std::string_view components, std::string_view filter) {
  // The filter text is compiled in Build before the build runs.
  return Do(*declaration_, Op::kBuildIndexFilter, [&](OpCall& c, TableHandle&) {
    return ops::Build(c, ops::MakeBuild(Op::kBuildIndexFilter, key, components,
                                         std::string(filter)));
  });
}

Status TableOps::BuildIndex(int key, std::string_view components, RecordPredicate filter) {
  // A predicate given directly needs no compiler.
  return Do(*declaration_, Op::kBuildIndexFilter, [&](OpCall& c, TableHandle&) {
    return ops::Build(c, ops::MakeBuild(Op::kBuildIndexFilter, key, components,
                                         std::nullopt, filter));
  });
}

Status TableOps::RunDeferredBuild() {
  return Do(*declaration_, Op::kRunDeferredBuild,
            [](OpCall& c, TableHandle&) { return ops::RunDeferred(c); });
}

// --- records ---------------------------------------------------------------------------

Status TableOps::Add() {
  // Add and Append differ only in the flag passed to AddRecord.
  return Do(*declaration_, Op::kAdd, [](OpCall&, TableHandle& h) { return ops::AddRecord(h, true); });
}

Status TableOps::Append() {
  return Do(*declaration_, Op::kAppend,
            [](OpCall&, TableHandle& h) { return ops::AddRecord(h, false); });
}

Status TableOps::Delete() {
  return Do(*declaration_, Op::kDelete, [](OpCall&, TableHandle& h) { return ops::DeleteCurrent(h); });
}

Status TableOps::Put() {
  return Do(*declaration_, Op::kPut, [](OpCall&, TableHandle& h) { return ops::PutCurrent(h); });
}

Status TableOps::PutAtNumber(uint32_t record) {
  return Do(*declaration_, Op::kPutAtNumber,
            [&](OpCall&, TableHandle& h) { return ops::PutAtNumber(h, record); });
}

// The whole buffer is tested against every key. A duplicate is reported when WouldDuplicate names
// a key, that is, when key leaves -1.
Result<bool> TableOps::Duplicate() {
  bool duplicate = false;
  Status s = Do(*declaration_, Op::kDuplicate, [&](OpCall&, TableHandle& h) {
    Status st = ops::CheckOpen(h);
    if (!st.ok()) return st;
    int key = -1;
    st = h.table->WouldDuplicate(h.buffer(), &key);
    duplicate = key >= 0;
    return st;
  });
  return ops::Value(s, duplicate);
}

// The single-key test runs inside RunRead with no record number passed.
Result<bool> TableOps::Duplicate(int key) {
  bool duplicate = false;
  Status s = Do(*declaration_, Op::kDuplicateKey, [&](OpCall&, TableHandle& h) {
    Status st = ops::CheckKey(h, key);
    if (!st.ok()) return st;
    const std::span<uint8_t> buffer = h.buffer();
    return h.table->RunRead([&] {
      return h.table->keys()->WouldDuplicate(key, buffer, std::nullopt, &duplicate);
    });
  });
  return ops::Value(s, duplicate);
}

// --- positions and reading ---------------------------------------------------------------

namespace {

// Only a successful positioning is remembered, along with a copy of the buffer at that moment, so
// RestoreState can repeat it with the same buffer contents. last_sequential is cleared, so a
// restore does not walk again after this positioning. A failed positioning keeps the previous
// record.
Status Positioning(TableDeclaration& d, Op op, int key, int64_t number,
                   const std::string& position) {
  return Do(d, op, [&](OpCall&, TableHandle& h) {
    Status s = ops::SetPosition(h, op, key, number, position);
    if (s.ok()) {
      const std::span<uint8_t> buffer = h.buffer();
      h.last_positioning = {op, key, number, position,
                            std::vector<uint8_t>(buffer.begin(), buffer.end())};
      h.last_sequential = Op::kNothing;
    }
    return s;
  });
}

// The op is stored as last_sequential before the body runs, so it stays recorded even when the
// read fails.
Status Sequential(TableDeclaration& d, Op op, const std::function<Status(OpCall&)>& body) {
  return Do(d, op, [&](OpCall& c, TableHandle& h) {
    h.last_sequential = op;
    return body(c);
  });
}

}  // namespace

// The positioning entries pass -1 for no key and 0 for no record number or position.
Status TableOps::SetRecordOrder() {
  return Positioning(*declaration_, Op::kSetRecordOrder, -1, 0, {});
}
Status TableOps::SetKeyValueThenRecordOrder(int key) {
  return Positioning(*declaration_, Op::kSetKeyValueRecordOrder, key, 0, {});
}
Status TableOps::SetAtNumber(int64_t record) {
  return Positioning(*declaration_, Op::kSetAtNumber, -1, record, {});
}
Status TableOps::SetKey(int key) { return Positioning(*declaration_, Op::kSetKey, key, 0, {}); }
Status TableOps::SetKeyFromValue(int key) {
  return Positioning(*declaration_, Op::kSetKeyFromValue, key, 0, {});
}
Status TableOps::SetKeyAtNumber(int key, int64_t record) {
  return Positioning(*declaration_, Op::kSetKeyAtNumber, key, record, {});
}
Status TableOps::SetKeyAtValueAndNumber(int key, int64_t record) {
  return Positioning(*declaration_, Op::kSetKeyAtValueAndNumber, key, record, {});
}
Status TableOps::Reset(const std::string& position) {
  return Positioning(*declaration_, Op::kReset, -1, 0, position);
}
Status TableOps::ResetKey(int key, const std::string& position) {
  return Positioning(*declaration_, Op::kResetKey, key, 0, position);
}

// NEXT and PREVIOUS both use StepRead and differ only in the direction flag; SKIP goes through
// SkipRecords with its count.
Status TableOps::Next() {
  return Sequential(*declaration_, Op::kNext, [](OpCall& c) { return ops::StepRead(c, true); });
}

Status TableOps::Previous() {
  return Sequential(*declaration_, Op::kPrevious, [](OpCall& c) { return ops::StepRead(c, false); });
}

Status TableOps::Skip(int64_t count) {
  return Sequential(*declaration_, Op::kSkip,
                    [&](OpCall& c) { return ops::SkipRecords(*c.handle, count); });
}

// end starts true, and any failing status also reports true, so a closed table reads as being at
// the end. Bof works the same way.
bool TableOps::Eof() {
  bool end = true;
  Status s = Do(*declaration_, Op::kEof,
                [&](OpCall&, TableHandle& h) { return ops::AtEnd(h, true, &end); });
  return !s.ok() || end;
}

bool TableOps::Bof() {
  bool end = true;
  Status s = Do(*declaration_, Op::kBof,
                [&](OpCall&, TableHandle& h) { return ops::AtEnd(h, false, &end); });
  return !s.ok() || end;
}

// --- direct reads ------------------------------------------------------------------------

Status TableOps::GetByKey(int key) {
  return Do(*declaration_, Op::kGetByKey, [&](OpCall& c, TableHandle&) { return ops::GetByKey(c, key); });
}

Status TableOps::GetByNumber(int64_t record) {
  return Do(*declaration_, Op::kGetByNumber,
            [&](OpCall& c, TableHandle&) { return ops::GetByNumber(c, record); });
}

Status TableOps::GetByKeyAndNumber(int key, int64_t record) {
  // The key is only validated; the read itself goes by record number.
  return Do(*declaration_, Op::kGetByKeyAndNumber, [&](OpCall& c, TableHandle& h) {
    Status s = ops::CheckKey(h, key);
    return s.ok() ? ops::GetByNumber(c, record) : s;
  });
}

Status TableOps::Reget(const std::string& position) {
  return Do(*declaration_, Op::kReget,
            [&](OpCall& c, TableHandle&) { return ops::Reget(c, position); });
}

Status TableOps::RegetKey(int key, const std::string& position) {
  return Do(*declaration_, Op::kRegetKey,
            [&](OpCall& c, TableHandle&) { return ops::RegetKey(c, key, position); });
}

// --- the current record -------------------------------------------------------------------

Result<std::string> TableOps::Position() {
  // Key -1 gives the position in record order.
  std::string out;
  Status s = Do(*declaration_, Op::kPosition,
                [&](OpCall&, TableHandle& h) { return ops::PositionOf(h, -1, &out); });
  return ops::Value(s, std::move(out));
}

Result<std::string> TableOps::PositionKey(int key) {
  std::string out;
  Status s = Do(*declaration_, Op::kPositionKey,
                [&](OpCall&, TableHandle& h) { return ops::PositionOf(h, key, &out); });
  return ops::Value(s, std::move(out));
}

Result<uint32_t> TableOps::Pointer() {
  uint32_t n = 0;
  Status s = Do(*declaration_, Op::kPointer, [&](OpCall&, TableHandle& h) {
    n = h.current;
    return Status::OK();
  });
  return ops::Value(s, n);
}

Result<uint32_t> TableOps::PointerKey(int key) {
  uint32_t n = 0;
  // Gives the current record number whatever the key, the same as Pointer.
  Status s = Do(*declaration_, Op::kPointerKey, [&](OpCall&, TableHandle& h) {
    (void)key;
    n = h.current;
    return Status::OK();
  });
  return ops::Value(s, n);
}

Result<int> TableOps::CurrentKey() {
  int key = 0;
  Status s = Do(*declaration_, Op::kCurrentKey, [&](OpCall&, TableHandle& h) {
    // One-based. Cursor key 2 gives 3, and 0 means no cursor has been made or the cursor runs in
    // record order.
    key = h.cursor.made && h.cursor.key >= 0 ? h.cursor.key + 1 : 0;
    return Status::OK();
  });
  return ops::Value(s, key);
}

// --- requests ------------------------------------------------------------------------------

Status TableOps::Hold() {
  // Only records the request on the handle; -1 marks a hold with no timeout.
  return Do(*declaration_, Op::kHold, [](OpCall&, TableHandle& h) {
    h.want_hold = true;
    h.hold_seconds = -1;
    return Status::OK();
  });
}

Status TableOps::Hold(int seconds) {
  return Do(*declaration_, Op::kHoldTimeout, [&](OpCall&, TableHandle& h) {
    h.want_hold = true;
    // A negative timeout becomes 0, so it cannot turn into the untimed -1.
    h.hold_seconds = std::max(seconds, 0);
    return Status::OK();
  });
}

Status TableOps::Watch() {
  return Do(*declaration_, Op::kWatch, [](OpCall&, TableHandle& h) {
    h.want_watch = true;
    return Status::OK();
  });
}

Status TableOps::NoMemo() {
  return Do(*declaration_, Op::kNoMemo, [](OpCall&, TableHandle& h) {
    h.want_nomemo = true;
    return Status::OK();
  });
}

Status TableOps::Release() {
  return Do(*declaration_, Op::kRelease, [](OpCall&, TableHandle& h) {
    ops::ReleaseHold(h);
    return Status::OK();
  });
}

// --- locks and transactions -----------------------------------------------------------------

Status TableOps::Lock() {
  // -1 makes LockTable retry without a limit.
  return Do(*declaration_, Op::kLock, [](OpCall& c, TableHandle&) { return ops::LockTable(c, -1); });
}

Status TableOps::Lock(int seconds) {
  return Do(*declaration_, Op::kLockTimeout,
            [&](OpCall& c, TableHandle&) { return ops::LockTable(c, std::max(seconds, 0)); });
}

Status TableOps::Unlock() {
  return Do(*declaration_, Op::kUnlock, [](OpCall&, TableHandle& h) { return ops::UnlockTable(h); });
}

Status TableOps::Logout() {
  return Do(*declaration_, Op::kLogout, [](OpCall&, TableHandle& h) {
    Status s = ops::CheckOpen(h);
    if (!s.ok()) return s;
    // Adds the table's file to the transaction; an unopened table fails first.
    return TransactionAdd(*h.table->file());
  });
}

Status TableOps::Commit() {
  return Do(*declaration_, Op::kCommit, [](OpCall&, TableHandle&) { return TransactionCommitAll(); });
}

Status TableOps::Rollback() {
  return Do(*declaration_, Op::kRollback, [](OpCall&, TableHandle&) {
    // The rollback's outcome is not reported; ROLLBACK always returns OK through the framing.
    TransactionRollbackAll();
    return Status::OK();
  });
}

Status TableOps::BeginTransactionPhase(TransactionPhase) {
  // Goes through Run rather than Do, so it runs even without a handle. The phase is not used, and
  // only the framing's work happens.
  return ops::Run(Op::kTransactionBegin, *declaration_, [](OpCall&) { return Status::OK(); });
}

Status TableOps::EndTransactionPhase(TransactionPhase) {
  return ops::Run(Op::kTransactionEnd, *declaration_, [](OpCall&) { return Status::OK(); });
}

// --- counts and facts --------------------------------------------------------------------------

Result<uint32_t> TableOps::Records() {
  uint32_t n = 0;
  Status s = Do(*declaration_, Op::kRecords,
                [&](OpCall&, TableHandle& h) { return ops::CountRecords(h, -1, &n); });
  return ops::Value(s, n);
}

Result<uint32_t> TableOps::RecordsByKey(int key) {
  uint32_t n = 0;
  Status s = Do(*declaration_, Op::kRecordsKey,
                [&](OpCall&, TableHandle& h) { return ops::CountRecords(h, key, &n); });
  return ops::Value(s, n);
}

Result<bool> TableOps::MoreRecordsThan(int64_t n) {
  bool more = false;
  Status s = Do(*declaration_, Op::kMoreRecordsThan, [&](OpCall&, TableHandle& h) {
    uint32_t count = 0;
    Status st = ops::CountRecords(h, -1, &count);
    // For example, n 10 with 10 records gives false, and n -1 with an empty table gives true. A
    // failed count compares against 0.
    more = n < static_cast<int64_t>(count);
    return st;
  });
  return ops::Value(s, more);
}

Result<uint64_t> TableOps::Bytes() {
  uint64_t size = 0;
  Status s = Do(*declaration_, Op::kBytes, [&](OpCall&, TableHandle& h) {
    // Fails with kFileNotOpen when the table is closed or has no file.
    if (!h.open() || h.table->file() == nullptr) return Status::Of(err::kFileNotOpen);
    size = h.table->file()->Size();
    return Status::OK();
  });
  return ops::Value(s, size);
}

Result<std::string> TableOps::Name() {
  std::string name;
  Status s = Do(*declaration_, Op::kName, [&](OpCall&, TableHandle& h) {
    // While a build keeps the handle busy, the open table's own name is given; otherwise the name
    // set on the handle.
    name = h.busy && h.open() ? h.table->name() : h.name;
    return Status::OK();
  });
  return ops::Value(s, std::move(name));
}

// --- commits -------------------------------------------------------------------------------------

Status TableOps::Flush() {
  // The end of the operation commits and ends the write intent.
  return Do(*declaration_, Op::kFlush, [](OpCall&, TableHandle& h) { return ops::CheckOpen(h); });
}

Status TableOps::Stream() {
  return Do(*declaration_, Op::kStream, [](OpCall&, TableHandle& h) {
    // Only sets the flag. EndStream clears it and, when it was set, checks that the table is open.
    h.stream = true;
    return Status::OK();
  });
}

Status TableOps::EndStream() {
  return Do(*declaration_, Op::kEndStream, [](OpCall&, TableHandle& h) {
    if (!h.stream) return Status::OK();
    h.stream = false;
    return ops::CheckOpen(h);  // the commit follows at the end of the operation
  });
}

// --- options and properties -----------------------------------------------------------------------

Result<std::string> TableOps::Send(std::string_view command, std::vector<std::string>* list) {
  std::string result;
  Status s = Do(*declaration_, Op::kSend, [&](OpCall& c, TableHandle&) {
    return ops::Send(c, command, &result, list);
  });
  return ops::Value(s, std::move(result));
}

Status TableOps::SetProperty(Property property, std::string_view value, int index) {
  return Do(*declaration_, Op::kSetProperty, [&](OpCall&, TableHandle& h) {
    return ops::SetTableProperty(h, property, value, index);
  });
}

Result<std::string> TableOps::GetProperty(Property property, int index) {
  std::string out;
  Status s = Do(*declaration_, Op::kGetProperty, [&](OpCall&, TableHandle& h) {
    return ops::GetTableProperty(h, property, index, &out);
  });
  return ops::Value(s, std::move(out));
}

Status TableOps::SetKeyProperty(int key, KeyProperty, std::string_view) {
  return Do(*declaration_, Op::kSetKeyProperty, [&](OpCall&, TableHandle&) {
    (void)key;  // accepted; nothing about a key is changed this way
    return Status::OK();
  });
}

Result<std::string> TableOps::GetKeyProperty(int key, KeyProperty property, int component) {
  std::string out;
  Status s = Do(*declaration_, Op::kGetKeyProperty, [&](OpCall&, TableHandle& h) {
    return ops::GetKeyProperty(h, key, property, component, &out);
  });
  return ops::Value(s, std::move(out));
}

// --- memos -------------------------------------------------------------------------------------------

Result<std::string> TableOps::ReadMemoPart(int memo, int64_t from, int64_t to) {
  std::string out;
  Status s = Do(*declaration_, Op::kReadMemoPart, [&](OpCall&, TableHandle& h) {
    return ops::ReadMemoPart(h, memo, from, to, &out);
  });
  return ops::Value(s, std::move(out));
}

Status TableOps::WriteMemoPart(int memo, int64_t from, int64_t to, std::string_view text) {
  return Do(*declaration_, Op::kWriteMemoPart, [&](OpCall&, TableHandle& h) {
    return ops::WriteMemoPart(h, memo, from, to, text);
  });
}

Result<uint64_t> TableOps::MemoSize(int memo) {
  uint64_t size = 0;
  Status s = Do(*declaration_, Op::kMemoSize,
                [&](OpCall&, TableHandle& h) { return ops::MemoSize(h, memo, &size); });
  return ops::Value(s, size);
}

Status TableOps::SetMemoProperty(int memo, MemoProperty property, std::string_view value) {
  return Do(*declaration_, Op::kSetMemoProperty, [&](OpCall&, TableHandle& h) {
    return ops::SetMemoProperty(h, memo, property, value);
  });
}

Result<std::string> TableOps::GetMemoProperty(int memo, MemoProperty property) {
  std::string out;
  Status s = Do(*declaration_, Op::kGetMemoProperty, [&](OpCall&, TableHandle& h) {
    return ops::GetMemoProperty(h, memo, property, &out);
  });
  return ops::Value(s, std::move(out));
}

Result<std::vector<uint8_t>> TableOps::Memo(int memo) {
  std::vector<uint8_t> out;
  // Memo and SetMemo use the memo property op codes for their framing.
  Status s = Do(*declaration_, Op::kGetMemoProperty,
                [&](OpCall&, TableHandle& h) { return ops::MemoContent(h, memo, &out); });
  return ops::Value(s, std::move(out));
}

Status TableOps::SetMemo(int memo, std::span<const uint8_t> content) {
  return Do(*declaration_, Op::kSetMemoProperty,
            [&](OpCall&, TableHandle& h) { return ops::SetMemoContent(h, memo, content); });
}

// --- the buffer and state ---------------------------------------------------------------------------

Status TableOps::Clear(int fill) {
  return Do(*declaration_, Op::kClear, [&](OpCall&, TableHandle& h) { return ops::ClearBuffer(h, fill); });
}

Result<TableState> TableOps::SaveState() {
  // On failure the returned state is the default one.
  TableState state;
  Status s = Do(*declaration_, Op::kSaveState,
                [&](OpCall&, TableHandle& h) { return ops::SaveState(h, &state); });
  return ops::Value(s, std::move(state));
}

Status TableOps::RestoreState(const TableState& state, int restore_buffer) {
  return Do(*declaration_, Op::kRestoreState, [&](OpCall& c, TableHandle&) {
    return ops::RestoreState(c, state, restore_buffer);
  });
}

Status TableOps::FreeState(TableState& state) {
  return Do(*declaration_, Op::kFreeState, [&](OpCall&, TableHandle&) {
    // The state is replaced with a default one; what it held goes with the old value.
    state = TableState();
    return Status::OK();
  });
}

Status TableOps::ReleaseHandle() {
  // Runs without Do, so a missing handle is simply OK. A busy handle is marked to be closed and
  // released when its build ends, and clearing busy makes WindowProgress::Report stop that build.
  // An idle handle is freed through the call's free_handle flag.
  return ops::Run(Op::kReleaseHandle, *declaration_, [](OpCall& c) {
    if (c.handle == nullptr) return Status::OK();
    if (c.handle->busy) {
      // Its build waits for the window: it goes when the build ends.
      c.handle->release_after_build = true;
      c.handle->close_after_build = true;
      c.handle->busy = false;
      return Status::OK();
    }
    c.free_handle = true;
    return Status::OK();
  });
}

// --- by number ---------------------------------------------------------------------------------------

Result<int64_t> TableOps::Call(int number) {
  // The number is cast straight to Op, and every result is packed into an int64_t together with
  // its status.
  const Op op = static_cast<Op>(number);
  auto status = [](const Status& s, int64_t v = 0) { return ops::Value<int64_t>(s, v); };
  switch (op) {
    case Op::kNothing:
      return int64_t{0};
    case Op::kAdd: return status(Add());
    case Op::kAppend: return status(Append());
    // EOF and BOF give 1 or 0 with an OK status, so a failure shows only as 1.
    case Op::kBof: return int64_t{Bof() ? 1 : 0};
    case Op::kEof: return int64_t{Eof() ? 1 : 0};
    case Op::kBuild: return status(Build());
    case Op::kPack: return status(Pack());
    case Op::kClose: return status(Close());
    case Op::kCommit: return status(Commit());
    case Op::kRollback: return status(Rollback());
    case Op::kLogout: return status(Logout());
    case Op::kCreate: return status(Create());
    case Op::kRemove: return status(Remove());
    case Op::kEmpty: return status(Empty());
    case Op::kDelete: return status(Delete());
    case Op::kPut: return status(Put());
    case Op::kDuplicate: {
      Result<bool> r = Duplicate();
      // The duplicate test gives 1 or 0 next to its status.
      return status(r.status(), r.value() ? 1 : 0);
    }
    case Op::kHold: return status(Hold());
    case Op::kLock: return status(Lock());
    case Op::kUnlock: return status(Unlock());
    case Op::kNext: return status(Next());
    case Op::kPrevious: return status(Previous());
    case Op::kSetRecordOrder: return status(SetRecordOrder());
    case Op::kPointer: {
      Result<uint32_t> r = Pointer();
      return status(r.status(), r.value());
    }
    case Op::kRecords: {
      Result<uint32_t> r = Records();
      return status(r.status(), r.value());
    }
    case Op::kBytes: {
      Result<uint64_t> r = Bytes();
      // The byte count is cast to a signed 64-bit value.
      return status(r.status(), static_cast<int64_t>(r.value()));
    }
    case Op::kFlush: return status(Flush());
    case Op::kStream: return status(Stream());
    case Op::kEndStream: return status(EndStream());
    case Op::kWatch: return status(Watch());
    case Op::kNoMemo: return status(NoMemo());
    case Op::kRelease: return status(Release());
    case Op::kCurrentKey: {
      Result<int> r = CurrentKey();
      return status(r.status(), r.value());
    }
    case Op::kRunDeferredBuild: return status(RunDeferredBuild());
    case Op::kReleaseHandle: return status(ReleaseHandle());
    // These run through the full framing, body included, but the body does nothing.
    case Op::kAccepted56:
    case Op::kAccepted108:
    case Op::kEntryQuery:
      return status(Do(*declaration_, op, [](OpCall&, TableHandle&) { return Status::OK(); }));
    case Op::kFreeHandle:
      // A non-busy handle is freed, yet the status is kUnsupportedFunction.
      return status(ops::Run(op, *declaration_, [](OpCall& c) {
        if (c.handle != nullptr && !c.handle->busy) c.free_handle = true;
        return Status::Of(err::kUnsupportedFunction);
      }));
    default:
      // Unknown numbers still pass through Run's framing before failing with kUnsupportedFunction.
      return status(ops::Run(op, *declaration_, [](OpCall&) {
        return Status::Of(err::kUnsupportedFunction);
      }));
  }
}

}  // namespace tessera

// Saved states of a table handle (SaveState, RestoreState, FreeState).
//
// A state holds: the record buffer and every memo, the mode flags and access
// mode, the hold and watch requests, whether the table lock was held, the
// key of the current sequence, the last positioning operation with its
// arguments (and the buffer it was given), the last sequential operation,
// the position in the current order and the current record.
//
// Restoring: the watch and the table lock are set again as saved; the
// positioning operation is repeated; after a NEXT, PREVIOUS or SKIP the
// saved position is taken again by RESET and a read in the saved direction,
// and the handle keeps the position so that its next sequential read first
// checks that it still stands there (cursor.cpp); otherwise the saved record
// is read again by number. The record buffer and memos then come back as
// saved (flag other than 0) or as they were before the restore (flag 0).
#include "storage/ops/cursor.h"
#include "storage/ops/operations.h"

namespace tessera {

struct TableState::Data {
  const TableDeclaration* declaration = nullptr;
  std::vector<uint8_t> buffer;
  std::vector<std::vector<uint8_t>> memos;
  uint32_t access_mode = 0;
  bool write_access = false;
  bool restrictive = false;
  bool want_hold = false;
  int hold_seconds = -1;
  bool watch = false;
  bool table_locked = false;
  int sequence_key = -1;
  ops::TableHandle::Positioning positioning;
  Op last_sequential = Op::kNothing;
  std::string position;
  uint32_t current = 0;
};

TableState::TableState() = default;
TableState::TableState(std::unique_ptr<Data> data) : data_(std::move(data)) {}
TableState::~TableState() = default;
TableState::TableState(TableState&&) noexcept = default;
TableState& TableState::operator=(TableState&&) noexcept = default;

namespace ops {
namespace {

std::vector<std::vector<uint8_t>> Memos(TableHandle& h) {
  std::vector<std::vector<uint8_t>> out;
  if (!h.open()) return out;
  for (size_t i = 0; i < h.table->memo_count(); ++i) out.push_back(h.table->memo(i));
  return out;
}

void PutBack(TableHandle& h, const std::vector<uint8_t>& buffer,
             const std::vector<std::vector<uint8_t>>& memos) {
  std::span<uint8_t> b = h.buffer();
  if (buffer.size() == b.size()) std::copy(buffer.begin(), buffer.end(), b.begin());
  if (!h.open()) return;
  for (size_t i = 0; i < memos.size() && i < h.table->memo_count(); ++i) h.table->memo(i) = memos[i];
}

}  // namespace

Status SaveState(TableHandle& h, TableState* out) {
  auto d = std::make_unique<TableState::Data>();
  d->declaration = h.declaration;
  const std::span<uint8_t> buffer = h.buffer();
  d->buffer.assign(buffer.begin(), buffer.end());
  d->memos = Memos(h);
  d->access_mode = h.access_mode;
  d->write_access = h.write_access;
  d->restrictive = h.restrictive;
  d->want_hold = h.want_hold;
  d->hold_seconds = h.hold_seconds;
  d->watch = h.want_watch || h.watching;
  d->table_locked = h.table_locked;
  d->sequence_key = h.cursor.made ? h.cursor.key : -1;
  d->positioning = h.last_positioning;
  d->last_sequential = h.last_sequential;
  d->current = h.current;
  if (h.open()) (void)PositionOf(h, d->sequence_key, &d->position);
  *out = TableState(std::move(d));
  return Status::OK();
}

Status RestoreState(OpCall& call, const TableState& state, int restore_buffer) {
  if (state.empty()) return Status::Of(err::kInvalidNumberOfParameters, "no saved state");
  const TableState::Data& d = *state.data();
  TableHandle* h = call.handle;
  if (d.declaration != h->declaration) {
    return Status::Error(err::kInvalidRecordDeclaration, "a state saved for another table");
  }
  const std::vector<uint8_t> before(h->buffer().begin(), h->buffer().end());
  const std::vector<std::vector<uint8_t>> memos_before = Memos(*h);
  Status s = CheckOpen(*h);
  if (s.ok()) {
    // The table lock as saved.
    if (d.table_locked && !h->table_locked) {
      if (TakeLock(*h, h->table->number()).ok()) h->table_locked = true;
    } else if (!d.table_locked && h->table_locked) {
      GiveLock(*h, h->table->number());
      h->table_locked = false;
    }
    // The positioning, repeated with the buffer it was given.
    const TableHandle::Positioning& p = d.positioning;
    if (p.op != Op::kNothing) {
      PutBack(*h, p.buffer, {});
      s = SetPosition(*h, p.op, p.key, p.number, p.position);
      h->last_positioning = p;
    }
    h->want_hold = false;
    h->want_nomemo = false;
    h->want_watch = d.watch;
    const bool walked = d.last_sequential == Op::kNext || d.last_sequential == Op::kPrevious ||
                        d.last_sequential == Op::kSkip;
    if (s.ok() && walked && d.current != 0) {
      s = SetPosition(*h, d.sequence_key < 0 ? Op::kReset : Op::kResetKey, d.sequence_key, 0,
                      d.position);
      if (s.ok()) s = StepRead(call, d.last_sequential != Op::kPrevious);
      h = call.handle;
      if (h == nullptr) return s;
      h->last_sequential = d.last_sequential;
      h->resync = d.position;
    } else if (s.ok() && d.current != 0) {
      s = GetByNumber(call, d.current);
      h = call.handle;
      if (h == nullptr) return s;
    }
    h->want_watch = false;
  }
  if (restore_buffer != 0) {
    PutBack(*h, d.buffer, d.memos);
  } else {
    PutBack(*h, before, memos_before);
  }
  return s;
}

}  // namespace ops
}  // namespace tessera

// The cursor layer: a table handle's current record and reading position,
// sequential reads, direct reads, positions, holds and watches, and the
// changes of the current record.
//
// Position modes (handle.h Mode) and what one step in direction d finds:
//   2 record ends     the first data record in d (lowest / highest number)
//   0 record on       the data record after / before the cursor's number
//   3 record at n     record n; else the nearest after / before n; else the
//                     record with the highest number
//   4 value, records  in the image's key: the entry equal to the image
//                     first (unless the key has duplicates), else the next
//                     from the image in d; then record order
//   5 key ends        the first entry of the key in d
//   1 key on          the entry after / before the cursor image
//   6 key at          the entry equal to the image, else the next in d
//   7 key from value  as 4's search, staying in key order
//   8 key at record n record n itself, else the last entry of the key
// Modes 2, 0, 3, 4 lead to 0; the others to 1. The cursor image is the key
// value as encoded components and a record number; in mode 0 only the
// record number counts.
//
// One step finds its candidate; none gives 33 and leaves the cursor. A read
// (NEXT, PREVIOUS) then reads it: an entry whose record is gone (35) is
// passed over (the cursor moves onto it and steps again); a held record
// (43) ends the step without moving and keeps the one-shot requests, and
// the read is tried again while the hold's timeout allows; any other error
// ends it. A successful read moves the cursor onto the candidate.
//
// Positions are byte strings: in record order the record number (4 bytes,
// most significant first); in key order the record number followed by the
// key value encoded from the record as it was read.
//
// All of this runs inside one table operation (the caller holds the table
// lock); each search and its read are one engine operation on the file, so
// the header is validated once for both.
#pragma once

#include <cstdint>
#include <string>

#include "storage/ops/framing.h"
#include "storage/ops/handle.h"

namespace tessera::ops {

// 37 when the table is not open; 76 when `key` is not one of its keys (a
// key of -1 is record order and always valid when allowed).
Status CheckOpen(const TableHandle& h);
Status CheckKey(const TableHandle& h, int key);

// SET (41-47), RESET (63, 64). `number` for 43, 46, 47; `position` for 63
// and 64.
Status SetPosition(TableHandle& h, Op op, int key, int64_t number, const std::string& position);

// NEXT (forward) and PREVIOUS; retried while a held record allows.
Status StepRead(OpCall& call, bool forward);
// SKIP: |count| steps without reading.
Status SkipRecords(TableHandle& h, int64_t count);
// EOF (forward), BOF: whether a step would find nothing.
Status AtEnd(TableHandle& h, bool forward, bool* end);

// GET by key, GET by number, REGET, REGET key; retried like a step.
Status GetByKey(OpCall& call, int key);
Status GetByNumber(OpCall& call, int64_t number);
Status Reget(OpCall& call, const std::string& position);
Status RegetKey(OpCall& call, int key, const std::string& position);

// POSITION: record order (key -1) or key order.
Status PositionOf(TableHandle& h, int key, std::string* out);

// ADD / APPEND, PUT, PUT at number, DELETE of the current record.
Status AddRecord(TableHandle& h, bool maintain_keys);
Status PutCurrent(TableHandle& h);
Status PutAtNumber(TableHandle& h, uint32_t record);
Status DeleteCurrent(TableHandle& h);

// RELEASE: gives back the hold of the current record.
void ReleaseHold(TableHandle& h);

// The record lock (a record hold, the lock of a change) and the table lock
// of a handle's file.
Status TakeLock(TableHandle& h, uint32_t n);
void GiveLock(TableHandle& h, uint32_t n);

}  // namespace tessera::ops

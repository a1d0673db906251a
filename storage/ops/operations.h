// The bodies of the table operations that are more than a call into the
// cursor layer, shared by table_ops.cpp (tables, builds, locks,
// transactions), properties.cpp (properties, memos, CLEAR) and state.cpp
// (SaveState / RestoreState). Each runs inside Run's framing on the call's
// handle.
#pragma once

#include <string>
#include <string_view>

#include "storage/ops/framing.h"
#include "storage/ops/handle.h"
#include "storage/ops/table_ops.h"
#include "storage/table/table.h"

namespace tessera::ops {

// Where a handle's tables get their files: the thread's registry for a
// per-thread declaration, the process's otherwise.
TableServices ServicesFor(const TableHandle& h);
OpenOptions OptionsFor(const TableHandle& h, uint32_t mode);

// OPEN and SHARE (25, 48).
Status OpenTable(OpCall& call, uint32_t mode);

// Properties (71, 72, 86) and memos (75-79, and the memory handle).
Status SetTableProperty(TableHandle& h, Property property, std::string_view value, int index);
Status GetTableProperty(TableHandle& h, Property property, int index, std::string* out);
Status GetKeyProperty(TableHandle& h, int key, KeyProperty property, int component,
                      std::string* out);
Status ReadMemoPart(TableHandle& h, int memo, int64_t from, int64_t to, std::string* out);
Status WriteMemoPart(TableHandle& h, int memo, int64_t from, int64_t to,
                     std::string_view text);
Status MemoSize(TableHandle& h, int memo, uint64_t* out);
Status SetMemoProperty(TableHandle& h, int memo, MemoProperty property, std::string_view value);
Status GetMemoProperty(TableHandle& h, int memo, MemoProperty property, std::string* out);
Status MemoContent(TableHandle& h, int memo, std::vector<uint8_t>* out);
Status SetMemoContent(TableHandle& h, int memo, std::span<const uint8_t> content);
// CLEAR (82): fill -1, 0 or 1.
Status ClearBuffer(TableHandle& h, int fill);

// SaveState / RestoreState (98, 99).
Status SaveState(TableHandle& h, TableState* out);
Status RestoreState(OpCall& call, const TableState& state, int restore_buffer);

}  // namespace tessera::ops

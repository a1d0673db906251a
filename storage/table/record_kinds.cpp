// Record kinds; the key layouts and invariants are in record_kinds.h.
#include "storage/table/record_kinds.h"

#include <algorithm>
#include <cstring>

#include "storage/base/coding.h"

namespace tessera {
namespace {

using Bytes = std::span<const uint8_t>;

// T, kind, then `size` bytes in all: the common head of the table records.
bool Head(Bytes key, size_t size, uint8_t kind, uint32_t* table) {
  // The length is checked first, so the reads of key[4] and key[0] stay inside the span. A first
  // byte of FE or above belongs to a name record or the transaction mark, never to a table record.
  // Example: the 9-byte key 00 00 00 07 F3 00 00 00 2A passes with kind F3 and gives table 7.
  if (key.size() != size || key[4] != kind || key[0] >= kNameKind) return false;
  *table = DecodeBigEndian32(key.data());
  return true;
}

template <size_t N>
std::array<uint8_t, N> WithHead(uint32_t table, uint8_t kind) {
  // Value-initialized, so every byte after the head stays zero until the caller writes it. The
  // table number goes big-endian into bytes 0..3 and the kind into byte 4.
  std::array<uint8_t, N> key{};
  EncodeBigEndian32(key.data(), table);
  key[4] = kind;
  return key;
}

}  // namespace

// Both directions are big-endian, so the byte order of a TableNumber is its numeric order: 258 is
// 00 00 01 02.
uint32_t NumberValue(const TableNumber& number) { return DecodeBigEndian32(number.data()); }

TableNumber NumberBytes(uint32_t value) {
  TableNumber n;
  EncodeBigEndian32(n.data(), value);
  return n;
}

bool DecodeTableRecordKey(Bytes key, uint32_t* table, uint8_t* kind) {
  // Unlike Head, this accepts any length from five bytes up and any kind byte, so key entries and
  // every table record kind pass. Only keys starting with FE or FF are refused.
  if (key.size() < kTablePrefixSize || key[0] >= kNameKind) return false;
  *table = DecodeBigEndian32(key.data());
  *kind = key[4];
  return true;
}

// --- names ------------------------------------------------------------------------

std::vector<uint8_t> EncodeNameRecordKey(std::string_view table) {
  // The name has no length byte and no terminator. It is the rest of the key, so names sort by
  // their bytes after the FE.
  std::vector<uint8_t> key(1 + table.size());
  key[0] = kNameKind;
  std::memcpy(key.data() + 1, table.data(), table.size());
  return key;
}

bool DecodeNameRecordKey(Bytes key, std::string* table) {
  // At least two bytes, because the single byte FE starts the list of names and is not a name.
  if (key.size() < 2 || key[0] != kNameKind) return false;
  table->assign(key.begin() + 1, key.end());
  return true;
}

TableNumber EncodeNameRecordData(uint32_t table) { return NumberBytes(table); }

bool DecodeNameRecordData(Bytes data, uint32_t* table) {
  // Exactly four bytes: the big-endian table number that EncodeNameRecordData writes.
  if (data.size() != 4) return false;
  *table = DecodeBigEndian32(data.data());
  return true;
}

// --- data records, counters, definitions, collation -----------------------------------

std::array<uint8_t, kDataRecordKeySize> EncodeDataRecordKey(uint32_t table, uint32_t record) {
  auto key = WithHead<kDataRecordKeySize>(table, kDataKind);
  // The record number is big-endian after the head, so a table's data records follow one another
  // in record-number order.
  EncodeBigEndian32(key.data() + 5, record);
  return key;
}

bool DecodeDataRecordKey(Bytes key, uint32_t* table, uint32_t* record) {
  uint32_t t = 0;
  // Decoded into a local first, so that on failure the caller's outputs are left alone.
  if (!Head(key, kDataRecordKeySize, kDataKind, &t)) return false;
  *table = t;
  *record = DecodeBigEndian32(key.data() + 5);
  return true;
}

std::array<uint8_t, kCounterKeySize> EncodeCounterKey(uint32_t table, uint8_t index) {
  auto key = WithHead<kCounterKeySize>(table, kCounterKind);
  key[5] = index;
  return key;
}

bool DecodeCounterKey(Bytes key, uint32_t* table, uint8_t* index) {
  uint32_t t = 0;
  if (!Head(key, kCounterKeySize, kCounterKind, &t)) return false;
  *table = t;
  *index = key[5];
  return true;
}

std::array<uint8_t, kCounterDataSize> EncodeCounter(const Counter& c) {
  std::array<uint8_t, kCounterDataSize> data;
  // Counter data is little-endian, unlike the key. The signed count passes through its unsigned
  // bit pattern, so -1 is stored as FF FF FF FF and decodes back to -1.
  EncodeFixed32(data.data(), static_cast<uint32_t>(c.count));
  EncodeFixed32(data.data() + 4, c.rebuild_point);
  return data;
}

bool DecodeCounter(Bytes data, Counter* out) {
  if (data.size() != kCounterDataSize) return false;
  out->count = static_cast<int32_t>(DecodeFixed32(data.data()));
  out->rebuild_point = DecodeFixed32(data.data() + 4);
  return true;
}

std::array<uint8_t, kDefinitionBlockKeySize> EncodeDefinitionBlockKey(uint32_t table,
                                                                      uint16_t block) {
  auto key = WithHead<kDefinitionBlockKeySize>(table, kDefinitionKind);
  // The block number is little-endian, as the layout says, so key order matches block order only
  // for blocks 0..255.
  EncodeFixed16(key.data() + 5, block);
  return key;
}

bool DecodeDefinitionBlockKey(Bytes key, uint32_t* table, uint16_t* block) {
  uint32_t t = 0;
  if (!Head(key, kDefinitionBlockKeySize, kDefinitionKind, &t)) return false;
  *table = t;
  *block = DecodeFixed16(key.data() + 5);
  return true;
}

std::array<uint8_t, kCollationRecordKeySize> EncodeCollationRecordKey(uint32_t table) {
  auto key = WithHead<kCollationRecordKeySize>(table, kCollationKind);
  key[5] = kCollationRecordIndex;
  return key;
}

bool DecodeCollationRecordKey(Bytes key, uint32_t* table) {
  uint32_t t = 0;
  if (!Head(key, kCollationRecordKeySize, kCollationKind, &t)) return false;
  // The index byte is checked as well. Only 01 makes a collation record, so a six-byte T, FB, 02
  // key is refused.
  if (key[5] != kCollationRecordIndex) return false;
  *table = t;
  return true;
}

// --- memo pieces ----------------------------------------------------------------------

std::array<uint8_t, kMemoPieceKeySize> EncodeMemoPieceKey(const MemoPiece& piece) {
  auto key = WithHead<kMemoPieceKeySize>(piece.table, kMemoKind);
  // The record number and the piece number are both big-endian, so a record's pieces sort by memo
  // and then by piece. That is why the 9- and 10-byte prefixes select all pieces of one record or
  // of one memo.
  EncodeBigEndian32(key.data() + 5, piece.record);
  key[9] = piece.memo;
  EncodeBigEndian16(key.data() + 10, piece.piece);
  return key;
}

bool DecodeMemoPieceKey(Bytes key, MemoPiece* out) {
  uint32_t t = 0;
  if (!Head(key, kMemoPieceKeySize, kMemoKind, &t)) return false;
  out->table = t;
  out->record = DecodeBigEndian32(key.data() + 5);
  out->memo = key[9];
  out->piece = DecodeBigEndian16(key.data() + 10);
  return true;
}

void EncodeBlobLength(uint8_t* p, uint32_t length) { EncodeFixed32(p, length); }

bool DecodeBlobLength(Bytes first_piece, uint32_t* length) {
  // Only checks that the first piece can hold the 4-byte length. Whether the pieces hold that many
  // bytes is left to the caller.
  if (first_piece.size() < kBlobLengthSize) return false;
  *length = DecodeFixed32(first_piece.data());
  return true;
}

// --- key entries ------------------------------------------------------------------------

std::array<uint8_t, kTablePrefixSize> EncodeKeyEntryPrefix(uint32_t table, uint8_t k) {
  return WithHead<kTablePrefixSize>(table, k);
}

bool DecodeKeyEntry(Bytes key, Bytes data, uint32_t* table, uint8_t* k, uint32_t* record) {
  // Kinds 240 and up are the other table record kinds (F3..FC), not key entries.
  if (key.size() < kTablePrefixSize || key[0] >= kNameKind || key[4] >= kKeyKinds) return false;
  const uint8_t* n = nullptr;
  // Four bytes of data mean the data is the record number (a key without duplicates). Empty data
  // means the key ends with the record number, so the key must have at least nine bytes. Any other
  // data length is refused. Example: the key T, 02, 'A', 'B', 00 00 00 09 with empty data gives
  // key 2 and record 9.
  if (data.size() == 4) {
    n = data.data();
  } else if (data.empty() && key.size() >= kTablePrefixSize + 4) {
    n = key.data() + key.size() - 4;
  } else {
    return false;
  }
  *table = DecodeBigEndian32(key.data());
  *k = key[4];
  *record = DecodeBigEndian32(n);
  return true;
}

}  // namespace tessera

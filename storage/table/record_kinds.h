// Record kinds: the keys (and the small data) of every kind of record a
// Tessera file holds, as paired codecs -- each Encode with its Decode.
//
// T is the 4-byte table number, N a 4-byte record number; both are stored
// big-endian inside keys, so plain byte order is their numeric order. Every
// other integer is little-endian.
//
//   kind                 key (bytes)                          data
//   table name           FE, name (1 + name)                  T
//   transaction mark     FF (1)                               txn id (4), control
//                                                             file name, 00
//   data record          T, F3, N (9)                         record buffer
//   counter              T, F6, index (6)                     count (4, signed),
//                        index 243 (F3): the data records;    rebuild point (4)
//                        index k: key k
//   definition block     T, FA, block (2, little-endian) (7)  <= 512 bytes
//   collation record     T, FB, 01 (6)                        collation.h
//   memo / blob piece    T, FC, N, memo (1), piece (2,        <= 256 / 10240
//                        big-endian) (12)                     bytes
//   key entry of key k   T, k (0..239), components [, N]      N, or nothing when
//                                                             the key allows
//                                                             duplicates
//
// Invariants:
//  1. Every table number's first byte is below FE, so all table records sort
//     before the name records, and the transaction mark last.
//  2. Decode takes the bytes as a span and never reads outside it: a key of
//     another kind, another length or a truncated one gives false and leaves
//     the outputs alone. Never a crash, whatever the bytes.
//  3. Decode(Encode(x)) == x for every value of every field.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "storage/file/transaction_mark.h"

namespace tessera {

using TableNumber = std::array<uint8_t, 4>;

inline constexpr uint8_t kNameKind = 0xFE;
inline constexpr uint8_t kDataKind = 0xF3;
inline constexpr uint8_t kCounterKind = 0xF6;
inline constexpr uint8_t kDefinitionKind = 0xFA;
inline constexpr uint8_t kCollationKind = 0xFB;
inline constexpr uint8_t kMemoKind = 0xFC;
inline constexpr uint8_t kDataCounterIndex = 0xF3;
inline constexpr uint8_t kCollationRecordIndex = 0x01;
inline constexpr uint8_t kKeyKinds = 240;  // key entries: kinds 0..239

inline constexpr size_t kTablePrefixSize = 5;  // T, kind
inline constexpr size_t kDataRecordKeySize = 9;
inline constexpr size_t kCounterKeySize = 6;
inline constexpr size_t kDefinitionBlockKeySize = 7;
inline constexpr size_t kCollationRecordKeySize = 6;
inline constexpr size_t kMemoPieceKeySize = 12;
inline constexpr size_t kCounterDataSize = 8;

// --- table numbers ------------------------------------------------------------

uint32_t NumberValue(const TableNumber& number);
TableNumber NumberBytes(uint32_t value);

// The kind byte of a table record (any key T, kind, ...). False for a key
// shorter than five bytes, a name record or the transaction mark.
bool DecodeTableRecordKey(std::span<const uint8_t> key, uint32_t* table, uint8_t* kind);

// --- table name records ---------------------------------------------------------

std::vector<uint8_t> EncodeNameRecordKey(std::string_view table);
// False unless FE followed by at least one byte of name.
bool DecodeNameRecordKey(std::span<const uint8_t> key, std::string* table);
TableNumber EncodeNameRecordData(uint32_t table);
bool DecodeNameRecordData(std::span<const uint8_t> data, uint32_t* table);

// --- the transaction mark --------------------------------------------------------
//
// Its codec lives with the container, whose recovery reads the mark
// (storage/file/transaction_mark.h, included above).

// --- data records, counters, definition blocks, collation record -----------------

std::array<uint8_t, kDataRecordKeySize> EncodeDataRecordKey(uint32_t table, uint32_t record);
bool DecodeDataRecordKey(std::span<const uint8_t> key, uint32_t* table, uint32_t* record);

std::array<uint8_t, kCounterKeySize> EncodeCounterKey(uint32_t table, uint8_t index);
bool DecodeCounterKey(std::span<const uint8_t> key, uint32_t* table, uint8_t* index);

struct Counter {
  int32_t count = 0;
  uint32_t rebuild_point = 0;  // 0: the key is complete
  bool operator==(const Counter&) const = default;
};
std::array<uint8_t, kCounterDataSize> EncodeCounter(const Counter& c);
bool DecodeCounter(std::span<const uint8_t> data, Counter* out);

std::array<uint8_t, kDefinitionBlockKeySize> EncodeDefinitionBlockKey(uint32_t table,
                                                                      uint16_t block);
bool DecodeDefinitionBlockKey(std::span<const uint8_t> key, uint32_t* table, uint16_t* block);

std::array<uint8_t, kCollationRecordKeySize> EncodeCollationRecordKey(uint32_t table);
bool DecodeCollationRecordKey(std::span<const uint8_t> key, uint32_t* table);

// --- memo and blob pieces --------------------------------------------------------

struct MemoPiece {
  uint32_t table = 0;
  uint32_t record = 0;
  uint8_t memo = 0;
  uint16_t piece = 0;
  bool operator==(const MemoPiece&) const = default;
};
std::array<uint8_t, kMemoPieceKeySize> EncodeMemoPieceKey(const MemoPiece& piece);
bool DecodeMemoPieceKey(std::span<const uint8_t> key, MemoPiece* out);
// The prefix shared by every piece of record N (T, FC, N), and by every
// piece of one memo of it (T, FC, N, memo).
inline constexpr size_t kMemoRecordPrefixSize = 9;
inline constexpr size_t kMemoPrefixSize = 10;

// A blob's first piece starts with the blob's length.
inline constexpr size_t kBlobLengthSize = 4;
void EncodeBlobLength(uint8_t* p, uint32_t length);
bool DecodeBlobLength(std::span<const uint8_t> first_piece, uint32_t* length);

// --- key entries -----------------------------------------------------------------

std::array<uint8_t, kTablePrefixSize> EncodeKeyEntryPrefix(uint32_t table, uint8_t k);
// Key k and the record number N of an entry: N is the last four bytes of
// key and data together (the data of a key without duplicates, the end of
// the key of one with). False for another kind or too few bytes.
bool DecodeKeyEntry(std::span<const uint8_t> key, std::span<const uint8_t> data, uint32_t* table,
                    uint8_t* k, uint32_t* record);

}  // namespace tessera

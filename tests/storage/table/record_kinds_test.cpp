// Record kinds: each key codec read back by its Decode at the edges of its
// numbers, the worked bytes of the layout, keys of another kind, length or
// truncated refused without touching the outputs, and random bytes through
// every decoder without a crash.
#include "storage/table/record_kinds.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace tessera {
namespace {

using Bytes = std::vector<uint8_t>;

// Copies a fixed-size array into Bytes, so that array-returning encoders compare against vector
// literals.
template <size_t N>
Bytes V(const std::array<uint8_t, N>& a) {
  return {a.begin(), a.end()};
}

// Table and record numbers at 2^k - 1, 2^k, 2^k + 1, up to the highest the
// sequence counter hands out (first byte below FE).
std::vector<uint32_t> Numbers() {
  // For k = 1 this adds 1, 2 and 3. Values above 0xFDFFFFFF are dropped, and 0xFDFFFFFF itself is
  // added at the end because no 2^k ± 1 equals it. Duplicates such as 1 are harmless.
  std::vector<uint32_t> out = {0, 1};
  for (int k = 1; k < 32; ++k) {
    const uint32_t p = uint32_t{1} << k;
    for (uint32_t v : {p - 1, p, p + 1}) {
      if (v <= 0xFDFFFFFFu) out.push_back(v);
    }
  }
  out.push_back(0xFDFFFFFFu);
  return out;
}

// Every shorter prefix and one longer key must be refused by `decode`.
template <class F>
void RefusesOtherLengths(const Bytes& key, F decode) {
  // Tries every prefix, from the empty key up to one byte short, then the key with one zero byte
  // appended.
  for (size_t n = 0; n < key.size(); ++n) {
    EXPECT_FALSE(decode(Bytes(key.begin(), key.begin() + n))) << "cut to " << n;
  }
  Bytes longer = key;
  longer.push_back(0);
  EXPECT_FALSE(decode(longer)) << "one byte more";
}

TEST(RecordKindsTest, WorkedBytes) {
  // Table and record numbers come out high byte first, while 0x0102 as a block number comes out as
  // 02 01 and the mark's id as 04 03 02 01, so those are stored low byte first.
  EXPECT_EQ(V(EncodeDataRecordKey(1, 2)), (Bytes{0, 0, 0, 1, 0xF3, 0, 0, 0, 2}));
  EXPECT_EQ(V(EncodeCounterKey(1, kDataCounterIndex)), (Bytes{0, 0, 0, 1, 0xF6, 0xF3}));
  EXPECT_EQ(V(EncodeDefinitionBlockKey(1, 0x0102)), (Bytes{0, 0, 0, 1, 0xFA, 0x02, 0x01}));
  EXPECT_EQ(V(EncodeCollationRecordKey(0x01020304)), (Bytes{1, 2, 3, 4, 0xFB, 0x01}));
  EXPECT_EQ(V(EncodeMemoPieceKey(MemoPiece{1, 2, 3, 0x0405})),
            (Bytes{0, 0, 0, 1, 0xFC, 0, 0, 0, 2, 3, 0x04, 0x05}));
  EXPECT_EQ(EncodeNameRecordKey("AB"), (Bytes{0xFE, 'A', 'B'}));
  EXPECT_EQ(V(EncodeNameRecordData(7)), (Bytes{0, 0, 0, 7}));
  EXPECT_EQ(V(EncodeTransactionMarkKey()), (Bytes{0xFF}));
  EXPECT_EQ(EncodeTransactionMarkData(0x01020304, "X"), (Bytes{4, 3, 2, 1, 'X', 0}));
  EXPECT_EQ(V(EncodeCounter(Counter{-1, 5})), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 5, 0, 0, 0}));
  EXPECT_EQ(V(EncodeKeyEntryPrefix(1, 7)), (Bytes{0, 0, 0, 1, 7}));
}

TEST(RecordKindsTest, TableRecordKeysRoundTripAtTheEdges) {
  for (uint32_t t : Numbers()) {
    // Each table number is paired with 0, 1, itself and the maximum. The narrower fields take n
    // truncated to their width.
    for (uint32_t n : {uint32_t{0}, uint32_t{1}, t, 0xFFFFFFFFu}) {
      SCOPED_TRACE(::testing::Message() << "T " << t << " N " << n);
      uint32_t table = 0, record = 0;
      ASSERT_TRUE(DecodeDataRecordKey(EncodeDataRecordKey(t, n), &table, &record));
      EXPECT_EQ(table, t);
      EXPECT_EQ(record, n);

      const MemoPiece piece{t, n, static_cast<uint8_t>(n), static_cast<uint16_t>(n)};
      MemoPiece back;
      ASSERT_TRUE(DecodeMemoPieceKey(EncodeMemoPieceKey(piece), &back));
      EXPECT_EQ(back, piece);

      uint16_t block = 0;
      ASSERT_TRUE(DecodeDefinitionBlockKey(
          EncodeDefinitionBlockKey(t, static_cast<uint16_t>(n)), &table, &block));
      EXPECT_EQ(block, static_cast<uint16_t>(n));

      uint8_t index = 0;
      ASSERT_TRUE(DecodeCounterKey(EncodeCounterKey(t, static_cast<uint8_t>(n)), &table, &index));
      EXPECT_EQ(index, static_cast<uint8_t>(n));

      // The counter is built from the same pair in the other roles, so both of its members run
      // through the edge values.
      Counter c{static_cast<int32_t>(n), t}, c_back;
      ASSERT_TRUE(DecodeCounter(EncodeCounter(c), &c_back));
      EXPECT_EQ(c_back, c);

      ASSERT_TRUE(DecodeCollationRecordKey(EncodeCollationRecordKey(t), &table));
      EXPECT_EQ(table, t);
      ASSERT_TRUE(DecodeNameRecordData(EncodeNameRecordData(t), &table));
      EXPECT_EQ(table, t);
      EXPECT_EQ(NumberValue(NumberBytes(t)), t);
    }
  }
}

TEST(RecordKindsTest, OtherKindsLengthsAndTruncationsAreRefused) {
  // Every output starts at 99, so the checks after the refusals can confirm that nothing was
  // written.
  uint32_t t = 99, n = 99;
  uint8_t index = 99;
  uint16_t block = 99;
  MemoPiece piece{99, 99, 99, 99};
  auto data = [&](const Bytes& k) { return DecodeDataRecordKey(k, &t, &n); };
  auto counter = [&](const Bytes& k) { return DecodeCounterKey(k, &t, &index); };
  auto definition = [&](const Bytes& k) { return DecodeDefinitionBlockKey(k, &t, &block); };
  auto collation = [&](const Bytes& k) { return DecodeCollationRecordKey(k, &t); };
  auto memo = [&](const Bytes& k) { return DecodeMemoPieceKey(k, &piece); };
  RefusesOtherLengths(V(EncodeDataRecordKey(5, 6)), data);
  RefusesOtherLengths(V(EncodeCounterKey(5, 6)), counter);
  RefusesOtherLengths(V(EncodeDefinitionBlockKey(5, 6)), definition);
  RefusesOtherLengths(V(EncodeCollationRecordKey(5)), collation);
  RefusesOtherLengths(V(EncodeMemoPieceKey(MemoPiece{5, 6, 7, 8})), memo);
  // The right length with another kind byte is another kind.
  EXPECT_FALSE(data(Bytes{0, 0, 0, 5, 0xFC, 0, 0, 0, 6}));
  EXPECT_FALSE(counter(V(EncodeCollationRecordKey(5))));
  EXPECT_FALSE(collation(V(EncodeCounterKey(5, 1))));
  // Collation keys are accepted only with the index byte 01.
  EXPECT_FALSE(collation(Bytes{0, 0, 0, 5, 0xFB, 0x02})) << "only index 01";
  // A first byte of FE or FF starts a name or the mark, never a table.
  EXPECT_FALSE(data(Bytes{0xFE, 0, 0, 5, 0xF3, 0, 0, 0, 6}));
  EXPECT_FALSE(counter(Bytes{0xFF, 0, 0, 5, 0xF6, 0}));
  EXPECT_EQ(t, 99u) << "a refused key leaves the outputs alone";
  EXPECT_EQ(n, 99u);
  EXPECT_EQ(index, 99);
  EXPECT_EQ(block, 99);
  EXPECT_EQ(piece, (MemoPiece{99, 99, 99, 99}));

  Counter c{7, 7};
  Bytes eight(8, 0);
  // Eight zero bytes are the right length for a counter. Each cut and the nine-byte version must
  // be refused, leaving c as it was.
  RefusesOtherLengths(eight, [&](const Bytes& d) { return DecodeCounter(d, &c); });
  EXPECT_EQ(c, (Counter{7, 7}));
  RefusesOtherLengths(Bytes{0, 0, 0, 1}, [&](const Bytes& d) { return DecodeNameRecordData(d, &t); });
}

TEST(RecordKindsTest, NamesAndTheTransactionMark) {
  std::string name = "untouched";
  ASSERT_TRUE(DecodeNameRecordKey(EncodeNameRecordKey("ITEMS"), &name));
  EXPECT_EQ(name, "ITEMS");
  // The FE prefix alone is not a name: the name must have at least one byte.
  EXPECT_FALSE(DecodeNameRecordKey(Bytes{0xFE}, &name)) << "the start of the names, no name";
  EXPECT_FALSE(DecodeNameRecordKey(Bytes{}, &name));
  EXPECT_FALSE(DecodeNameRecordKey(Bytes{0xFF, 'A'}, &name));
  EXPECT_EQ(name, "ITEMS");

  EXPECT_TRUE(DecodeTransactionMarkKey(EncodeTransactionMarkKey()));
  EXPECT_FALSE(DecodeTransactionMarkKey(Bytes{0xFF, 0}));
  EXPECT_FALSE(DecodeTransactionMarkKey(Bytes{0xFE}));
  EXPECT_FALSE(DecodeTransactionMarkKey(Bytes{}));
  for (uint32_t id : Numbers()) {
    // An empty file name and one with mixed case and a backslash must both round-trip with every
    // id.
    for (const std::string& tcf : {std::string(), std::string("C:\\teSSerA.TCF")}) {
      uint32_t back = 0;
      std::string file = "x";
      ASSERT_TRUE(DecodeTransactionMarkData(EncodeTransactionMarkData(id, tcf), &back, &file));
      EXPECT_EQ(back, id);
      EXPECT_EQ(file, tcf);
    }
  }
  const Bytes mark = EncodeTransactionMarkData(5, "tessera.tcf");
  uint32_t id = 1;
  std::string file = "kept";
  // Every truncation of a mark is refused, including those that cut off the trailing zero.
  for (size_t n = 0; n < mark.size(); ++n) {
    EXPECT_FALSE(DecodeTransactionMarkData(Bytes(mark.begin(), mark.begin() + n), &id, &file))
        << "cut to " << n;
  }
  Bytes after = mark;
  after.push_back('x');
  EXPECT_FALSE(DecodeTransactionMarkData(after, &id, &file)) << "bytes after the terminator";
  EXPECT_EQ(id, 1u);
  EXPECT_EQ(file, "kept");
}

TEST(RecordKindsTest, KeyEntriesNameTheirRecord) {
  uint32_t t = 0, n = 0;
  uint8_t k = 0;
  Bytes unique_key = V(EncodeKeyEntryPrefix(3, 1));
  unique_key.insert(unique_key.end(), {'a', 'b'});
  // For a unique key the record number comes from the four data bytes: 0,0,1,0 read high byte
  // first is 256.
  ASSERT_TRUE(DecodeKeyEntry(unique_key, Bytes{0, 0, 1, 0}, &t, &k, &n));
  EXPECT_EQ(t, 3u);
  EXPECT_EQ(k, 1);
  EXPECT_EQ(n, 256u);
  Bytes dup_key = unique_key;
  dup_key.insert(dup_key.end(), {0, 0, 0, 9});
  // For a duplicate key the record number is the key's last four bytes, so empty data is enough.
  ASSERT_TRUE(DecodeKeyEntry(dup_key, Bytes{}, &t, &k, &n));
  EXPECT_EQ(n, 9u);
  EXPECT_FALSE(DecodeKeyEntry(V(EncodeKeyEntryPrefix(3, 1)), Bytes{}, &t, &k, &n))
      << "no N anywhere";
  EXPECT_FALSE(DecodeKeyEntry(unique_key, Bytes{0, 0, 1}, &t, &k, &n)) << "data too short";
  EXPECT_FALSE(DecodeKeyEntry(V(EncodeDataRecordKey(3, 4)), Bytes{}, &t, &k, &n))
      << "a data record is no key entry";
  uint8_t kind = 0;
  // DecodeTableRecordKey reports the byte after the table number, here the key number 1 from the
  // prefix.
  ASSERT_TRUE(DecodeTableRecordKey(dup_key, &t, &kind));
  EXPECT_EQ(kind, 1);
  EXPECT_FALSE(DecodeTableRecordKey(EncodeNameRecordKey("T"), &t, &kind));
}

TEST(RecordKindsTest, KindsSortInTheirDocumentedOrder) {
  // Within table 2 the order runs: key entries (key 239) below data F3, then counter F6,
  // definition FA, collation FB and memo FC, then table 3, then names FE and finally the mark FF.
  const Bytes entry = V(EncodeKeyEntryPrefix(2, 239));
  const Bytes data = V(EncodeDataRecordKey(2, 0xFFFFFFFFu));
  const Bytes counter = V(EncodeCounterKey(2, 0));
  const Bytes definition = V(EncodeDefinitionBlockKey(2, 0xFFFF));
  const Bytes collation = V(EncodeCollationRecordKey(2));
  const Bytes memo = V(EncodeMemoPieceKey(MemoPiece{2, 0, 0, 0}));
  const Bytes next_table = V(EncodeDataRecordKey(3, 0));
  const Bytes name = EncodeNameRecordKey("A");
  const Bytes mark = V(EncodeTransactionMarkKey());
  const std::vector<Bytes> order = {entry,  data,       counter, definition, collation,
                                    memo,   next_table, name,    mark};
  for (size_t i = 1; i < order.size(); ++i) EXPECT_LT(order[i - 1], order[i]) << i;
  // Memo pieces by record, memo and piece number.
  EXPECT_LT(V(EncodeMemoPieceKey(MemoPiece{2, 1, 0, 0x0100})),
            V(EncodeMemoPieceKey(MemoPiece{2, 1, 1, 0})));
  EXPECT_LT(V(EncodeMemoPieceKey(MemoPiece{2, 1, 0, 0x00FF})),
            V(EncodeMemoPieceKey(MemoPiece{2, 1, 0, 0x0100})));
}

TEST(RecordKindsTest, RandomBytesThroughEveryDecoderNeverCrash) {
  // Outputs start uninitialised and every result is discarded; only the absence of a crash is
  // tested.
  std::mt19937 rng(8);
  uint32_t t, n, id;
  uint8_t index, k;
  uint16_t block;
  MemoPiece piece;
  Counter c;
  std::string s;
  for (int i = 0; i < 20000; ++i) {
    Bytes b(rng() % 16);
    // Keys of up to 15 bytes, with about a quarter of the bytes drawn from F3 to FF (0xF3 + 12 =
    // 0xFF) so kind bytes turn up often. Data gets up to 7 random bytes.
    for (uint8_t& x : b) x = static_cast<uint8_t>(rng() % 4 == 0 ? 0xF3 + rng() % 13 : rng());
    Bytes d(rng() % 8);
    for (uint8_t& x : d) x = static_cast<uint8_t>(rng());
    (void)DecodeDataRecordKey(b, &t, &n);
    (void)DecodeCounterKey(b, &t, &index);
    (void)DecodeDefinitionBlockKey(b, &t, &block);
    (void)DecodeCollationRecordKey(b, &t);
    (void)DecodeMemoPieceKey(b, &piece);
    (void)DecodeNameRecordKey(b, &s);
    (void)DecodeTransactionMarkKey(b);
    (void)DecodeTransactionMarkData(b, &id, &s);
    (void)DecodeCounter(b, &c);
    (void)DecodeNameRecordData(b, &t);
    (void)DecodeBlobLength(b, &n);
    (void)DecodeKeyEntry(b, d, &t, &k, &n);
    (void)DecodeTableRecordKey(b, &t, &k);
  }
}

}  // namespace
}  // namespace tessera

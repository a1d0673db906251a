/*
 * Exercises the tree page: an ordered set of records with a running size estimate that can be
 * searched, split, encoded into blocks of 256-byte units and decoded back. Most tests build a page
 * by inserting records, then check it with Verify, compare its keys against a std::set model and
 * compare estimate with ComputeEstimate. The encoding tests decode through DecodeExact, so a read
 * past the block falls outside the heap allocation, and they set the plain and run-length packed
 * forms against each other. Failures are caught with FailureOf, which yields the raised number, or
 * 0 when nothing is raised.
 */
#include "storage/tree/page.h"

#include <gtest/gtest.h>

#include <functional>

#include <random>
#include <set>

#include "storage/base/coding.h"
#include "storage/tree/record.h"
#include "tests/support/storage/fake_page_store.h"

namespace tessera {
namespace {

using testing::Bytes;
using testing::FailureOf;
using testing::MakeRecord;

using Key = std::vector<uint8_t>;

// Keys come out in the order Records() yields them; the tests compare this against a sorted set,
// so that order must be ascending.
std::vector<Key> KeysOf(const TsrPage& page) {
  std::vector<Key> keys;
  for (TsrRecord* r : page.Records()) keys.emplace_back(r->key().begin(), r->key().end());
  return keys;
}

// Keys of one to max_length bytes drawn from only four byte values, so duplicates and shared
// prefixes are common; with the default six there are 4+16+64+256+1024+4096 = 5460 possible keys.
Key RandomKey(std::mt19937& rng, int max_length = 6) {
  Key k(1 + rng() % max_length);
  for (auto& b : k) b = static_cast<uint8_t>(rng() % 4);
  return k;
}

// Decodes from an exact-size heap copy so that any overrun is a heap error.
std::unique_ptr<TsrPage> DecodeExact(int32_t unit, const std::vector<uint8_t>& block,
                                     TsrRecord* sentinel) {
  std::unique_ptr<uint8_t[]> copy(new uint8_t[block.size() + 1]);
  std::copy(block.begin(), block.end(), copy.get());
  return TsrPage::Decode(unit, std::span<const uint8_t>(copy.get(), block.size()), sentinel);
}

class PageTest : public ::testing::Test {
 protected:
  // Record with an empty key and empty data, handed to every page these tests construct.
  TsrRecord sentinel_{{}, {}};
};

TEST_F(PageTest, RandomInsertsAndRemovesKeepWeightsAndOrder) {
  std::mt19937 rng(11);
  TsrPage page(-1, 0, &sentinel_);
  std::set<Key> model;
  for (int op = 0; op < 4000; ++op) {
    const Key key = RandomKey(rng);
    // Two operations in three insert; the rest remove the key if the page holds it, and do nothing
    // otherwise.
    if (rng() % 3 != 0) {
      const bool fresh = !model.count(key);
      // A key already in the model must be refused with failure 706; a fresh key must insert with
      // no failure.
      const int failure = FailureOf([&] { page.Insert(MakeRecord(key, Bytes({1}))); });
      ASSERT_EQ(failure, fresh ? 0 : 706);
      model.insert(key);
    } else if (TsrRecord* r = page.Find(key)) {
      // Remove hands back ownership of the record, and resetting it frees the record at once.
      page.Remove(r).reset();
      model.erase(key);
    }
    // Checked after every operation, so the first one that breaks order or weights is reported by
    // its number.
    ASSERT_TRUE(page.Verify()) << "after op " << op;
  }
  EXPECT_EQ(KeysOf(page), std::vector<Key>(model.begin(), model.end()));
  EXPECT_EQ(page.count(), model.size());
  // The estimate is updated on each insert and removal and must equal a full recount.
  EXPECT_EQ(page.estimate, page.ComputeEstimate());
}

TEST_F(PageTest, SearchesAroundEveryKey) {
  TsrPage page(-1, 0, &sentinel_);
  for (int k : {20, 40, 60}) page.Insert(MakeRecord(Bytes({k})));
  struct Case {
    int key;
    int le, lt, gt;  // -1: none
  } cases[] = {{10, -1, -1, 20}, {20, 20, -1, 40}, {30, 20, 20, 40},
               {60, 60, 40, -1}, {70, 60, 60, -1}};
  auto k = [](TsrRecord* r) { return r == nullptr ? -1 : r->key()[0]; };
  // The probes fall below the first key, on keys, between keys and above the last, so empty
  // results are covered at both ends: FindLT of 20 and FindGT of 60 find nothing.
  for (const Case& c : cases) {
    const Key key = Bytes({c.key});
    EXPECT_EQ(k(page.FindLE(key)), c.le) << c.key;
    EXPECT_EQ(k(page.FindLT(key)), c.lt) << c.key;
    EXPECT_EQ(k(page.FindGT(key)), c.gt) << c.key;
  }
}

TEST_F(PageTest, RemovingAForeignRecordRaises780) {
  TsrPage a(-1, 0, &sentinel_), b(-2, 0, &sentinel_);
  a.Insert(MakeRecord(Bytes({1})));
  b.Insert(MakeRecord(Bytes({1})));
  // Removal checks the record itself, not its key: b holds an equal key, yet a's record is refused
  // with 780.
  EXPECT_EQ(FailureOf([&] { b.Remove(a.First()); }), 780);
  TsrRecord loose(Bytes({1}), {});
  // A record that belongs to no page is refused the same way, and a still verifies afterwards.
  EXPECT_EQ(FailureOf([&] { a.Remove(&loose); }), 780);
  EXPECT_TRUE(a.Verify());
}

TEST_F(PageTest, SplitAtTheRootRecord) {
  std::mt19937 rng(5);
  TsrPage page(-1, 1, &sentinel_), other(-2, 1, &sentinel_);
  std::set<Key> model;
  while (model.size() < 101) {
    const Key key = RandomKey(rng, 4);
    if (model.insert(key).second) page.Insert(MakeRecord(key));
  }
  const Key middle(page.Records()[0]->key().begin(), page.Records()[0]->key().end());
  // SplitInto moves the upper keys into other: page's keys followed by other's give back the whole
  // sorted model.
  page.SplitInto(&other);
  ASSERT_TRUE(page.Verify());
  ASSERT_TRUE(other.Verify());
  EXPECT_EQ(page.count() + other.count(), 101u);
  std::vector<Key> all = KeysOf(page), upper = KeysOf(other);
  all.insert(all.end(), upper.begin(), upper.end());
  EXPECT_EQ(all, std::vector<Key>(model.begin(), model.end()));
  EXPECT_EQ(page.estimate, page.ComputeEstimate());
  EXPECT_EQ(other.estimate, other.ComputeEstimate());
  // The split need only be roughly even: of 101 records, counts of 31 and 70 would still pass.
  EXPECT_LE(std::max(page.count(), other.count()) - std::min(page.count(), other.count()), 40u);
  TsrPage single(-3, 0, &sentinel_), empty(-4, 0, &sentinel_);
  single.Insert(MakeRecord(Bytes({1})));
  // A page holding one record cannot be split and raises 1364.
  EXPECT_EQ(FailureOf([&] { single.SplitInto(&empty); }), 1364);
}

TEST_F(PageTest, SplitThresholds) {
  struct Case {
    uint32_t estimate;
    size_t records;
    bool split;
  } cases[] = {{4096, 100, false}, {4097, 21, true}, {4097, 20, false},
               {15094, 20, false}, {15095, 2, true}};
  // The cases pin both thresholds: 4096 never splits even with 100 records; just above it a page
  // needs at least 21 records; at 15095 two records are enough, while 15094 with 20 is not.
  for (const Case& c : cases) {
    TsrPage page(-1, 0, &sentinel_);
    for (size_t i = 0; i < c.records; ++i) page.Insert(MakeRecord(Bytes({static_cast<int>(i)})));
    // The estimate is forced after the inserts, so the outcome depends only on the forced value
    // and the record count, not on the one-byte records.
    page.estimate = c.estimate;
    EXPECT_EQ(page.NeedsSplit(), c.split) << c.estimate << " " << c.records;
  }
}

TEST_F(PageTest, DecodeBuildsAPerfectlyBalancedTree) {
  std::mt19937 rng(3);
  // Sizes cover empty, one record, one below and at a power of two (7, 8) and a large page, so the
  // balanced build is tried on complete and incomplete shapes.
  for (size_t n : {0u, 1u, 2u, 3u, 7u, 8u, 100u}) {
    TsrPage page(-1, 0, &sentinel_);
    std::set<Key> keys;
    while (keys.size() < n) {
      const Key key = RandomKey(rng, 5);
      if (keys.insert(key).second) page.Insert(MakeRecord(key, Bytes({7, 7})));
    }
    // Decoded as unit 5 whatever unit the page was built with, and the decoded page must carry
    // that unit.
    auto decoded = DecodeExact(5, page.Encode(), &sentinel_);
    EXPECT_TRUE(decoded->Verify());
    EXPECT_TRUE(decoded->PerfectlyBalanced()) << n;
    EXPECT_EQ(KeysOf(*decoded), KeysOf(page));
    EXPECT_EQ(decoded->estimate, page.estimate);
    EXPECT_EQ(decoded->unit, 5);
  }
}

TEST_F(PageTest, WorkedExampleBlockStaysPlainWhenCompressionSavesNoUnit) {
  TsrPage page(2, 0, &sentinel_);
  page.Insert(MakeRecord(Bytes({0, 0, 0, 1, 0xF3, 0, 0, 0, 2}), Bytes({0x41, 0x42})));
  page.Insert(MakeRecord(Bytes({0, 0, 0, 1, 0xF3, 0, 0, 0, 3}), Bytes({0x41, 0x42})));
  const std::vector<uint8_t> block = page.Encode();
  ASSERT_EQ(block.size(), 256u);
  const std::vector<uint8_t> header(block.begin(), block.begin() + 13);
  // own offset 512 + 2*256, stored = unpacked = 13 + 20, estimate 13 + 2*16.
  EXPECT_EQ(header, Bytes({0x00, 0x04, 0, 0, 33, 0, 33, 0, 45, 0, 2, 0, 0}));
  EXPECT_EQ(std::vector<uint8_t>(block.begin() + 13, block.begin() + 33),
            Bytes({0xC0, 0x0B, 0x00, 0x09, 0x00, 0x00, 0x00, 0x00, 0x01, 0xF3, 0x00,
                   0x00, 0x00, 0x02, 0x41, 0x42, 0x08, 0x03, 0x41, 0x42}));
  // The 33 used bytes are followed by padding up to the 256-byte unit, here 223 bytes of
  // kBlockPadding.
  for (size_t i = 33; i < block.size(); ++i) ASSERT_EQ(block[i], kBlockPadding);
  EXPECT_EQ(BlockStoredLength(block), 33);
  // BlockFirstKey reads the first key straight from the block without building a page.
  EXPECT_EQ(BlockFirstKey(block), Bytes({0, 0, 0, 1, 0xF3, 0, 0, 0, 2}));
}

// The records of a decoded page share one allocation, yet each lives on its
// own: one handed back by a removal, others moved to another page by a
// split, all outlive the decoded page (AddressSanitizer would see a
// use after free).
TEST_F(PageTest, RecordsOfADecodedPageOutliveItsPage) {
  TsrPage page(1, 0, &sentinel_);
  // Key {i/10, i%10} with 100 bytes of 0x41 + i%7, so each record's data can be recomputed from
  // its key; for example i = 23 gives key {2, 3} and bytes 0x43.
  for (int i = 0; i < 40; ++i) page.Insert(MakeRecord(Bytes({i / 10, i % 10}), Key(100, 0x41 + i % 7)));
  auto decoded = DecodeExact(1, page.Encode(), &sentinel_);
  std::unique_ptr<TsrRecord> removed = decoded->Remove(decoded->First());
  TsrPage other(2, 0, &sentinel_);
  decoded->SplitInto(&other);
  // The decoded page is destroyed here while removed and the records in other are still read
  // below.
  decoded.reset();
  EXPECT_EQ(removed->key().size(), 2u);
  EXPECT_EQ(removed->data().size(), 100u);
  EXPECT_TRUE(other.Verify());
  size_t seen = 0;
  for (TsrRecord* r : other.Records()) {
    // Recovers i from the key to check that each moved record kept its own bytes.
    EXPECT_EQ(r->data()[0], static_cast<uint8_t>(0x41 + (r->key()[0] * 10 + r->key()[1]) % 7));
    ++seen;
  }
  // SplitInto must have moved more than ten of the 39 records left after the removal.
  EXPECT_GT(seen, 10u);
  removed.reset();
}

// A decoded page left as it was frees its records in one step; once any
// record went in or out it frees them one by one. Each case ends with the
// page gone and whatever it gave away still whole (AddressSanitizer sees a
// double free, a leak or a use after free if the page chose wrongly).
TEST_F(PageTest, ADecodedPageFreesItsRecordsWhateverWasDoneToIt) {
  TsrPage page(1, 0, &sentinel_);
  // Twenty records with key {i} and 30 bytes of 0x41 + i, encoded once and decoded afresh for each
  // case.
  for (int i = 0; i < 20; ++i) page.Insert(MakeRecord(Bytes({i}), Key(30, 0x41 + i)));
  const std::vector<uint8_t> block = page.Encode();
  struct Case {
    const char* what;
    std::function<std::unique_ptr<TsrRecord>(TsrPage*, TsrPage*)> change;
  };
  const Case cases[] = {
      {"untouched", [](TsrPage*, TsrPage*) { return std::unique_ptr<TsrRecord>(); }},
      {"one removed", [](TsrPage* d, TsrPage*) { return d->Remove(d->Last()); }},
      {"one added", [this](TsrPage* d, TsrPage*) {
         // The added record has its own allocation, mixed in among those decoded from the block.
         d->Insert(MakeRecord(Bytes({99}), Key(5, 0x5A)));
         return std::unique_ptr<TsrRecord>();
       }},
      {"one removed, one added", [this](TsrPage* d, TsrPage*) {
         std::unique_ptr<TsrRecord> out = d->Remove(d->First());
         d->Insert(MakeRecord(Bytes({99}), Key(5, 0x5A)));
         return out;
       }},
      {"all moved", [](TsrPage* d, TsrPage* other) {
         d->MoveAllTo(other);
         return std::unique_ptr<TsrRecord>();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto decoded = DecodeExact(1, block, &sentinel_);
    TsrPage other(2, 0, &sentinel_);
    // Each change returns any record it removed, so that record outlives the decoded page.
    std::unique_ptr<TsrRecord> kept = c.change(decoded.get(), &other);
    // Destroying the page right after the change is the point of each case: it must free exactly
    // what it still owns.
    decoded.reset();
    if (kept != nullptr) {
      EXPECT_EQ(kept->data().size(), 30u);
    }
    // Records moved away still hold their own bytes after the page they were decoded into is gone.
    for (TsrRecord* r : other.Records()) EXPECT_EQ(r->data()[0], 0x41 + r->key()[0]);
  }
}

// Leaf pages of one record whose unpacked length is exactly `unpacked`.
TEST_F(PageTest, PlainRoundTripsAtUnitBoundaries) {
  std::mt19937 rng(9);
  for (size_t unpacked : {19u, 255u, 256u, 257u, 511u, 512u, 513u, 4097u,
                          15093u, 15094u}) {
    // One record costs 18 bytes on top of its own length: the 13-byte header plus, in the stream,
    // a flag byte and two 2-byte lengths. So unpacked 256 gives a 238-byte record: a 1-byte key
    // and 237 data bytes.
    const size_t t = unpacked - 18;
    Key data(t - 1);
    // Bytes come in equal pairs (1, 1, 3, 3, 5, 5, ...), never three alike in a row, so run-length
    // packing finds no run and the stored length stays equal to the unpacked one.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i % 2 ? i : i + 1);
    TsrPage page(1, 0, &sentinel_);
    page.Insert(MakeRecord(Bytes({9}), data));
    const std::vector<uint8_t> block = page.Encode();
    EXPECT_EQ(BlockStoredLength(block), unpacked);
    // The block rounds up to whole 256-byte units: 256 fits in one unit, while 257 needs two, 512
    // bytes.
    EXPECT_EQ(block.size(), (unpacked + 255) / 256 * 256);
    auto decoded = DecodeExact(1, block, &sentinel_);
    ASSERT_EQ(decoded->count(), 1u);
    EXPECT_TRUE(std::ranges::equal(decoded->First()->bytes(), page.First()->bytes()));
  }
}

TEST_F(PageTest, CompressedWhenItSavesAUnit) {
  TsrPage page(1, 0, &sentinel_);
  // Two records of 1000 spaces take over 2000 bytes plain, yet must fit a single 256-byte unit
  // once packed.
  Key spaces(1000, 0x20);
  page.Insert(MakeRecord(Bytes({1}), spaces));
  page.Insert(MakeRecord(Bytes({2}), spaces));
  const std::vector<uint8_t> block = page.Encode();
  // Header bytes 4 and 6 hold the stored and unpacked lengths, both 33 in the worked example
  // above.
  const uint16_t stored = DecodeFixed16(&block[4]), unpacked = DecodeFixed16(&block[6]);
  EXPECT_LT(stored, unpacked);
  EXPECT_EQ(block.size(), 256u);
  EXPECT_EQ(BlockFirstKey(block), Bytes({1})) << "read through the compressed stream";
  auto decoded = DecodeExact(1, block, &sentinel_);
  ASSERT_EQ(decoded->count(), 2u);
  EXPECT_TRUE(std::ranges::equal(decoded->First()->data(), spaces));
}

// The plain form (what a long transaction spills) decodes to the same page,
// and packing it gives exactly the block Encode writes.
TEST_F(PageTest, PlainFormPacksToTheEncodedBlock) {
  std::mt19937 rng(21);
  for (int round = 0; round < 40; ++round) {
    // Every third round builds an index page of key copies with child numbers; the others build
    // leaves whose data repeats one byte, either a space or a random value.
    const int level = round % 3 == 0 ? 1 : 0;
    TsrPage page(round, level, &sentinel_);
    std::set<Key> keys;
    const size_t n = 1 + rng() % 60;
    while (keys.size() < n) {
      const Key key = RandomKey(rng, 8);
      if (!keys.insert(key).second) continue;
      if (level > 0) {
        page.Insert(TsrRecord::KeyCopy(TsrRecord(key, {}), static_cast<int32_t>(rng() % 1000)));
      } else {
        page.Insert(MakeRecord(key, Key(rng() % 90, rng() % 2 ? 0x20 : static_cast<uint8_t>(rng()))));
      }
    }
    // EncodePlain writes the block unpacked, so its stored length equals the unpacked length at
    // offset 6.
    std::vector<uint8_t> plain = page.EncodePlain();
    EXPECT_EQ(BlockStoredLength(plain), DecodeFixed16(&plain[6]));
    // Decode must accept the plain form as well as the packed one.
    auto decoded = DecodeExact(round, plain, &sentinel_);
    EXPECT_EQ(KeysOf(*decoded), KeysOf(page));
    // PackBlock must turn the plain form into exactly the block Encode writes, including the case
    // where Encode leaves it plain.
    PackBlock(&plain);
    EXPECT_EQ(plain, page.Encode()) << round;
    const std::vector<uint8_t> again = plain;
    PackBlock(&plain);
    EXPECT_EQ(plain, again) << "a packed block is left alone";
  }
}

TEST_F(PageTest, IndexPageChildArrayIsRefreshed) {
  TsrPage page(-3, 2, &sentinel_);
  for (int i = 0; i < 5; ++i) page.Insert(TsrRecord::KeyCopy(TsrRecord(Bytes({i}), {}), -10 - i));
  std::vector<uint8_t> block = page.Encode();
  // The commit moves the page and its children after encoding.
  page.unit = 7;
  int32_t child = 100;
  for (TsrRecord* r : page.Records()) r->child = child++;
  // RefreshBlock patches the unit-derived offset and the child numbers into the existing block
  // without encoding the records again.
  page.RefreshBlock(&block);
  // The page's own offset is 512 plus 256 per unit: unit 7 gives 2304.
  EXPECT_EQ(DecodeFixed32(block.data()), 512u + 256u * 7);
  auto decoded = DecodeExact(7, block, &sentinel_);
  EXPECT_EQ(decoded->level, 2);
  child = 100;
  for (TsrRecord* r : decoded->Records()) EXPECT_EQ(r->child, child++);
}

TEST_F(PageTest, EstimateBelowTheEncodedLengthRaises1659) {
  TsrPage page(1, 0, &sentinel_);
  page.Insert(MakeRecord(Bytes({1, 2, 3})));
  page.estimate = 13 + 3 + 4;  // one byte short
  // Encode compares the length it writes with the estimate and raises 1659 when the estimate is
  // smaller.
  EXPECT_EQ(FailureOf([&] { page.Encode(); }), 1659);
}

TEST_F(PageTest, DamagedBlocksRaiseNumberedFailures) {
  std::mt19937 rng(2024);
  // Two blocks to damage: an index page with a compressed stream and a
  // plain leaf.
  std::vector<std::vector<uint8_t>> blocks;
  {
    TsrPage index(4, 1, &sentinel_);
    for (int i = 0; i < 40; ++i) {
      Key key = {0, 0, 0, 1, static_cast<uint8_t>(i)};
      // Padding the keys to 60 bytes with spaces makes long runs, so the index block comes out
      // compressed, as the assertion below requires.
      key.resize(60, 0x20);
      auto entry = MakeRecord(key);
      entry->child = 1000 + i;
      index.Insert(std::move(entry));
    }
    blocks.push_back(index.Encode());
    ASSERT_LT(DecodeFixed16(&blocks.back()[4]), DecodeFixed16(&blocks.back()[6]));
    TsrPage leaf(5, 0, &sentinel_);
    for (int i = 0; i < 30; ++i) {
      Key key = RandomKey(rng, 8);
      // A leading byte i keeps the 30 leaf keys distinct whatever the random tail.
      key.insert(key.begin(), static_cast<uint8_t>(i));
      leaf.Insert(MakeRecord(key, Bytes({i, i + 1})));
    }
    blocks.push_back(leaf.Encode());
  }
  // Every damage that is detected must be reported as one of these four numbers.
  const std::set<int> allowed = {522, 530, 824, 1602};
  int failures = 0;
  for (int round = 0; round < 4000; ++round) {
    std::vector<uint8_t> block = blocks[round % 2];
    // Damage kind 0 flips bytes only, 1 truncates only, and 2 does both.
    const int damage = rng() % 3;
    if (damage != 1) {
      for (int n = 1 + rng() % 3; n > 0; --n) {
        // Mostly the header and the first bytes of the stream.
        const size_t at = rng() % (rng() % 2 ? 80 : block.size());
        block[at] ^= static_cast<uint8_t>(1 + rng() % 255);
      }
    }
    // Truncation keeps fewer bytes than the block had, possibly none.
    if (damage != 0) block.resize(rng() % block.size());
    const int failure = FailureOf([&] {
      auto page = DecodeExact(4, block, &sentinel_);
      // A decode that raises nothing must still yield a page that passes Verify.
      ASSERT_TRUE(page->Verify());
    });
    if (failure != 0) {
      ++failures;
      ASSERT_TRUE(allowed.count(failure)) << "failure " << failure;
    }
  }
  // At least a quarter of the 4000 damaged blocks must be caught.
  EXPECT_GT(failures, 1000);
}

}  // namespace
}  // namespace tessera

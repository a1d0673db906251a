// Byte codecs: every Encode/Put read back by its Decode/Get at the edges
// (2^k - 1, 2^k, 2^k + 1), big-endian order equal to numeric order, and
// base-128 numbers that run past their bytes refused without reading on.
#include "storage/base/coding.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace tessera {
namespace {

// Builds the values around each power of two the type can hold: 0 and 1, then 2^k - 1, 2^k and 2^k
// + 1 for k from 1 to one below the bit width, then all ones. For uint16_t that is 2 + 3 * 15 + 1
// = 48 values. The list never goes down, but it repeats values: k = 1 gives 1, 2, 3 and k = 2
// gives 3, 4, 5.
template <class T>
std::vector<T> Edges() {
  std::vector<T> out = {0, 1};
  for (int k = 1; k < static_cast<int>(8 * sizeof(T)); ++k) {
    // The shift stops one bit short of the width, so it never overflows. For uint16_t the shift
    // happens in int and the cast brings the result back to 16 bits.
    const T p = static_cast<T>(T{1} << k);
    out.push_back(static_cast<T>(p - 1));
    out.push_back(p);
    out.push_back(static_cast<T>(p + 1));
  }
  // For uint16_t, ~T{0} is computed as the int -1, so the cast is what yields 0xFFFF.
  out.push_back(static_cast<T>(~T{0}));
  return out;
}

TEST(CodingTest, FixedWidthRoundTripsAtTheEdges) {
  for (uint16_t v : Edges<uint16_t>()) {
    uint8_t le[2], be[2];
    EncodeFixed16(le, v);
    EncodeBigEndian16(be, v);
    EXPECT_EQ(DecodeFixed16(le), v);
    EXPECT_EQ(DecodeBigEndian16(be), v);
    // The low byte comes first in little-endian order and last in big-endian order.
    EXPECT_EQ(le[0], be[1]) << "one is the other reversed";
    std::vector<uint8_t> put;
    PutFixed16(&put, v);
    // The vector starts empty, so the appended bytes sit at index 0 and must equal what
    // EncodeFixed16 wrote.
    EXPECT_EQ(std::memcmp(put.data(), le, 2), 0);
  }
  for (uint32_t v : Edges<uint32_t>()) {
    uint8_t le[4], be[4];
    EncodeFixed32(le, v);
    EncodeBigEndian32(be, v);
    EXPECT_EQ(DecodeFixed32(le), v);
    EXPECT_EQ(DecodeBigEndian32(be), v);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(le[i], be[3 - i]);
    std::vector<uint8_t> put_le, put_be;
    PutFixed32(&put_le, v);
    PutBigEndian32(&put_be, v);
    EXPECT_EQ(std::memcmp(put_le.data(), le, 4), 0);
    EXPECT_EQ(std::memcmp(put_be.data(), be, 4), 0);
  }
}

TEST(CodingTest, BigEndianBytesSortAsTheirNumbers) {
  const std::vector<uint32_t> values = Edges<uint32_t>();
  // Compares each pair of neighbours. Repeated neighbours such as 3 and 3 make memcmp return 0 and
  // the numeric test false, so they agree too.
  for (size_t i = 1; i < values.size(); ++i) {
    uint8_t a[4], b[4];
    EncodeBigEndian32(a, values[i - 1]);
    EncodeBigEndian32(b, values[i]);
    // memcmp compares unsigned bytes from the first one, and big-endian puts the most significant
    // byte first. For example, 255 is 00 00 00 FF and 256 is 00 00 01 00, and the third byte
    // decides it.
    EXPECT_EQ(std::memcmp(a, b, 4) < 0, values[i - 1] < values[i]) << values[i];
  }
}

TEST(CodingTest, VarintRoundTripsAndRefusesTruncatedInput) {
  for (uint32_t v : Edges<uint32_t>()) {
    std::vector<uint8_t> bytes;
    PutVarint32(&bytes, v);
    ASSERT_LE(bytes.size(), static_cast<size_t>(kMaxVarint32Bytes));
    uint32_t back = 0;
    // On success GetVarint32 returns the position just past the last byte it read, so the whole
    // encoding must be used up.
    const uint8_t* end = GetVarint32(bytes.data(), bytes.data() + bytes.size(), &back);
    ASSERT_EQ(end, bytes.data() + bytes.size()) << v;
    EXPECT_EQ(back, v);
    // Every strict prefix, even the empty one at cut 0, must return nullptr and leave the output
    // at its sentinel 7.
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
      uint32_t untouched = 7;
      EXPECT_EQ(GetVarint32(bytes.data(), bytes.data() + cut, &untouched), nullptr)
          << v << " cut to " << cut;
      EXPECT_EQ(untouched, 7u);
    }
  }
  // More than 32 bits, and a group that never ends.
  const uint8_t too_wide[] = {0xFF, 0xFF, 0xFF, 0xFF, 0x1F};
  const uint8_t endless[] = {0x80, 0x80, 0x80, 0x80, 0x80, 0x80};
  uint32_t v = 0;
  // Four 0xFF bytes carry 28 bits. The fifth byte's 0x1F adds bits 28 through 32, one bit more
  // than uint32_t holds.
  EXPECT_EQ(GetVarint32(too_wide, too_wide + sizeof too_wide, &v), nullptr);
  // Every byte here has its 0x80 continuation bit set, so the number is still open when the input
  // ends.
  EXPECT_EQ(GetVarint32(endless, endless + sizeof endless, &v), nullptr);
}

}  // namespace
}  // namespace tessera

#include "storage/tree/record_stream.h"

#include <algorithm>
#include <cstring>

#include "storage/base/coding.h"
#include "storage/base/internal_failure.h"
#include "storage/tree/record.h"

namespace tessera {
namespace {

constexpr uint8_t kFlagTotal = 0x80;
constexpr uint8_t kFlagKey = 0x40;
constexpr uint8_t kSharedMask = 0x3F;


}  // namespace

void EncodeRecordStream(std::span<const TsrRecord* const> records,
                        std::vector<uint8_t>* out) {
  const TsrRecord* prev = nullptr;
  for (const TsrRecord* r : records) {
    const size_t t = r->size();
    const size_t k = r->key_size();
    uint8_t flag = 0;
    size_t shared = 0;
    if (prev == nullptr || t != prev->size()) flag |= kFlagTotal;
    if (prev == nullptr || k != prev->key_size()) flag |= kFlagKey;
    if (prev != nullptr) {
      const size_t limit = std::min({t, kMaxSharedBytes, prev->size()});
      const uint8_t* a = r->bytes().data();
      const uint8_t* b = prev->bytes().data();
      while (shared < limit && a[shared] == b[shared]) ++shared;
    }
    out->push_back(static_cast<uint8_t>(flag | shared));
    if (flag & kFlagTotal) PutFixed16(out, static_cast<uint16_t>(t));
    if (flag & kFlagKey) PutFixed16(out, static_cast<uint16_t>(k));
    out->insert(out->end(), r->bytes().begin() + shared, r->bytes().end());
    prev = r;
  }
}

namespace {

// Reads one record's flag byte and the lengths it announces at *p, checking
// every figure against the stream's end, the record before (`prev_size`; a
// page's first record carries both lengths) and the record size limit.
// `t` and `k` carry over from the record before when the flag leaves them
// out. Returns the count of bytes shared with the record before; *p is left
// at the record's own bytes, which are known to lie within the stream.
size_t ReadHead(const uint8_t** p, const uint8_t* limit, bool first, size_t prev_size, size_t* t,
                size_t* k) {
  Check(*p < limit, failure::kDecode);
  const uint8_t flag = *(*p)++;
  Check(!first || (flag & (kFlagTotal | kFlagKey)) == (kFlagTotal | kFlagKey), failure::kDecode);
  if (flag & kFlagTotal) {
    Check(limit - *p >= 2, failure::kDecode);
    *t = DecodeFixed16(*p);
    *p += 2;
  }
  if (flag & kFlagKey) {
    Check(limit - *p >= 2, failure::kDecode);
    *k = DecodeFixed16(*p);
    *p += 2;
  }
  const size_t shared = flag & kSharedMask;
  Check(*k <= *t, failure::kDecode);
  Check(*t <= kMaxRecordBytes, failure::kRecordTooLong);
  Check(shared == 0 || (!first && shared <= *t && shared <= prev_size), failure::kDecode);
  Check(static_cast<size_t>(limit - *p) >= *t - shared, failure::kDecode);
  return shared;
}

}  // namespace

std::vector<std::unique_ptr<TsrRecord>> DecodeRecordStream(
    const uint8_t* p, const uint8_t* limit, size_t count) {
  std::vector<std::unique_ptr<TsrRecord>> records;
  records.reserve(count);
  std::vector<uint8_t> buffer;
  size_t t = 0, k = 0;
  for (size_t i = 0; i < count; ++i) {
    const TsrRecord* prev = records.empty() ? nullptr : records.back().get();
    const size_t shared = ReadHead(&p, limit, prev == nullptr, prev != nullptr ? prev->size() : 0, &t, &k);
    buffer.resize(t);
    if (shared > 0) std::memcpy(buffer.data(), prev->bytes().data(), shared);
    if (t > shared) std::memcpy(buffer.data() + shared, p, t - shared);
    p += t - shared;
    std::span<const uint8_t> bytes(buffer.data(), t);
    records.push_back(
        TsrRecord::Make(bytes.first(k), bytes.subspan(k)));
  }
  Check(p == limit, failure::kDecode);
  return records;
}

void DecodeRecordStreamGrouped(const uint8_t* const begin, const uint8_t* limit,
                               size_t count, std::vector<TsrRecord*>* out) {
  out->clear();
  // First pass: every length and bound checked, the bytes counted.
  size_t total = 0;
  {
    const uint8_t* p = begin;
    size_t t = 0, k = 0, prev_t = 0;
    for (size_t i = 0; i < count; ++i) {
      const size_t shared = ReadHead(&p, limit, i == 0, prev_t, &t, &k);
      p += t - shared;
      total += t;
      prev_t = t;
    }
    Check(p == limit, failure::kDecode);
  }
  if (count == 0) return;
  // Second pass: the records, made in one allocation.
  RecordGroup* group = RecordGroup::Create(count, total);
  out->reserve(count);
  const uint8_t* p = begin;
  size_t t = 0, k = 0;
  const TsrRecord* prev = nullptr;
  for (size_t i = 0; i < count; ++i) {
    const size_t shared = ReadHead(&p, limit, prev == nullptr, prev != nullptr ? prev->size() : 0,
                                   &t, &k);
    TsrRecord* r = group->Add(prev != nullptr ? prev->bytes().data() : nullptr, shared, p, t, k);
    p += t - shared;
    out->push_back(r);
    if (prev != nullptr && CompareKeys(prev->key(), r->key()) >= 0) {
      group->Abandon(out->data(), out->size());
      out->clear();
      RaiseInternalFailure(failure::kDecode);
    }
    prev = r;
  }
}

bool RunLengthEncode(std::span<const uint8_t> input, std::vector<uint8_t>* out) {
  const size_t start_size = out->size();
  const size_t n = input.size();
  size_t pending = 0;  // first byte not yet written
  size_t i = 0;
  bool any_run = false;
  while (i < n) {
    size_t j = i + 1;
    while (j < n && input[j] == input[i]) ++j;
    if (j - i >= kMinRunLength) {
      PutVarint32(out, static_cast<uint32_t>(i - pending + 1));
      out->insert(out->end(), input.begin() + pending, input.begin() + i + 1);
      PutVarint32(out, static_cast<uint32_t>(j - i - 1));
      pending = j;
      any_run = true;
    }
    i = j;
  }
  if (!any_run) {
    out->resize(start_size);
    return false;
  }
  PutVarint32(out, static_cast<uint32_t>(n - pending));
  out->insert(out->end(), input.begin() + pending, input.end());
  return true;
}

namespace {

// One count of the stream: most are below 128 and take one byte.
inline const uint8_t* GetCount(const uint8_t* p, const uint8_t* limit, uint32_t* value) {
  if (p < limit && *p < 0x80) {
    *value = *p;
    return p + 1;
  }
  return GetVarint32(p, limit, value);
}

}  // namespace

void RunLengthDecode(const uint8_t* p, const uint8_t* limit, uint8_t* out,
                     size_t out_length) {
  size_t done = 0;
  while (done < out_length) {
    uint32_t literals = 0;
    p = GetCount(p, limit, &literals);
    Check(p != nullptr, failure::kStreamLiteral);
    Check(literals <= out_length - done &&
              literals <= static_cast<size_t>(limit - p), failure::kStreamLiteral);
    if (literals <= 16 && out_length - done >= 16 && limit - p >= 16) {
      // Short runs of literals between padded fields are the common case:
      // one fixed-size copy (its excess is overwritten by what follows).
      std::memcpy(out + done, p, 16);
    } else {
      std::memcpy(out + done, p, literals);
    }
    p += literals;
    done += literals;
    if (done == out_length) break;
    uint32_t repeats = 0;
    p = GetCount(p, limit, &repeats);
    Check(p != nullptr, failure::kStreamRepeat);
    Check(repeats <= out_length - done, failure::kStreamRepeat);
    if (repeats > 0) {
      Check(done > 0, failure::kStreamRepeat);
      if (repeats <= 32 && out_length - done >= 32) {
        std::memset(out + done, out[done - 1], 32);  // the same trick
      } else {
        std::memset(out + done, out[done - 1], repeats);
      }
      done += repeats;
    }
  }
}

}  // namespace tessera

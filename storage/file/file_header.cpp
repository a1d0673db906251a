#include "storage/file/file_header.h"

#include "storage/base/coding.h"
#include "storage/base/internal_failure.h"

namespace tessera {

void FileHeader::Encode(std::span<uint8_t, kHeaderSize> out) const {
  uint8_t* p = out.data();
  EncodeFixed32(p + 0, own_offset);
  EncodeFixed16(p + 4, header_size);
  EncodeFixed32(p + 6, log_start);
  EncodeFixed32(p + 10, log_end);
  EncodeFixed32(p + 14, magic);
  EncodeFixed16(p + 18, reserved);
  for (int i = 0; i < 4; ++i) p[20 + i] = sequence[i];
  EncodeFixed32(p + 24, static_cast<uint32_t>(change_count));
  EncodeFixed32(p + 28, static_cast<uint32_t>(root_unit));
  for (int z = 0; z < kZoneCount; ++z) {
    EncodeFixed32(p + 32 + 4 * z, static_cast<uint32_t>(zone_start[z]));
    EncodeFixed32(p + 272 + 4 * z, static_cast<uint32_t>(zone_end[z]));
  }
}

FileHeader FileHeader::Decode(std::span<const uint8_t, kHeaderSize> in) {
  const uint8_t* p = in.data();
  FileHeader h;
  h.own_offset = DecodeFixed32(p + 0);
  h.header_size = DecodeFixed16(p + 4);
  h.log_start = DecodeFixed32(p + 6);
  h.log_end = DecodeFixed32(p + 10);
  h.magic = DecodeFixed32(p + 14);
  h.reserved = DecodeFixed16(p + 18);
  for (int i = 0; i < 4; ++i) h.sequence[i] = p[20 + i];
  h.change_count = static_cast<int32_t>(DecodeFixed32(p + 24));
  h.root_unit = static_cast<int32_t>(DecodeFixed32(p + 28));
  for (int z = 0; z < kZoneCount; ++z) {
    h.zone_start[z] = static_cast<int32_t>(DecodeFixed32(p + 32 + 4 * z));
    h.zone_end[z] = static_cast<int32_t>(DecodeFixed32(p + 272 + 4 * z));
  }
  return h;
}

int32_t FileHeader::EndUnit() const {
  for (int z = kMaxZone; z >= 1; --z) {
    if (zone_end[z] != zone_start[z]) return zone_end[z];
  }
  return zone_end[0];
}

uint32_t FileHeader::SequenceValue() const { return DecodeBigEndian32(sequence.data()); }

std::array<uint8_t, 4> FileHeader::NextSequence() {
  for (int i = 3; i >= 0; --i) {
    if (++sequence[i] != 0) break;  // no carry
  }
  Check(sequence[0] < 0xFE, failure::kNumbersExhausted);
  return sequence;
}

}  // namespace tessera

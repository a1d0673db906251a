/*
 * Packs and unpacks the 512-byte file header at fixed offsets, checks its figures against the
 * file's size, and hands out sequence numbers. A header read from disk goes through Decode and
 * then FiguresFault before its zones or log pointers are used. NextSequence changes the header's
 * own counter bytes, so the header has to be written back for a number to stay used.
 */
#include "storage/file/file_header.h"

#include "storage/base/coding.h"
#include "storage/base/internal_failure.h"

namespace tessera {

// Signed fields are stored as their 32-bit patterns, so a root unit of -1 is written as FF FF FF
// FF and Decode turns it back into -1.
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

// Scans down from zone 59 and stops at the first zone that holds anything. Example: zone 1 spans
// units 0..4 and zones 2..59 all start and end at 4; zones 59..2 are skipped as empty, and zone 1
// gives 4.
int32_t FileHeader::EndUnit() const {
  for (int z = kMaxZone; z >= 1; --z) {
    if (zone_end[z] != zone_start[z]) return zone_end[z];
  }
  return zone_end[0];
}

std::string FileHeader::FiguresFault(uint64_t file_size) const {
  auto n = [](int64_t v) { return std::to_string(v); };
  // The checks run in order and only the first fault found is reported.
  if (own_offset != 0) return "its own offset is " + n(own_offset) + ", not 0";
  if (header_size != kHeaderSize) return "its size is " + n(header_size) + ", not 512";
  if (sequence[0] >= 0xFE) return "the sequence counter is past its highest number";
  // Slot 0 is no zone; only its end counts (the end of data of a file
  // without blocks).
  if (zone_end[0] < 0 || zone_end[0] > zone_start[1]) {
    return "zone table slot 0 ends at unit " + n(zone_end[0]);
  }
  bool any_block = false;
  for (int z = 1; z <= kMaxZone; ++z) {
    const int64_t s = zone_start[z], e = zone_end[z];
    if (s < 0 || e < s) return "zone " + n(z) + " runs from unit " + n(s) + " to " + n(e);
    // A zone must hold whole blocks of z units each: zone 3 spanning units 4..11 holds 7 units,
    // and 7 % 3 = 1 is refused.
    if ((e - s) % z != 0) return "zone " + n(z) + " holds " + n(e - s) + " units, no whole number of blocks";
    // Zones lie in ascending order, so each one may end no later than the next one starts.
    if (z < kMaxZone && e > zone_start[z + 1]) return "zone " + n(z) + " overlaps zone " + n(z + 1);
    any_block = any_block || e > s;
  }
  const int64_t end = EndOfData();
  const int64_t size = static_cast<int64_t>(file_size);
  if (end > size) {
    return "its zones end at byte " + n(end) + ", beyond the file's " + n(size) + " bytes";
  }
  if (root_unit == -1) {
    if (any_block) return "it has blocks but no root";
  } else {
    int root_zone = 0;
    // The root has to lie inside a non-empty zone and on a block boundary. Example: zone 3 starts
    // at unit 4, so root 10 passes ((10 - 4) % 3 = 0) and root 11 fails.
    for (int z = 1; z <= kMaxZone && root_zone == 0; ++z) {
      if (zone_start[z] <= root_unit && root_unit < zone_end[z]) root_zone = z;
    }
    if (root_zone == 0 || (root_unit - zone_start[root_zone]) % root_zone != 0) {
      return "its root unit " + n(root_unit) + " is not the start of a block";
    }
  }
  if (log_start == log_end && log_end > file_size) {
    return "its log pointers name byte " + n(log_end) + ", beyond the file's " + n(size) + " bytes";
  }
  if (log_start != log_end) {
    // A pending log: whole units from the end of data on, the header last.
    // (One that runs past the end of the file is a truncated log, which
    // recovery discards.)
    if (log_start > log_end || log_start < end || (log_start - kHeaderSize) % kUnitSize != 0 ||
        (log_end - log_start) % kUnitSize != 0 || log_end - log_start < kHeaderSize) {
      return "its commit log runs from byte " + n(log_start) + " to " + n(log_end) +
             ", which is no log after data ending at byte " + n(end);
    }
  }
  return {};
}

// The four stored bytes are read big-endian, so 00 00 01 00 gives 256.
uint32_t FileHeader::SequenceValue() const { return DecodeBigEndian32(sequence.data()); }

std::array<uint8_t, 4> FileHeader::NextSequence() {
  // Increments from the last byte and carries leftward while a byte wraps to zero: 00 00 00 FF
  // becomes 00 00 01 00.
  for (int i = 3; i >= 0; --i) {
    if (++sequence[i] != 0) break;  // no carry
  }
  // The check comes after the increment, so stepping from FD FF FF FF to FE 00 00 00 raises the
  // failure.
  Check(sequence[0] < 0xFE, failure::kNumbersExhausted);
  return sequence;
}

}  // namespace tessera

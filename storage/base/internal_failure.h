// Internal failures: the engine's numbered consistency checks.
//
// A failed check does not return to its caller. It unwinds (as a C++
// exception that never leaves the engine) to the recovery point of the table
// operation that is running, which reports error 90 "File System Error" with
// the number as Status::failure() and "Possible data corruption in file" as
// the text, and locks the table out until it is closed. Cached pages are left
// as they are; nothing further is written.
//
// Invariant: every public engine entry point that can reach a check catches
// InternalFailure and turns it into a value; no InternalFailure escapes.
//
// Every number is named once, below, by the layer that checks it; code uses
// the names. Never renumber: the numbers are what a user reports.
#pragma once

#include <exception>
#include <string>

namespace tessera {

namespace failure {
// tree/: records, record streams, pages, the tree and its cursors.
inline constexpr int kCursorInsertReadIntent = 231;  // cursor insert outside write intent
inline constexpr int kCursorInsertHeader = 232;      // header not valid at a cursor insert
inline constexpr int kCursorCurrentHeader = 256;     // header not valid at a cursor step
inline constexpr int kCursorParentLinks = 300;       // a cursor's parent chain is broken
inline constexpr int kCursorDeleteReadIntent = 337;  // cursor delete outside write intent
inline constexpr int kStreamLiteral = 522;           // a literal run overruns the stream
inline constexpr int kStreamRepeat = 530;            // a repeat run overruns the stream
inline constexpr int kPageDuplicateKey = 706;        // insert of a key the page holds
inline constexpr int kNotInPage = 780;               // a record is not in its page
inline constexpr int kRecordTooLong = 824;           // record beyond the largest size
inline constexpr int kTreeInsertReadIntent = 1194;   // tree insert outside write intent
inline constexpr int kTreeDeleteReadIntent = 1203;   // tree delete outside write intent
inline constexpr int kSplitTooFew = 1364;            // a split that cannot divide a page
inline constexpr int kBadDescent = 1365;             // index page without an entry, level skip
inline constexpr int kDecode = 1602;                 // a block or record stream does not decode
inline constexpr int kOverEstimate = 1659;           // a page larger than its estimate
inline constexpr int kBlockTooLong = 1678;           // an encoded block beyond the largest zone
inline constexpr int kNoSuchMemoryPage = 3150;       // an in-memory store lost a page

// file/: header, zones, blocks, the file object.
inline constexpr int kRootHeader = 1013;          // header not valid for the root page
inline constexpr int kHeaderFigures = 1015;       // header figures out of range or inconsistent
inline constexpr int kLogFigures = 1016;          // a complete log describes an impossible state
inline constexpr int kWriteBeyondFigures = 1017;  // a block written beyond the header's figures
inline constexpr int kTruncateHeader = 1143;      // header not valid at truncate
inline constexpr int kNumberInReadIntent = 1163;  // a sequence number taken outside write intent
inline constexpr int kNumberHeader = 1164;        // header not valid for a sequence number
inline constexpr int kNumbersExhausted = 1173;    // the sequence counter reached 0xFE000000
inline constexpr int kBlockLength = 1477;         // a block's length does not fit its zone
inline constexpr int kNoZone = 1735;              // a unit in no zone, a page not cached
inline constexpr int kGrowZone = 1781;            // a zone grown by more than one block
inline constexpr int kMoveEmptyPage = 1891;       // a stored page without records moved
inline constexpr int kMoveNoParent = 1894;        // a moved page's parent entry not found
inline constexpr int kShortRead = 2172;           // a block read short
inline constexpr int kReadLength = 2272;          // a read not in 64-byte pieces
inline constexpr int kReadFailed = 2277;          // the OS read failed
inline constexpr int kWriteLength = 2286;         // a write not in 64-byte pieces
inline constexpr int kInvalidLockRegion = 2328;   // a lock request naming no single region
inline constexpr int kInvalidUnlockRegion = 2352; // an unlock request naming no single region

// table/: record kinds and collation.
inline constexpr int kCollationRecordSize = 3001;  // collation record of the wrong size
inline constexpr int kMemoPiece = 3301;            // the tree refused a memo piece

// keys/: key entries, counters, builds and the sort.
inline constexpr int kSortItemSize = 3002;     // sort item size out of range
inline constexpr int kSortPhase = 3003;        // an item added after the sort began merging
inline constexpr int kSortRunRead = 3004;      // a run read beyond the run store
inline constexpr int kKeyShortRecord = 3101;   // a buffer that does not hold a key's columns
inline constexpr int kKeyBadCounter = 3102;    // a counter record whose data is not 8 bytes
inline constexpr int kNoSuchKey = 3103;        // a key number out of range
inline constexpr int kKeyRevert = 3104;        // an undo that cannot put back what it took
inline constexpr int kKeyShortEntry = 3105;    // an entry too short for its key
inline constexpr int kBuildDataLength = 3120;  // a data record key of the wrong length

// txn/: multi-file transactions.
inline constexpr int kTooManyControlFiles = 2183;  // a 101st transaction control file
}  // namespace failure

class InternalFailure : public std::exception {
 public:
  explicit InternalFailure(int number)
      : number_(number), what_("internal failure " + std::to_string(number)) {}
  int number() const { return number_; }
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  int number_;
  std::string what_;
};

[[noreturn]] inline void RaiseInternalFailure(int number) {
  throw InternalFailure(number);
}

// Checks a condition that must hold; raises the numbered failure otherwise.
inline void Check(bool condition, int number) {
  if (!condition) RaiseInternalFailure(number);
}

inline constexpr const char* kCorruptionText = "Possible data corruption in file";
inline constexpr const char* kNoFileNameText = "Tessera File Driver Error";

}  // namespace tessera

// STAND-IN (to be deleted when the locking work is merged): the seams the
// table operations take from the file and transaction layers, with the
// names agreed for them --
//   application locks   TsrFile::TakeApplicationLock / ReleaseApplicationLock
//   transactions        TransactionAdd, TransactionCommitAll,
//                       TransactionRollbackAll, SetTransactionControlFile,
//                       TransactionControlFile
// -- kept here, as small as they can be, until the real ones land in
// storage/file and storage/txn. Merging those in makes these definitions
// collide with theirs; this file then goes and ops calls theirs.
//
// What the stand-in does NOT do (the real layer does):
//  * Application locks are held in this process only (a table of
//    (file name, n) -> holding TsrFile), not as byte-range locks at
//    2^31 + 1024 + n + 1, so they keep threads with files of their own apart
//    but not processes.
//  * A multi-file transaction commits its files one after the other; there is
//    no control file, no transaction mark and no common commit point.
#pragma once

#include <cstdint>
#include <string>

#include "storage/base/status.h"

namespace tessera {

class TsrFile;

// Lock n of `file` (a table number or a record number). 5 when another
// file object holds it. Counts per (file, n): every take needs a release.
Status StandInTakeApplicationLock(TsrFile& file, uint32_t n);
// True when `file` holds no application lock any more.
bool StandInReleaseApplicationLock(TsrFile& file, uint32_t n);
// Every application lock of `file` (its table is closed after an internal
// failure, or the file object goes).
void StandInReleaseApplicationLocks(TsrFile& file);

// The process's multi-file transaction.
Status TransactionAdd(TsrFile& file);
Status TransactionCommitAll();
void TransactionRollbackAll();
void SetTransactionControlFile(std::string name);
std::string TransactionControlFile();
// Takes `file` off the transaction list (its last table is closing).
void StandInTransactionForget(TsrFile& file);

}  // namespace tessera

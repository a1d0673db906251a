// Multi-file transactions: changes to several Tessera files that commit
// together or not at all.
//
// One transaction list per process (the design's one piece of process-wide
// state here, with the configured control file's name): the files taking
// part, each flagged in-transaction, and the names of their transaction
// control files (at most 100; a 101st is internal failure 2183).
//
// On disk (transaction_mark.h has the layouts):
//   - the control file: "tessera.tcf" in the folder of each data file, or
//     the one named process-wide (SetTransactionControlFile, the driver
//     option TCF); a Tessera file whose records are the ids of the
//     transactions in progress (4-byte key, little-endian, no data);
//   - the transaction mark: the record with key FF in every data file the
//     transaction commits: the id and the control file's name (the
//     configured name, or the placeholder "C:\teSSerA.TCF" for the control
//     file of the data file's own folder).
//
// The transaction id is the local time in seconds, in 32 bits (wrapping):
//   s + 60 m + 3600 h + 86400 (day + days of the earlier months + 365 y
//   + (y - 1) / 4 - 1), months of a leap year in every year divisible by 4;
// one more while the control file already holds it. The control file keeps
// the last id it handed out, and a new one always comes after it: a file
// prepared by a transaction that passed its commit point still carries its
// id, and that id back in the control file (another transaction in the same
// second) would make the commit look undone to recovery.
//
// Commit all:
//   no file changed    nothing to write;
//   one file changed   that file commits alone: no control file, no mark;
//   several            a. the id goes into the control file, committed, and
//                         the control file stays open in write intent (its
//                         writer byte makes commits through one control file
//                         run one after the other);
//                      b. each changed file gets its mark and runs phase 1
//                         (prepared: a crash now is decided by the control
//                         file); a failing phase 1 discards every prepared
//                         file and stops;
//                      c. the id is deleted from the control file and that
//                         commit is the COMMIT POINT: from here recovery
//                         replays the prepared files;
//                      d. the control file closes; after the commit point
//                         every file runs phase 2;
//                      e. the transaction ends (below).
// End (also roll back all): every file leaves the transaction and is rolled
// back (after a commit that only lets its locks go) and returns to read
// intent; the lists are emptied.
//
// Several folders: the files' control files could each decide only their
// own folder, and a crash between two of their commits would leave the
// transaction half applied. So one control file decides: the first one
// named (the first file's folder, or the configured one). A mark in a file
// of another folder names it by its full name.
//
// A file of the transaction that is closed with uncommitted changes before
// the commit loses them, and the transaction can then no longer commit as
// one: commit all rolls everything back and answers 37.
//
// Invariants:
//  1. Every file on the list is flagged in-transaction and has this list's
//     leave hook; no other file is flagged by this layer.
//  2. A prepared file is either replayed (the control file no longer holds
//     the id) or discarded (it does) -- never half of a transaction.
//  3. The list is empty between transactions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "storage/base/status.h"
#include "storage/env/env.h"

namespace tessera {

class TsrFile;

// The transaction id of a local time (see above).
uint32_t TransactionIdAt(const LocalTime& time);

// Adds a file: flags it in-transaction, adds its folder's control file to
// the names (unless one is configured), and begins write intent. A file
// already on the list only begins write intent again. 2183 (as 90, the file
// locked out) for a 101st control file name.
Status TransactionAdd(TsrFile& file);
// Commits every file of the transaction (see above) and ends it. 0, the
// first error (an open, write or sync error), or 37.
Status TransactionCommitAll();
// Throws every uncommitted change of the transaction away and ends it.
void TransactionRollbackAll();

// The process-wide control file name ("" for none: each file uses its
// folder's "tessera.tcf").
void SetTransactionControlFile(std::string name);
std::string TransactionControlFile();

// The transaction in progress: its files and control file names.
std::vector<TsrFile*> TransactionFiles();
std::vector<std::string> TransactionControlFileNames();

}  // namespace tessera

// The transaction mark and the transaction control file, as the container's
// recovery reads them.
//
// A multi-file transaction (storage/txn/) prepares every file it changed
// (commit phase 1) before its commit point. Each such file carries, in the
// prepared state, a transaction mark naming the transaction and the control
// file that decides it:
//
//   transaction mark (a record of the data file)
//     key   FF (1 byte): the last record of every file
//     data  transaction id (4, little-endian), control file name, 00
//
//   control file (a Tessera file of its own, the ledger)
//     one record per transaction in progress:
//     key   transaction id (4, little-endian)      data  none
//     and the last id handed out (so that no id is ever used twice, see
//     storage/txn/transaction.h):
//     key   00 (1 byte)                             data  id (4, little-endian)
//
// The name in a mark is the process-wide control file configured when the
// transaction ran, or the placeholder "C:\teSSerA.TCF", which stands for the
// control file of the data file's own folder: "tessera.tcf" next to the
// data file (the data file's name up to its last "/", then "tessera.tcf").
// The placeholder is stored as it is, backslash and all.
//
// The transaction check (recovery, when a prepared file's log is complete):
// no mark -- committed; otherwise the control file the mark names is opened
// (read-only, deny none; refused with 5 while another process holds it
// exclusively: try again, 1 ms apart) and the id looked up: present -- not
// committed (the transaction had not reached its commit point); absent --
// committed. A control file that cannot be opened, or a mark that does not
// decode, is taken as not committed: the old state stands.
//
// Invariants:
//  1. Decode(Encode(x)) == x; a decode never reads outside its span and
//     refuses (false) anything else.
//  2. The check writes nothing to the data file or the control file.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessera {

class TsrFile;

inline constexpr uint8_t kTransactionMarkKind = 0xFF;
inline constexpr std::string_view kControlFileName = "tessera.tcf";
inline constexpr std::string_view kControlFilePlaceholder = "C:\\teSSerA.TCF";

// --- the mark -------------------------------------------------------------------

std::array<uint8_t, 1> EncodeTransactionMarkKey();
bool DecodeTransactionMarkKey(std::span<const uint8_t> key);
// Data: the transaction id (little-endian), the control file's name, a zero.
std::vector<uint8_t> EncodeTransactionMarkData(uint32_t transaction, std::string_view control_file);
// False unless the name is followed by exactly one zero, the last byte.
bool DecodeTransactionMarkData(std::span<const uint8_t> data, uint32_t* transaction,
                               std::string* control_file);

// --- the control file ------------------------------------------------------------

// The key of a transaction's record in a control file.
std::array<uint8_t, 4> EncodeTransactionId(uint32_t transaction);
bool DecodeTransactionId(std::span<const uint8_t> key, uint32_t* transaction);
// The key of the control file's last id handed out; its data is
// EncodeTransactionId of that id.
inline constexpr std::array<uint8_t, 1> kLastTransactionIdKey = {0x00};

// "tessera.tcf" in the folder of `data_file`.
std::string FolderControlFile(std::string_view data_file);
// The control file a mark's name means for `data_file`.
std::string ControlFileOfMark(std::string_view mark_name, std::string_view data_file);

// The transaction check of a prepared file whose logged state is installed
// (its log map and logged header): true when the logged state is committed.
bool TransactionCommitted(TsrFile& file);

}  // namespace tessera

// The transaction mark and the control file: see transaction_mark.h.
#include "storage/file/transaction_mark.h"

#include <algorithm>

#include "storage/base/coding.h"
#include "storage/base/internal_failure.h"
#include "storage/file/tsr_file.h"
#include "storage/tree/record.h"
#include "storage/tree/tree.h"

namespace tessera {
namespace {

using Bytes = std::span<const uint8_t>;

// Read-only and sharing everything: the check never writes.
constexpr uint32_t kCheckMode = mode::kReadOnly | mode::kDenyNone;

}  // namespace

// --- the mark -------------------------------------------------------------------

std::array<uint8_t, 1> EncodeTransactionMarkKey() { return {kTransactionMarkKind}; }

bool DecodeTransactionMarkKey(Bytes key) {
  // Only the single byte FF is a mark key.
  return key.size() == 1 && key[0] == kTransactionMarkKind;
}

std::vector<uint8_t> EncodeTransactionMarkData(uint32_t transaction,
                                               std::string_view control_file) {
  std::vector<uint8_t> data;
  PutFixed32(&data, transaction);
  data.insert(data.end(), control_file.begin(), control_file.end());
  // Example: id 7 and "a.tcf" give 07 00 00 00 'a' '.' 't' 'c' 'f' 00, ten bytes.
  data.push_back(0);
  return data;
}

bool DecodeTransactionMarkData(Bytes data, uint32_t* transaction, std::string* control_file) {
  // Five is the four id bytes and the terminator; exactly five bytes ending in 00 decode to an
  // empty name.
  if (data.size() < 5) return false;
  const auto name = data.subspan(4);
  const auto zero = std::find(name.begin(), name.end(), uint8_t{0});
  // Only a first zero that is the last byte passes, so a zero inside the name is refused as well.
  if (zero + 1 != name.end()) return false;  // no terminator, or bytes after it
  *transaction = DecodeFixed32(data.data());
  control_file->assign(name.begin(), zero);
  return true;
}

// --- the control file ------------------------------------------------------------

std::array<uint8_t, 4> EncodeTransactionId(uint32_t transaction) {
  std::array<uint8_t, 4> key;
  EncodeFixed32(key.data(), transaction);
  return key;
}

bool DecodeTransactionId(Bytes key, uint32_t* transaction) {
  if (key.size() != 4) return false;
  *transaction = DecodeFixed32(key.data());
  return true;
}

std::string FolderControlFile(std::string_view data_file) {
  // Only '/' separates folders: "dir/x.tsr" gives "dir/tessera.tcf", a name without a slash gives
  // "tessera.tcf" alone.
  const size_t slash = data_file.find_last_of('/');
  std::string name;
  if (slash != std::string_view::npos) name.assign(data_file.substr(0, slash + 1));
  name += kControlFileName;
  return name;
}

std::string ControlFileOfMark(std::string_view mark_name, std::string_view data_file) {
  // An exact, case-sensitive match; any other name is used as the path itself.
  if (mark_name == kControlFilePlaceholder) return FolderControlFile(data_file);
  return std::string(mark_name);
}

bool TransactionCommitted(TsrFile& file) {
  TsrTree tree(&file);
  const TsrRecord* mark = tree.Find(EncodeTransactionMarkKey());
  // No mark, no transaction pending: the logged state is committed.
  if (mark == nullptr) return true;
  uint32_t id = 0;
  std::string name;
  // A mark that does not decode leaves the old state standing.
  if (!DecodeTransactionMarkData(mark->data(), &id, &name)) return false;
  const std::string path = ControlFileOfMark(name, file.name());

  TsrFile ledger(file.env());
  // A control file is never part of a transaction: its own log, should it
  // have one, is decided by itself.
  ledger.set_transaction_check({});
  Status s;
  // Only access denied is tried again, without limit; any other failure ends the loop.
  while ((s = ledger.Open(path, kCheckMode)).code() == err::kAccessDenied) {
    file.env()->SleepMillis(1);
  }
  if (!s.ok()) return false;
  bool present = true;
  try {
    present = TsrTree(&ledger).Find(EncodeTransactionId(id)) != nullptr;
  } catch (const InternalFailure&) {
    present = true;  // an unreadable ledger decides nothing: not committed
  }
  (void)ledger.EndOperation();
  (void)ledger.Close();
  // An id still in the ledger means the transaction had not reached its commit point.
  return !present;
}

}  // namespace tessera

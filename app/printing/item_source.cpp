/*
 * Implements the in-memory item source together with the two rules it shares with the table-backed
 * source: the pcat match and the ITE:ByItem order. Open() builds a fresh filtered and sorted copy,
 * and Next() walks that copy.
 */
#include "app/printing/item_source.h"

#include <algorithm>

#include "app/core/globals.h"
#include "platform/pdf/win_ansi.h"

namespace ravelin {
namespace {

// Only trailing spaces are removed, and leading blanks still count, so " Home" does not match
// "Home".
QByteArray TrimBlanks(QByteArray bytes) {
  while (!bytes.isEmpty() && bytes.back() == ' ') bytes.chop(1);
  return bytes;
}

// Case is ignored in the key, as the key's case-insensitive attribute says.
int CompareNoCase(const QString& a, const QString& b) {
  return QString::compare(a, b, Qt::CaseInsensitive);
}

}  // namespace

bool MatchesPcat(const QString& name, const QByteArray& pcat) {
  return TrimBlanks(platform::EncodeWindows1252(name)) == TrimBlanks(pcat);
}

bool ItemKeyLess(const ItemRecord& a, const ItemRecord& b) {
  // Names and sub-categories are trimmed at both ends before comparing, but the item is not; for
  // example, "home " and "HOME" tie here, so the sub-category decides.
  if (int c = CompareNoCase(a.checklist_name.trimmed(), b.checklist_name.trimmed())) return c < 0;
  if (int c = CompareNoCase(a.sub_category.trimmed(), b.sub_category.trimmed())) return c < 0;
  if (a.priority != b.priority) return a.priority < b.priority;
  return CompareNoCase(a.item, b.item) < 0;
}

VectorItemSource::VectorItemSource(std::vector<ItemRecord> all, std::optional<QByteArray> pcat)
    : all_(std::move(all)), pcat_(std::move(pcat)) {}

bool VectorItemSource::Open() {
  const std::string_view bound = pcat.view();
  const QByteArray value = pcat_ ? *pcat_ : QByteArray(bound.data(), static_cast<qsizetype>(bound.size()));
  passing_.clear();
  for (const ItemRecord& r : all_)
    if (MatchesPcat(r.checklist_name, value)) passing_.push_back(r);
  // stable_sort keeps the stored order among records whose keys tie.
  std::stable_sort(passing_.begin(), passing_.end(), ItemKeyLess);
  // Every Open restarts at the first passing record, so a reopened source yields the whole list
  // again.
  next_ = 0;
  open_ = true;
  ++opens_;
  return true;
}

std::optional<ItemRecord> VectorItemSource::Next() {
  // Nothing comes back before Open, after Close, or once the list is used up.
  if (!open_ || next_ >= passing_.size()) return std::nullopt;
  return passing_[next_++];
}

std::optional<qint64> VectorItemSource::EstimatedCount() const {
  return static_cast<qint64>(passing_.size());
}

void VectorItemSource::Close() { open_ = false; }

}  // namespace ravelin

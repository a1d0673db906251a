/*
 * Declares the column lists of the three record views, a blank items record, and the check that
 * text fits a stored field, which can report the refusal through the error manager as message
 * kInvalidText or stay silent.
 */
#include "app/core/checklist_data.h"

#include "platform/error_manager.h"
#include "platform/text/cp1252.h"

namespace ravelin {

QList<platform::ColumnInfo> ItemsColumns() {
  using platform::ColumnType;
  return {{QStringLiteral("ITE:ChecklistName"), ColumnType::kText},
          {QStringLiteral("ITE:Item"), ColumnType::kText},
          {QStringLiteral("ITE:Priority"), ColumnType::kNumber},
          {QStringLiteral("ITE:SubCategory"), ColumnType::kText}};
}

QList<platform::ColumnInfo> CategoriesColumns() {
  return {{QStringLiteral("CAT:Category"), platform::ColumnType::kText}};
}

QList<platform::ColumnInfo> CheckListsColumns() {
  return {{QStringLiteral("CHE:CheckListName"), platform::ColumnType::kText}};
}

// The values follow the items view's column order: name, item, priority 0.0, sub-category.
QVariantList BlankItem() { return {QString(), QString(), 0.0, QString()}; }

QString UnstorableReason(const QString& text, int bytes, const QString& label) {
  return platform::text::CheckStringField(text, bytes, label).message;
}

bool CheckStorableText(platform::ErrorManager* errors, const QString& text, int bytes,
                       const QString& label) {
  const QString reason = UnstorableReason(text, bytes, label);
  // An empty reason from CheckStringField means the text fits.
  if (reason.isEmpty()) return true;
  // With no error manager the text is still refused, but no message is shown.
  if (errors) {
    platform::MessageArgs args;
    args.message = reason;
    errors->Throw(platform::msg::kInvalidText, args);
  }
  return false;
}

}  // namespace ravelin

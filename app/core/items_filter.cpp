/*
 * Builds a row filter for the items view that compiles the condition once against the items record
 * layout and then, for each row, writes the view's values into a record buffer of that layout and
 * evaluates the compiled condition there. kRecordField maps view columns to record fields.
 * ItemsEvaluation holds the buffer, the declared record and the compiled expression, and the
 * filter's closure shares it, so all three live as long as any copy of the filter.
 */
#include "app/core/items_filter.h"

#include <memory>

#include "app/core/checklist_data.h"
#include "app/core/data_dictionary.h"
#include "platform/expr/expression.h"
#include "platform/expr/records.h"
#include "platform/text/cp1252.h"

namespace ravelin {
namespace {

// Field indexes of the items record (0-based), by view column.
constexpr int kRecordField[items_view::kColumnCount] = {
    items_field::kChecklistName - 1, items_field::kItem - 1, items_field::kPriority - 1,
    items_field::kSubCategory - 1};

struct ItemsEvaluation {
  // record is built from items.declaration() in the initializer; this works because items is
  // declared before record, and members are constructed in declaration order.
  ItemsEvaluation() : record(items.declaration()) {}

  void Load(const QVariantList& values) {
    // Clearing first leaves every field that no view column maps to blank, so a condition on such
    // a field sees an empty value and not one left from the previous row.
    items.Clear();
    for (int column = 0; column < items_view::kColumnCount; ++column) {
      const int field = kRecordField[column];
      if (column == items_view::kPriority) {
        items.SetReal(field, values.value(column).toDouble());
      } else {
        // Rows come from the table, so their text is storable; text that is
        // not (never expected) is left blank rather than misread.
        const platform::text::Encoded e = platform::text::Encode(values.value(column).toString());
        items.SetText(field, e.ok() ? std::string_view(e.bytes) : std::string_view());
      }
    }
  }

  TableInstance items{TableId::kItems};
  platform::expr::DeclaredRecord record;
  std::unique_ptr<platform::expr::Expression> expression;
};

}  // namespace

platform::RowFilter MakeItemsFilter(const QString& expression, QString* error) {
  platform::RowFilter filter;
  filter.expression = expression;
  // A blank or all-space expression returns with accepts left unset, and no evaluator state is
  // made.
  if (expression.trimmed().isEmpty()) return filter;
  auto state = std::make_shared<ItemsEvaluation>();
  platform::expr::CompileError compile_error;
  state->expression =
      platform::expr::CompileCondition(expression, {&state->record, nullptr}, &compile_error);
  if (!state->expression) {
    if (error) *error = compile_error.text();
    filter.accepts = [](const QVariantList&) { return false; };
    return filter;
  }
  // Copies of the filter share one buffer, but each call reloads all four mapped fields before
  // matching, so a row's result depends only on its own values.
  filter.accepts = [state](const QVariantList& values) {
    state->Load(values);
    return state->expression->Matches(state->record);
  };
  return filter;
}

}  // namespace ravelin

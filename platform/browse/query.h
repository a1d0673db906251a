// QueryByExample: the browse's query control. The user states, per column,
// an operator and a value; the conditions together (all must hold) become
// the browse's filter.
//
// A query gives two things: the filter expression text, in the language of
// the expression evaluator (field names with their prefixes, = <> < > <= >=,
// AND, UPPER, INSTRING), and a RowFilter that decides rows. Until a filter
// factory is set, the RowFilter evaluates the conditions itself, with the
// evaluator's rules for texts (trailing blanks ignored; letter case ignored
// when the browse fed its columns case-insensitively). SetFilterFactory()
// lets an expression evaluator compile the text instead.
//
// Saved queries live in the settings file under the browse's family name,
// in the section "<family> Queries" (the component's own section; the window
// sections are untouched):
//   Count=N
//   Name<i>=<query name>           i = 1..N
//   Conditions<i>=M
//   Column<i>.<j>=<field name>     j = 1..M
//   Operator<i>.<j>=<operator text>
//   Value<i>.<j>="<value>"         quotes doubled inside
// Loading a query that names a column the browse does not offer shows
// message 44 ("Unsupported QBE Column") with the column in %Field, and the
// column is dropped from the query.
//
// Quick queries: with quick-query support on, the browse offers the saved
// queries of its family in a menu (QuickQueryMenu); choosing one makes it
// the current query at once, without the window. The component remembers
// which saved query it applied so the menu can mark it; any other change of
// the query forgets that.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <optional>

#include "platform/data/record_source.h"

class QWidget;

namespace platform {

class ErrorManager;
class QueryWindow;
class SettingsManager;

enum class QueryOperator {
  kEqual,
  kNotEqual,
  kGreater,
  kLess,
  kGreaterEqual,
  kLessEqual,
  kBeginsWith,
  kContains,
};
inline constexpr QueryOperator kAllQueryOperators[] = {
    QueryOperator::kEqual,        QueryOperator::kNotEqual,  QueryOperator::kGreater,
    QueryOperator::kLess,         QueryOperator::kGreaterEqual, QueryOperator::kLessEqual,
    QueryOperator::kBeginsWith,   QueryOperator::kContains};
QString QueryOperatorText(QueryOperator op);
std::optional<QueryOperator> QueryOperatorFromText(const QString& text);

struct QueryCondition {
  QString column;  // the field's name, "ITE:Item"
  QueryOperator op = QueryOperator::kEqual;
  QString value;
  bool operator==(const QueryCondition&) const = default;
};

struct Query {
  QList<QueryCondition> conditions;
  bool empty() const { return conditions.isEmpty(); }
  bool operator==(const Query&) const = default;
};

// A column the browse offers to the query.
struct QueryColumn {
  int source_column = 0;
  ColumnInfo info;
  QString label;  // what the query window calls it (the list heading)
};

class QueryByExample : public QObject {
  Q_OBJECT
 public:
  using FilterFactory = std::function<RowFilter(const QString& expression)>;
  using WindowRunner = std::function<bool(QueryWindow& window)>;

  QueryByExample(QString family, SettingsManager* settings, ErrorManager* errors,
                 QObject* parent = nullptr);
  ~QueryByExample() override;

  const QString& family() const { return family_; }
  QString section() const { return family_ + QStringLiteral(" Queries"); }

  void AddColumn(const QueryColumn& column);
  const QList<QueryColumn>& columns() const { return columns_; }
  void SetCaseInsensitive(bool on) { case_insensitive_ = on; }
  bool case_insensitive() const { return case_insensitive_; }

  void SetQuery(const Query& query) {
    query_ = query;
    applied_.clear();
  }
  const Query& query() const { return query_; }

  // The current query as an expression ("" for none) and as a filter.
  QString Expression() const { return ExpressionOf(query_); }
  QString ExpressionOf(const Query& query) const;
  RowFilter filter() const;
  void SetFilterFactory(FilterFactory factory) { factory_ = std::move(factory); }

  QStringList SavedNames() const;
  bool Save(const QString& name, const Query& query);
  std::optional<Query> Load(const QString& name);
  bool Remove(const QString& name);

  // Quick queries (see above).
  void SetQuickQuery(bool on) { quick_query_ = on; }
  bool quick_query() const { return quick_query_; }
  struct QuickEntry {
    QString name;
    bool current = false;  // the saved query now in force
    bool operator==(const QuickEntry&) const = default;
  };
  // The saved queries of the family, in the order they were saved.
  QList<QuickEntry> QuickEntries() const;
  // Makes the saved query `name` the current one; false (the query
  // unchanged) when no query of that name is saved any more.
  bool ApplySaved(const QString& name);
  // No query: every row.
  void ClearQuery() { SetQuery({}); }
  // The name of the saved query last applied, while it is in force.
  const QString& applied_name() const { return applied_; }

  // Shows the query window; on OK its query becomes the current one.
  bool Ask(QWidget* parent);
  // Tests drive the window without a person (the default runs it modally).
  void SetWindowRunner(WindowRunner runner) { runner_ = std::move(runner); }

 private:
  const QueryColumn* Column(const QString& name) const;
  struct Saved {
    QString name;
    Query query;
  };
  std::vector<Saved> ReadAll() const;
  bool WriteAll(const std::vector<Saved>& all) const;

  QString family_;
  SettingsManager* settings_;
  ErrorManager* errors_;
  QList<QueryColumn> columns_;
  bool case_insensitive_ = true;
  bool quick_query_ = false;
  Query query_;
  QString applied_;
  FilterFactory factory_;
  WindowRunner runner_;
};

}  // namespace platform

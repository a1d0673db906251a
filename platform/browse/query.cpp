/*
 * Turns the current conditions into an expression text and a row filter, and keeps named queries
 * in one settings-file section. ReadAll and WriteAll are the only paths to the file. Save and
 * Remove read the whole list and write all of it back; SavedNames, Load and QuickEntries read it
 * afresh on each call. SetQuery replaces the conditions and forgets the applied saved name, which
 * ApplySaved then sets again. Ask runs a QueryWindow and takes its query on OK.
 */
#include "platform/browse/query.h"

#include "platform/browse/query_window.h"
#include "platform/error_manager.h"
#include "platform/private_profile.h"
#include "platform/settings_manager.h"

namespace platform {
namespace {

struct OperatorName {
  QueryOperator op;
  const char* text;
  const char* expression;
};
// QueryOperatorText and QueryOperatorFromText search this table, so operator text stored in the
// settings file must match one of these spellings, ignoring case.
constexpr OperatorName kOperatorNames[] = {
    {QueryOperator::kEqual, "=", "="},
    {QueryOperator::kNotEqual, "<>", "<>"},
    {QueryOperator::kGreater, ">", ">"},
    {QueryOperator::kLess, "<", "<"},
    {QueryOperator::kGreaterEqual, ">=", ">="},
    {QueryOperator::kLessEqual, "<=", "<="},
    {QueryOperator::kBeginsWith, "Begins With", nullptr},
    {QueryOperator::kContains, "Contains", nullptr},
};

// Doubles each inner quote and encloses the text, so O'Brien becomes 'O''Brien'.
QString Quoted(const QString& text, QChar quote = u'\'') {
  QString doubled = text;
  doubled.replace(quote, QString(2, quote));
  return quote + doubled + quote;
}

// Undoes the double-quote form WriteAll stores: "a""b" becomes a"b. Text not enclosed in double
// quotes comes back as it is.
QString Unquoted(const QString& text) {
  if (text.size() >= 2 && text.startsWith(u'"') && text.endsWith(u'"'))
    return text.mid(1, text.size() - 2).replace(QStringLiteral("\"\""), QStringLiteral("\""));
  return text;
}

// Drops trailing spaces only, so a stored "AB  " compares equal to "AB".
QString TrimmedRight(const QString& text) {
  qsizetype end = text.size();
  while (end > 0 && text.at(end - 1) == u' ') --end;
  return text.left(end);
}

// Reads a three-way comparison result against a comparison operator. Begins With and Contains
// answer false here, so callers test them separately.
bool Holds(QueryOperator op, int c) {
  switch (op) {
    case QueryOperator::kEqual: return c == 0;
    case QueryOperator::kNotEqual: return c != 0;
    case QueryOperator::kGreater: return c > 0;
    case QueryOperator::kLess: return c < 0;
    case QueryOperator::kGreaterEqual: return c >= 0;
    case QueryOperator::kLessEqual: return c <= 0;
    default: return false;
  }
}

}  // namespace

QString QueryOperatorText(QueryOperator op) {
  for (const OperatorName& n : kOperatorNames)
    if (n.op == op) return QString::fromLatin1(n.text);
  return {};
}

std::optional<QueryOperator> QueryOperatorFromText(const QString& text) {
  for (const OperatorName& n : kOperatorNames)
    if (text.compare(QLatin1StringView(n.text), Qt::CaseInsensitive) == 0) return n.op;
  return std::nullopt;
}

QueryByExample::QueryByExample(QString family, SettingsManager* settings, ErrorManager* errors,
                               QObject* parent)
    : QObject(parent), family_(std::move(family)), settings_(settings), errors_(errors) {}

QueryByExample::~QueryByExample() = default;

void QueryByExample::AddColumn(const QueryColumn& column) { columns_ << column; }

const QueryColumn* QueryByExample::Column(const QString& name) const {
  for (const QueryColumn& c : columns_)
    if (c.info.name.compare(name, Qt::CaseInsensitive) == 0) return &c;
  return nullptr;
}

// Each condition whose column is offered adds one clause, and the clauses are joined with AND.
// Number columns drop Begins With and Contains and compare against the parsed value, which is 0
// when the text is not a number.
QString QueryByExample::ExpressionOf(const Query& query) const {
  QStringList parts;
  for (const QueryCondition& cond : query.conditions) {
    const QueryColumn* column = Column(cond.column);
    if (!column) continue;
    const QString field = column->info.name;
    if (column->info.type == ColumnType::kNumber) {
      if (cond.op == QueryOperator::kBeginsWith || cond.op == QueryOperator::kContains) continue;
      parts << QStringLiteral("%1 %2 %3").arg(field, QueryOperatorText(cond.op),
                                              QString::number(cond.value.trimmed().toDouble()));
      continue;
    }
    // For example, ITE:Item Begins With "ab", case-insensitive, becomes INSTRING('AB',
    // UPPER(ITE:Item)) = 1.
    const QString subject = case_insensitive_ ? QStringLiteral("UPPER(%1)").arg(field) : field;
    const QString value = Quoted(case_insensitive_ ? cond.value.toUpper() : cond.value);
    switch (cond.op) {
      case QueryOperator::kBeginsWith:
        parts << QStringLiteral("INSTRING(%1, %2) = 1").arg(value, subject);
        break;
      case QueryOperator::kContains:
        parts << QStringLiteral("INSTRING(%1, %2) <> 0").arg(value, subject);
        break;
      default:
        parts << QStringLiteral("%1 %2 %3").arg(subject, QueryOperatorText(cond.op), value);
    }
  }
  return parts.join(QStringLiteral(" AND "));
}

// With no conditions, answers a default RowFilter. With a factory set, the factory compiles the
// expression, and the expression text is copied into its result. Otherwise the tests are captured
// by value, so later query changes leave an issued filter as it was.
RowFilter QueryByExample::filter() const {
  if (query_.empty()) return {};
  RowFilter filter;
  filter.expression = Expression();
  if (factory_) {
    RowFilter made = factory_(filter.expression);
    made.expression = filter.expression;
    return made;
  }
  struct Test {
    int column;
    bool number;
    QueryOperator op;
    QString text;
    double value;
  };
  std::vector<Test> tests;
  for (const QueryCondition& cond : query_.conditions) {
    const QueryColumn* column = Column(cond.column);
    if (!column) continue;
    const bool number = column->info.type == ColumnType::kNumber;
    if (number && (cond.op == QueryOperator::kBeginsWith || cond.op == QueryOperator::kContains))
      continue;
    // Text keeps its leading spaces. The number is parsed from the text trimmed at both ends.
    tests.push_back({column->source_column, number, cond.op, TrimmedRight(cond.value),
                     cond.value.trimmed().toDouble()});
  }
  const Qt::CaseSensitivity cs = case_insensitive_ ? Qt::CaseInsensitive : Qt::CaseSensitive;
  filter.accepts = [tests, cs](const QVariantList& values) {
    for (const Test& t : tests) {
      const QVariant v = values.value(t.column);
      if (t.number) {
        const double x = v.toDouble();
        // A row passes only if every test holds. For example, x=5 against Greater 3 gives c=1,
        // which passes.
        if (!Holds(t.op, x < t.value ? -1 : (x > t.value ? 1 : 0))) return false;
        continue;
      }
      const QString text = TrimmedRight(v.toString());
      bool pass;
      if (t.op == QueryOperator::kBeginsWith)
        pass = text.startsWith(t.text, cs);
      else if (t.op == QueryOperator::kContains)
        pass = text.contains(t.text, cs);
      else
        pass = Holds(t.op, text.compare(t.text, cs));
      if (!pass) return false;
    }
    return true;
  };
  return filter;
}

// A condition with unknown operator text is skipped. An entry with an empty name is dropped
// together with its conditions. No settings manager, or a file that fails to load, gives an empty
// list.
std::vector<QueryByExample::Saved> QueryByExample::ReadAll() const {
  std::vector<Saved> all;
  if (!settings_) return all;
  IniFile ini;
  if (!ini.Load(settings_->path())) return all;
  const QString s = section();
  const int count = ini.Get(s, QStringLiteral("Count")).value_or(QString()).toInt();
  for (int i = 1; i <= count; ++i) {
    Saved saved;
    saved.name = Unquoted(ini.Get(s, QStringLiteral("Name%1").arg(i)).value_or(QString()));
    const int n = ini.Get(s, QStringLiteral("Conditions%1").arg(i)).value_or(QString()).toInt();
    for (int j = 1; j <= n; ++j) {
      const QString at = QStringLiteral("%1.%2").arg(i).arg(j);
      QueryCondition cond;
      cond.column = ini.Get(s, QStringLiteral("Column") + at).value_or(QString());
      const auto op = QueryOperatorFromText(
          ini.Get(s, QStringLiteral("Operator") + at).value_or(QString()));
      if (!op) continue;
      cond.op = *op;
      cond.value = Unquoted(ini.Get(s, QStringLiteral("Value") + at).value_or(QString()));
      saved.query.conditions << cond;
    }
    if (!saved.name.isEmpty()) all.push_back(saved);
  }
  return all;
}

// Rewrites the whole section, numbered from 1, with names and values double-quoted. Answers false
// without a settings manager, or when the file fails to load or save.
bool QueryByExample::WriteAll(const std::vector<Saved>& all) const {
  if (!settings_) return false;
  IniFile ini;
  if (!ini.Load(settings_->path())) return false;
  const QString s = section();
  // Drop the old entries first: a shorter list must not leave stale ones.
  const int old = ini.Get(s, QStringLiteral("Count")).value_or(QString()).toInt();
  for (int i = 1; i <= old; ++i) {
    const int n = ini.Get(s, QStringLiteral("Conditions%1").arg(i)).value_or(QString()).toInt();
    for (int j = 1; j <= n; ++j) {
      const QString at = QStringLiteral("%1.%2").arg(i).arg(j);
      for (const char* e : {"Column", "Operator", "Value"})
        ini.Remove(s, QLatin1StringView(e) + at);
    }
    ini.Remove(s, QStringLiteral("Name%1").arg(i));
    ini.Remove(s, QStringLiteral("Conditions%1").arg(i));
  }
  // An empty list leaves no Count key, which ReadAll reads as zero entries.
  ini.Remove(s, QStringLiteral("Count"));
  if (!all.empty()) {
    ini.Set(s, QStringLiteral("Count"), QString::number(all.size()));
    for (size_t k = 0; k < all.size(); ++k) {
      const int i = static_cast<int>(k) + 1;
      ini.Set(s, QStringLiteral("Name%1").arg(i), Quoted(all[k].name, u'"'));
      const auto& conditions = all[k].query.conditions;
      ini.Set(s, QStringLiteral("Conditions%1").arg(i), QString::number(conditions.size()));
      for (int j = 1; j <= conditions.size(); ++j) {
        const QString at = QStringLiteral("%1.%2").arg(i).arg(j);
        const QueryCondition& cond = conditions[j - 1];
        ini.Set(s, QStringLiteral("Column") + at, cond.column);
        ini.Set(s, QStringLiteral("Operator") + at, QueryOperatorText(cond.op));
        ini.Set(s, QStringLiteral("Value") + at, Quoted(cond.value, u'"'));
      }
    }
  }
  return ini.Save(settings_->path());
}

QStringList QueryByExample::SavedNames() const {
  QStringList names;
  for (const Saved& s : ReadAll()) names << s.name;
  return names;
}

// A name that matches an entry, ignoring case, replaces that entry's conditions but keeps its
// stored spelling and its place. Any other name is appended.
bool QueryByExample::Save(const QString& name, const Query& query) {
  if (name.trimmed().isEmpty()) return false;
  std::vector<Saved> all = ReadAll();
  bool replaced = false;
  for (Saved& s : all)
    if (s.name.compare(name, Qt::CaseInsensitive) == 0) {
      s.query = query;
      replaced = true;
    }
  if (!replaced) all.push_back({name, query});
  return WriteAll(all);
}

// The first entry whose name matches, ignoring case, is answered. Each column is rewritten to the
// offered field's spelling. A column not offered raises message 44 when an error manager is set,
// and it is dropped, so the query may end up with no conditions.
std::optional<Query> QueryByExample::Load(const QString& name) {
  for (const Saved& s : ReadAll()) {
    if (s.name.compare(name, Qt::CaseInsensitive) != 0) continue;
    Query query;
    for (const QueryCondition& cond : s.query.conditions) {
      if (const QueryColumn* column = Column(cond.column)) {
        QueryCondition kept = cond;
        kept.column = column->info.name;
        query.conditions << kept;
      } else if (errors_) {
        MessageArgs args;
        args.field = cond.column;
        errors_->Throw(44, args);
      }
    }
    return query;
  }
  return std::nullopt;
}

bool QueryByExample::Remove(const QString& name) {
  std::vector<Saved> all = ReadAll();
  const auto before = all.size();
  std::erase_if(all, [&](const Saved& s) { return s.name.compare(name, Qt::CaseInsensitive) == 0; });
  // Nothing is written when no name matched.
  return all.size() != before && WriteAll(all);
}

QList<QueryByExample::QuickEntry> QueryByExample::QuickEntries() const {
  QList<QuickEntry> entries;
  for (const Saved& s : ReadAll())
    entries << QuickEntry{s.name, !applied_.isEmpty() &&
                                      s.name.compare(applied_, Qt::CaseInsensitive) == 0};
  return entries;
}

bool QueryByExample::ApplySaved(const QString& name) {
  // Read at the moment of choosing: another window may have changed or
  // removed the query since the menu was filled.
  std::optional<Query> loaded = Load(name);
  if (!loaded) return false;
  SetQuery(*loaded);
  applied_ = name;
  return true;
}

bool QueryByExample::Ask(QWidget* parent) {
  QueryWindow window(this, parent);
  // A runner set by SetWindowRunner replaces the modal run, and its return value stands for OK.
  const bool ok = runner_ ? runner_(window) : window.exec() == QDialog::Accepted;
  if (!ok) return false;
  // OK on an unchanged query keeps the saved query it came from marked.
  if (window.query() != query_) SetQuery(window.query());
  return true;
}

}  // namespace platform

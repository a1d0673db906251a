// The expression evaluator: filters over a record's fields and bound
// variables, such as the reports' "ITE:ChecklistName=pcat" and the browse's
// query-by-example.
//
// An expression is compiled once into a small tree and then evaluated for
// every record. Compiling resolves every name: first the bound variables,
// then the fields of the record (so a variable hides a field of the same
// name); both are compared without regard to case. Evaluating reads the
// fields through a RecordAccessor and the variables where they live, so a
// caller may change a bound variable between evaluations.
//
// Grammar (keywords in any case):
//   expression  := or
//   or          := and { OR and }
//   and         := not { AND not }
//   not         := NOT not | comparison
//   comparison  := operand [ ( = | <> | < | > | <= | >= ) operand ]
//   operand     := ( + | - ) operand | number | string | name
//                | function "(" [ expression { "," expression } ] ")"
//                | "(" expression ")"
//   function    := UPPER(text) | LOWER(text) | INSTRING(sub, text)
// INSTRING gives the position (from 1) of `sub`, trailing blanks aside, in
// `text`, or 0; with UPPER on both sides it serves a case-insensitive search.
//
// Values have one of three types, fixed when compiling: text, number and
// condition. Comparisons take two texts or two numbers and give a condition;
// AND, OR and NOT take conditions. Anything else is a type mismatch and is
// refused when compiling, never met while evaluating.
//
// Comparing texts: trailing blanks are ignored and letter case counts
// ("HOME" is not "Home", "Home  " is "Home"). Texts are ordered character by
// character in the collating sequence the keys use, case respected (A < a <
// B); a text that is the beginning of another comes first. Numbers compare
// as numbers; NaN equals nothing.
//
// Errors name the column (counting from 1) where the fault is:
//   Column 1: unknown name "ITE:Nme".
//   Column 6: "(" is never closed.
//   Column 19: missing operand after "=".
//   Column 19: type mismatch: "=" compares text with a number.
#pragma once

#include <QHash>
#include <QString>
#include <QStringView>
#include <memory>
#include <optional>
#include <vector>

namespace platform::expr {

enum class ValueType { kText, kNumber, kCondition };

QString TypeName(ValueType type);  // "text", "a number", "a condition"

// A field an expression may name, as the record describes it.
struct FieldInfo {
  int index = 0;                       // handed back to the RecordAccessor
  ValueType type = ValueType::kText;   // kText or kNumber
};

// The fields of the records an expression will be evaluated on. Asked once
// per name when compiling.
class FieldCatalog {
 public:
  virtual ~FieldCatalog() = default;
  // The field called `name` (compared without regard to case), if any.
  virtual std::optional<FieldInfo> FindField(QStringView name) const = 0;
};

// The current record's field values, by the index its FieldCatalog gave.
class RecordAccessor {
 public:
  virtual ~RecordAccessor() = default;
  virtual QString Text(int field) const = 0;
  virtual double Number(int field) const = 0;
};

// Variables made known to the evaluator by name ("pcat"). A binding refers
// to the caller's own variable, which is read at every evaluation and must
// outlive the expressions compiled with it. Binding a name again replaces
// the binding for expressions compiled afterwards.
class Variables {
 public:
  void BindText(const QString& name, const QString* variable);
  void BindNumber(const QString& name, const double* variable);
  void Unbind(const QString& name);

  struct Binding {
    ValueType type = ValueType::kText;
    const QString* text = nullptr;
    const double* number = nullptr;
  };
  const Binding* Find(QStringView name) const;

 private:
  QHash<QString, Binding> bindings_;  // keyed by the case-folded name
};

// A value as Evaluate gives it.
struct Value {
  ValueType type = ValueType::kCondition;
  QString text;
  double number = 0;
  bool condition = false;
};

struct CompileError {
  int column = 0;  // from 1
  QString description;
  QString text() const;  // "Column 7: missing operand after "=".
};

struct Node;

class Expression {
 public:
  ~Expression();
  Expression(const Expression&) = delete;
  Expression& operator=(const Expression&) = delete;

  ValueType type() const { return type_; }
  // Whether the current record passes; false for an expression that is not
  // a condition (CompileCondition refuses those). An expression that names
  // no field never reads `record`.
  bool Matches(const RecordAccessor& record) const;
  Value Evaluate(const RecordAccessor& record) const;

 private:
  friend class Parser;
  Expression();

  std::vector<Node> nodes_;
  int root_ = -1;
  ValueType type_ = ValueType::kCondition;
};

// What names may be used. Either may be null.
struct Names {
  const FieldCatalog* fields = nullptr;
  const Variables* variables = nullptr;
};

// Compiles `text`; null with `error` filled when it is not a valid expression.
std::unique_ptr<Expression> Compile(QStringView text, const Names& names,
                                    CompileError* error);
// The same, and the expression must be a condition (a filter).
std::unique_ptr<Expression> CompileCondition(QStringView text, const Names& names,
                                             CompileError* error);

// Compares two texts as expressions do: <0, 0 or >0.
int CompareText(QStringView a, QStringView b);

}  // namespace platform::expr

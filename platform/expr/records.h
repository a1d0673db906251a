// Records an expression can be evaluated on.
//
// NamedRecord  fields given by name and value, for callers whose rows are
//              not record buffers (tests, a query over a list's columns).
// DeclaredRecord  a table's record buffer as its TableDeclaration lays it
//              out: STRING, CSTRING and PSTRING fields (and GROUPs, as the
//              text of their bytes) read as Windows-1252 text; BYTE to ULONG,
//              DATE, TIME, SREAL, REAL and DECIMAL as numbers. Fields are
//              named by their label or external name (stored "ITE:ITEM"
//              answers to "ite:Item"). Dimensioned fields cannot be named.
//              The record read is the declaration's buffer unless SetRecord
//              points elsewhere; it is read at every evaluation.
#pragma once

#include <QHash>
#include <QString>
#include <cstdint>
#include <vector>

#include "platform/expr/expression.h"

namespace tessera {
struct TableDeclaration;
}

namespace platform::expr {

class NamedRecord : public FieldCatalog, public RecordAccessor {
 public:
  // Adds the field, or changes its value; its type is fixed by the first call.
  void SetText(const QString& name, const QString& value);
  void SetNumber(const QString& name, double value);

  std::optional<FieldInfo> FindField(QStringView name) const override;
  QString Text(int field) const override;
  double Number(int field) const override;

 private:
  struct Slot {
    ValueType type;
    QString text;
    double number = 0;
  };
  Slot& Find(const QString& name, ValueType type);

  QHash<QString, int> index_;  // case-folded name -> slot
  std::vector<Slot> slots_;
};

class DeclaredRecord : public FieldCatalog, public RecordAccessor {
 public:
  explicit DeclaredRecord(const tessera::TableDeclaration& declaration);

  void SetRecord(const uint8_t* record) { record_ = record; }

  std::optional<FieldInfo> FindField(QStringView name) const override;
  QString Text(int field) const override;
  double Number(int field) const override;

 private:
  const tessera::TableDeclaration& declaration_;
  const uint8_t* record_;
};

}  // namespace platform::expr

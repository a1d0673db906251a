// QueryWindow: "Query by Example Settings", the query-by-example component's
// window. Tab "Query Settings" has one line per column the browse offers
// (its heading, an operator, a value); tab "Saved Queries" lists the queries
// saved under the browse's family name, with a name field and Save, Load and
// Delete. OK takes the lines as the query, Cancel leaves the query as it
// was, Clear empties every line.
#pragma once

#include <QDialog>
#include <QList>

#include "platform/browse/query.h"

class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTabWidget;

namespace platform {

class QueryWindow : public QDialog {
  Q_OBJECT
 public:
  explicit QueryWindow(QueryByExample* qbe, QWidget* parent = nullptr);

  // The query the lines state now.
  Query query() const;
  void ShowQuery(const Query& query);

  QTabWidget* tabs() const { return tabs_; }
  QComboBox* operator_box(int line) const { return lines_[line].op; }
  QLineEdit* value_field(int line) const { return lines_[line].value; }
  QListWidget* saved_list() const { return saved_; }
  QLineEdit* name_field() const { return name_; }
  QPushButton* save_button() const { return save_; }
  QPushButton* load_button() const { return load_; }
  QPushButton* delete_button() const { return delete_; }
  QPushButton* ok_button() const { return ok_; }
  QPushButton* clear_button() const { return clear_; }

  void Clear();
  void SaveQuery();
  void LoadQuery();
  void DeleteQuery();

 private:
  struct Line {
    QComboBox* op;
    QLineEdit* value;
  };
  void FillSaved();

  QueryByExample* qbe_;
  QTabWidget* tabs_;
  QList<Line> lines_;
  QListWidget* saved_;
  QLineEdit* name_;
  QPushButton* save_;
  QPushButton* load_;
  QPushButton* delete_;
  QPushButton* ok_;
  QPushButton* cancel_;
  QPushButton* clear_;
};

}  // namespace platform

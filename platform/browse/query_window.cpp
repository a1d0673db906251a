/*
 * Builds the query window over a QueryByExample. The settings tab holds one operator box and one
 * value field per offered column, in the component's column order, so line i always stands for
 * columns()[i]. query() reads the lines back, and ShowQuery writes a query into them after
 * clearing every line. The saved tab's buttons call the component's Save, Load and Remove; Save
 * and Delete then refill the list from the settings file.
 */
#include "platform/browse/query_window.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "platform/dialog_units.h"
#include "platform/ui/icons.h"

namespace platform {

QueryWindow::QueryWindow(QueryByExample* qbe, QWidget* parent) : QDialog(parent), qbe_(qbe) {
  setFont(DialogFont());
  tabs_ = new QTabWidget;

  auto* saved_page = new QWidget;
  saved_ = new QListWidget;
  name_ = new QLineEdit;
  save_ = new QPushButton(tr("&Save"));
  load_ = new QPushButton(StandardIcon(IconKind::kQueryLoad), tr("&Load"));
  delete_ = new QPushButton(tr("&Delete"));
  auto* name_label = new QLabel(tr("&Name:"));
  name_label->setBuddy(name_);

  auto* settings_page = new QWidget;
  auto* grid = new QGridLayout(settings_page);
  for (int i = 0; i < qbe_->columns().size(); ++i) {
    const QueryColumn& column = qbe_->columns()[i];
    Line line;
    line.op = new QComboBox;
    // Index 0 is blank and means no condition. Every other entry carries its operator as item
    // data, which query() and ShowQuery rely on instead of the index, because number lines lack
    // two operators.
    line.op->addItem(QString());
    for (QueryOperator op : kAllQueryOperators) {
      if (column.info.type == ColumnType::kNumber &&
          (op == QueryOperator::kBeginsWith || op == QueryOperator::kContains))
        continue;
      line.op->addItem(QueryOperatorText(op), static_cast<int>(op));
    }
    line.value = new QLineEdit;
    auto* label = new QLabel(column.label.isEmpty() ? column.info.name : column.label);
    label->setBuddy(line.value);
    grid->addWidget(label, i, 0);
    grid->addWidget(line.op, i, 1);
    grid->addWidget(line.value, i, 2);
    // Typing a value without choosing an operator means "equal".
    connect(line.value, &QLineEdit::textEdited, this, [op = line.op](const QString& text) {
      if (!text.isEmpty() && op->currentIndex() == 0) op->setCurrentIndex(1);
    });
    lines_ << line;
  }
  grid->setRowStretch(qbe_->columns().size(), 1);
  grid->setColumnStretch(2, 1);

  ok_ = new QPushButton(tr("OK"));
  ok_->setDefault(true);
  cancel_ = new QPushButton(tr("Cancel"));
  clear_ = new QPushButton(tr("Clear"));

  connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  connect(clear_, &QPushButton::clicked, this, &QueryWindow::Clear);
  connect(save_, &QPushButton::clicked, this, &QueryWindow::SaveQuery);
  connect(load_, &QPushButton::clicked, this, &QueryWindow::LoadQuery);
  connect(delete_, &QPushButton::clicked, this, &QueryWindow::DeleteQuery);
  // Picking a saved query copies its name into the name field, which Load and Delete read.
  connect(saved_, &QListWidget::currentTextChanged, name_, &QLineEdit::setText);
  connect(saved_, &QListWidget::itemDoubleClicked, this, &QueryWindow::LoadQuery);

  auto* saved_buttons = new QVBoxLayout;
  saved_buttons->addWidget(save_);
  saved_buttons->addWidget(load_);
  saved_buttons->addWidget(delete_);
  saved_buttons->addStretch();
  auto* saved_layout = new QGridLayout(saved_page);
  saved_layout->addWidget(name_label, 0, 0);
  saved_layout->addWidget(name_, 0, 1);
  saved_layout->addWidget(saved_, 1, 0, 1, 2);
  saved_layout->addLayout(saved_buttons, 0, 2, 2, 1);

  tabs_->addTab(saved_page, tr("Saved Queries"));
  tabs_->addTab(settings_page, tr("Query Settings"));
  tabs_->setCurrentIndex(1);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok_);
  buttons->addWidget(cancel_);
  buttons->addWidget(clear_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tabs_);
  layout->addLayout(buttons);

  setWindowTitle(tr("Query by Example Settings"));
  resize(DialogUnits(font()).ToPixels(260, 150));
  FillSaved();
  ShowQuery(qbe_->query());
}

Query QueryWindow::query() const {
  Query q;
  for (int i = 0; i < lines_.size(); ++i) {
    const Line& line = lines_[i];
    // A line left on the blank entry gives no condition, even with a value typed. A chosen
    // operator with an empty value still gives one.
    if (line.op->currentIndex() <= 0) continue;
    q.conditions << QueryCondition{qbe_->columns()[i].info.name,
                                   static_cast<QueryOperator>(line.op->currentData().toInt()),
                                   line.value->text()};
  }
  return q;
}

void QueryWindow::ShowQuery(const Query& query) {
  Clear();
  for (const QueryCondition& cond : query.conditions) {
    for (int i = 0; i < lines_.size(); ++i) {
      if (qbe_->columns()[i].info.name.compare(cond.column, Qt::CaseInsensitive) != 0) continue;
      const int at = lines_[i].op->findData(static_cast<int>(cond.op));
      // An operator this line does not offer, such as Contains on a number column, falls back to
      // the blank entry. The value is still filled in.
      lines_[i].op->setCurrentIndex(std::max(at, 0));
      lines_[i].value->setText(cond.value);
    }
  }
}

void QueryWindow::Clear() {
  for (const Line& line : lines_) {
    line.op->setCurrentIndex(0);
    line.value->clear();
  }
}

void QueryWindow::FillSaved() {
  saved_->clear();
  saved_->addItems(qbe_->SavedNames());
}

void QueryWindow::SaveQuery() {
  const QString name = name_->text().trimmed();
  // A blank name saves nothing. An existing name, matched ignoring case, is overwritten.
  if (name.isEmpty()) return;
  qbe_->Save(name, query());
  FillSaved();
}

void QueryWindow::LoadQuery() {
  const QString name = name_->text().trimmed();
  // An unknown name leaves the lines unchanged. Columns not offered raise message 44 from the
  // component.
  if (auto loaded = qbe_->Load(name)) {
    ShowQuery(*loaded);
    tabs_->setCurrentIndex(1);
  }
}

void QueryWindow::DeleteQuery() {
  qbe_->Remove(name_->text().trimmed());
  FillSaved();
}

}  // namespace platform

// The checklist selection windows `selectlist`, `selectlist3` and
// `selectlist1`: choose a checklist name, then print it in one layout.
//
// Window "Select Check List To Print", 203 x 68 dialog units, centred,
// fixed, without system menu (it closes through OK or Cancel only), help
// topic "reports.htm", place kept in the section named after the procedure.
// Fields in order (positions in dialog units; Help and Cancel differ by
// procedure):
//   1 "Select Ravelin:"            6, 15, natural
//   2 the name combo              68, 15, 123, 10: the Categories names,
//                                 sorted without regard to case, shown
//                                 through @s20, list column "Category" 80
//                                 wide, five rows dropped
//   3 "&Print Ravelin" / "&Print Pocket List"  57, 32, 88, 14, tip
//                                 "Print information", printer icon
//   4 "&OK"                        0, 52, 35, 14, default button, closes
//   5 "&Help"                     81, 54|50|52, 42, 12, tip "See this window
//                                 help", shows "reports.htm"
//   6 "&Cancel"                  150, 54|50|50, 48|42|48, 14, closes
// Choosing a name (list, arrow keys, or typing a listed name in any letter
// case) puts the whole name into `pcat`; a typed name that is not listed is
// never added anywhere and leaves `pcat` as it was. Print runs the window's
// report on its context; the window is inactive until the report ends.
// Neither OK nor Cancel changes `pcat`.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QStringList>
#include <memory>

#include "app/printing/report_procedures.h"

class QComboBox;
class QLabel;
class QPushButton;
class QStandardItemModel;

namespace ravelin {

class ThreadContext;

enum class SelectKind { kSelectList, kSelectList3, kSelectList1 };

struct SelectDesign {
  const char* procedure;
  const char* print_caption;
  ReportKind report;
  int help_y;
  int cancel_y;
  int cancel_width;
};
const SelectDesign& SelectDesignOf(SelectKind kind);

// The names as the list shows them: ascending, compared in upper case,
// duplicates kept in the order read.
QStringList SortCategoryNames(QStringList names);

// The display of a name in the entry and the list: @s20.
QString EntryText(const QString& name);

class SelectWindow : public QDialog {
  Q_OBJECT
 public:
  SelectWindow(SelectKind kind, ThreadContext& context, const PrintingEnvironment& environment,
               QWidget* parent = nullptr);
  ~SelectWindow() override;

  QLabel* prompt() const { return prompt_; }
  QComboBox* names() const { return names_; }
  QPushButton* print_button() const { return print_; }
  QPushButton* ok_button() const { return ok_; }
  QPushButton* help_button() const { return help_; }
  QPushButton* cancel_button() const { return cancel_; }
  platform::report::ReportRun* running_report() const { return running_; }

  // Chooses list entry `row` as the user would.
  void Choose(int row);
  void Print();

 protected:
  // Esc closes the window as Cancel does (a dialog would only hide).
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void Fill();
  void TextTyped(const QString& text);

  SelectKind kind_;
  ThreadContext& context_;
  PrintingEnvironment environment_;
  std::unique_ptr<CategorySource> categories_;
  bool categories_open_ = false;
  QStandardItemModel* model_;
  QLabel* prompt_;
  QComboBox* names_;
  QPushButton* print_;
  QPushButton* ok_;
  QPushButton* help_;
  QPushButton* cancel_;
  QPointer<platform::report::ReportRun> running_;
};

// Opens the selection window of `kind` on `context` (the procedure body).
SelectWindow* OpenSelectWindow(SelectKind kind, ThreadContext& context,
                               const PrintingEnvironment& environment);

// The procedures as the frame starts them, with the default environment.
void RunSelectList(ThreadContext& context);
void RunSelectList3(ThreadContext& context);
void RunSelectList1(ThreadContext& context);

}  // namespace ravelin

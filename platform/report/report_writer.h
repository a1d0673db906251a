// ReportWriter: lays a report out into pages, once.
//
// Feed it one record per PrintDetail() call, in the order the report prints
// them, then call Finish(). It places the detail band of each record below
// the one before in the layout's detail area and starts a new page when the
// band does not fit in the rest of it. Every page gets, in this order of
// operations: the form, the page header (printed before the page's first
// band, with the record current at that moment), the bands, and the page
// footer (printed when the page is closed, with the last record printed on
// it). Each band's operations are wrapped in a band marker naming its kind.
//
// Keep-with-prior: a detail band with keep_with_prior = n that does not fit
// takes the n bands before it along to the new page, as long as at least one
// band stays behind (otherwise the page could never be filled and the break
// falls where it must). A band taller than the whole detail area is placed
// at the top of a fresh page and runs past the area's end.
//
// Break group: when the group field's value differs from the previous
// record's, the group footer prints (with the previous record) before the
// new record's band; Finish() prints it after the last record. A footer that
// does not fit moves to a new page, below that page's header.
//
// A report with no records has no pages.
#pragma once

#include <QHash>
#include <QString>
#include <QVariant>
#include <vector>

#include "platform/report/page_description.h"
#include "platform/report/report_layout.h"

namespace platform::report {

// The fields of one record, by upper-case field name.
class FieldValues {
 public:
  void Set(const QString& field, QVariant value) { values_.insert(field.toUpper(), std::move(value)); }
  QVariant Value(const QString& field) const { return values_.value(field.toUpper()); }

 private:
  QHash<QString, QVariant> values_;
};

// Width, ascent and descent of report text, in mils, by the standard faces.
double TextAdvance(const QString& text, const FontSpec& font);
double FontAscent(const FontSpec& font);
double FontDescent(const FontSpec& font);  // positive, below the baseline

class ReportWriter {
 public:
  explicit ReportWriter(ReportLayout layout);

  void PrintDetail(const FieldValues& record);
  void Finish();

  int records() const { return records_; }
  int pages_done() const { return static_cast<int>(pages_.pages.size()); }
  const ReportLayout& layout() const { return layout_; }
  PageDescription TakePages();

  // The operations of `band` for `record`, relative to the band's corner,
  // and the band's height.
  struct Rendered {
    std::vector<PageOp> ops;
    Mils height = 0;
  };
  Rendered Render(const Band& band, const FieldValues& record, const QString& kind) const;

 private:
  struct Placed {
    Rendered band;
    FieldValues record;
  };

  void Place(Rendered band, const FieldValues& record, int keep_with_prior);
  void StartPage(const FieldValues& record);
  void ClosePage();
  void PrintGroupFooter(const FieldValues& record);

  ReportLayout layout_;
  PageDescription pages_;
  bool page_open_ = false;
  std::vector<PageOp> page_head_;  // form and header of the open page
  std::vector<Placed> placed_;     // bands on the open page, in order
  Mils used_ = 0;                  // height used in the detail area
  int records_ = 0;
  FieldValues previous_;
  bool finished_ = false;
};

}  // namespace platform::report

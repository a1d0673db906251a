/*
 * Builds the three report layouts from small control helpers. Each function fills the header,
 * detail and footer bands of a fresh ReportLayout with controls placed in thousandths of an inch.
 * Fields name the record fields that the item reader sets, each with a display picture such as
 * @s60 or @n5.
 */
#include "app/printing/report_layouts.h"

namespace ravelin {

using platform::report::Align;
using platform::report::Band;
using platform::report::BoxControl;
using platform::report::BreakGroup;
using platform::report::FontSpec;
using platform::report::ImageControl;
using platform::report::kNatural;
using platform::report::LineControl;
using platform::report::Place;
using platform::report::ReportLayout;
using platform::report::TextControl;

namespace {

FontSpec Font(double points, bool bold = false) {
  FontSpec f;
  f.points = points;
  f.bold = bold;
  return f;
}

// Text gives fixed wording. Field, below, leaves the text empty and instead names a record field
// and its picture, so its content comes from each record.
TextControl Text(const char* text, Place place) {
  TextControl t;
  t.place = place;
  t.text = QString::fromLatin1(text);
  return t;
}

TextControl Field(const char* field, const char* picture, Place place) {
  TextControl t;
  t.place = place;
  t.field = QString::fromLatin1(field);
  t.picture = QString::fromLatin1(picture);
  return t;
}

// A horizontal rule of the thinnest width.
LineControl Rule(int x, int y, int width) { return LineControl{Place{x, y, width, 0}, Qt::black, 0}; }

// A band holding only the given notice, with every other band setting left at its default.
Band Footer(TextControl notice) {
  Band b;
  b.controls.push_back(std::move(notice));
  return b;
}

}  // namespace

ReportLayout ChecklistLayout() {
  ReportLayout r;
  // Areas are x, y, width and height. This layout's form area has no size, unlike checklist1's.
  r.detail_area = QRect(990, 1042, 6500, 8031);
  r.header_area = QRect(1000, 490, 6500, 563);
  r.footer_area = QRect(1000, 10260, 6500, 333);
  r.form_area = QRect(1000, 1042, 0, 0);

  TextControl title = Text("Checklist:", {125, 63, 1063, 208});
  title.font = Font(14, true);
  TextControl name = Field("ITE:CHECKLISTNAME", "@s40", {1167, 94, kNatural, kNatural});
  name.font = Font(10, true);
  name.transparent = false;
  r.header.controls = {title, name, Text("Item", {542, 333, 1542, 208}),
                       Text("Priority", {5292, 344, kNatural, kNatural}), Rule(10, 542, 7510)};

  // The tick box is 302 wide and 333 high, with an outline of width 3 and a white fill, at the
  // left of each item block.
  BoxControl tick{Place{229, 94, 302, 333}, QColor(64, 0, 64), 3, QColor(Qt::white)};
  TextControl item = Field("ITE:ITEM", "@s60", {615, 167, 4510, 208});
  item.transparent = false;
  TextControl priority = Field("ITE:PRIORITY", "@n2", {5375, 167, kNatural, kNatural});
  priority.align = Align::kDecimal;
  priority.offset = 14;
  priority.transparent = false;
  r.detail.keep_with_prior = 1;
  // The "Note:" label and its rule sit below the item and priority line (y 521 and 667 against
  // 167), which makes each block taller than checklist1's single line.
  r.detail.controls = {tick, item, priority, Text("Note:", {219, 521, kNatural, kNatural}),
                       Rule(656, 667, 4333)};

  // The notice spans almost the whole 6500 width of the footer area and is centred in it.
  TextControl notice = Text(kOwnershipNotice, {10, 115, 6479, 208});
  notice.font = Font(8);
  notice.align = Align::kCenter;
  r.footer = Footer(notice);
  return r;
}

ReportLayout Checklist1Layout() {
  ReportLayout r;
  r.detail_area = QRect(1021, 1063, 6500, 8552);
  r.header_area = QRect(1000, 417, 6500, 656);
  r.footer_area = QRect(1000, 9771, 6500, 958);
  // Unlike the checklist layout, the form area here has a size of 6500 by 9000.
  r.form_area = QRect(1000, 1000, 6500, 9000);

  TextControl title = Text("Checklist:", {292, 10, 875, 271});
  title.font = Font(12, true);
  TextControl name = Field("ITE:CHECKLISTNAME", "@s40", {1146, 31, kNatural, kNatural});
  name.transparent = false;
  r.header.controls = {title, name, Text("Item", {292, 385, kNatural, kNatural}),
                       Text("Priority", {5302, 385, kNatural, kNatural}), Rule(115, 594, 6323)};

  // The tick box has the same width but is 229 high, with a black outline of width 0.
  BoxControl tick{Place{135, 31, 302, 229}, QColor(Qt::black), 0, QColor(Qt::white)};
  TextControl item = Field("ITE:ITEM", "@s60", {531, 52, 4448, 208});
  item.transparent = false;
  TextControl priority = Field("ITE:PRIORITY", "@n5", {5344, 52, kNatural, kNatural});
  priority.align = Align::kLeft;
  priority.offset = 14;
  priority.transparent = false;
  // Only the tick, item and priority are placed, giving one line per item; there is no note and no
  // keep-with-prior setting.
  r.detail.controls = {tick, item, priority};

  // The notice is 2219 wide and starts at x 2177, so it sits roughly mid-way across the 6500
  // footer without being centred.
  r.footer = Footer(Text(kOwnershipNotice, {2177, 740, 2219, 208}));
  return r;
}

ReportLayout LittleListLayout() {
  ReportLayout r;
  // The detail area is 3500 wide, the 3.5-inch card width.
  r.detail_area = QRect(1000, 2000, 3500, 4000);
  r.header_area = QRect(1000, 1000, 3500, 1000);
  r.footer_area = QRect(1000, 9000, 7177, 260);
  r.form_area = QRect(1000, 1000, 0, 0);

  TextControl name = Field("ITE:CHECKLISTNAME", "@s40", {438, 396, kNatural, kNatural});
  name.transparent = false;
  // The header opens with the upper cut picture, 3510 wide across the card, found by the name that
  // RegisterCutPictures gives it.
  r.header.controls = {ImageControl{Place{10, 10, 3510, 396}, QStringLiteral("newcuttop.GIF")},
                       Text("Pocket List:", {1458, 177, 792, 208}),
                       name,
                       Rule(458, 906, 2958),
                       Text("Priority", {3010, 688, kNatural, kNatural}),
                       Text("Item", {448, 708, kNatural, kNatural})};

  TextControl item = Field("ITE:ITEM", "@s60", {385, 31, kNatural, kNatural});
  item.transparent = false;
  TextControl priority = Field("ITE:PRIORITY", "@n5", {2979, 42, kNatural, kNatural});
  priority.align = Align::kDecimal;
  priority.offset = 14;
  priority.transparent = false;
  r.detail.width = 3594;
  // "__" gives each item a short blank to tick, ahead of the item at x 385.
  r.detail.controls = {Text("__", {125, 21, kNatural, kNatural}), item, priority};

  // This band is not the page footer but the footer of the break group, printed after the last
  // item of each checklist name; it closes the frame with the lower cut picture.
  Band footer;
  footer.width = 3656;
  footer.height = 615;
  footer.controls = {ImageControl{Place{21, 10, 3552, 604}, QStringLiteral("newcut.GIF")},
                     Text(kOwnershipNotice, {771, 146, kNatural, kNatural})};
  r.group = BreakGroup{QStringLiteral("ITE:CHECKLISTNAME"), footer};
  return r;
}

}  // namespace ravelin

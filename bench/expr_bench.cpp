// The reports' checklist filter, "ITE:ChecklistName=pcat", evaluated over
// 100,000 items record images (128 bytes, as the program declares them),
// 100 checklists of 1,000 items each; and, for comparison, a filter that
// compares a number and one that folds case on both sides.
//
//   build/bench/expr_bench
//
// Reported per pass over all records; items_per_second counts records.
#include <benchmark/benchmark.h>

#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "platform/expr/expression.h"
#include "platform/expr/records.h"
#include "storage/table/declaration.h"

namespace platform::expr {
namespace {

using tessera::FieldDescription;
using tessera::FieldType;
using tessera::TableDeclaration;

// Each timed pass visits all 100,000 record images once, so items_per_second counts records and
// not passes.
constexpr int kRecords = 100000;
// Names repeat every 100 records, so each of the 100 checklist names appears on exactly 1,000
// records.
constexpr int kLists = 100;

// Fields are laid end to end, each offset being the running record_size: name at 0, subcategory at
// 40, priority at 60 and item at 68, which gives 128 bytes. Records() writes at 60 and 68
// directly, so changing a length or the order here means changing those offsets too.
TableDeclaration ItemsDeclaration() {
  TableDeclaration d;
  const struct {
    FieldType type;
    const char* label;
    uint32_t length;
  } fields[] = {{FieldType::kString, "ITE:CHECKLISTNAME", 40},
                {FieldType::kString, "ITE:SUBCATEGORY", 20},
                {FieldType::kReal, "ITE:PRIORITY", 8},
                {FieldType::kString, "ITE:ITEM", 60}};
  for (const auto& f : fields) {
    FieldDescription fd;
    fd.type = f.type;
    fd.offset = static_cast<uint32_t>(d.record_size);
    fd.label = f.label;
    fd.element_length = f.length;
    d.fields.push_back(fd);
    d.record_size += f.length;
  }
  return d;
}

std::vector<uint8_t> Records(size_t record_size) {
  // Filling with spaces leaves every string field blank-padded to its full length.
  std::vector<uint8_t> all(record_size * kRecords, ' ');
  for (int i = 0; i < kRecords; ++i) {
    uint8_t* r = all.data() + record_size * i;
    // For example, record 142 gets "Checklist number 42".
    const std::string name = "Checklist number " + std::to_string(i % kLists);
    std::memcpy(r, name.data(), name.size());
    // Priority is i % 100 as a double, written low byte first into the 8 bytes at offset 60, so
    // each value 0..99 occurs 1,000 times.
    uint64_t bits = std::bit_cast<uint64_t>(static_cast<double>(i % 100));
    for (int b = 0; b < 8; ++b, bits >>= 8) r[60 + b] = static_cast<uint8_t>(bits);
    const std::string item = "Item " + std::to_string(i);
    std::memcpy(r + 68, item.data(), item.size());
  }
  return all;
}

void Filter(benchmark::State& state, const char16_t* text) {
  const TableDeclaration items = ItemsDeclaration();
  const std::vector<uint8_t> records = Records(items.record_size);
  DeclaredRecord record(items);
  Variables variables;
  // Padded to the field's 40 characters, the same way the stored names are blank-padded.
  QString pcat = QStringLiteral("Checklist number 42").leftJustified(40);
  // Bound by address, so pcat must stay alive for as long as the filter is used.
  variables.BindText("pcat", &pcat);
  CompileError error;
  // Compiled once, outside the timed loop, so only Matches is measured.
  auto filter = CompileCondition(QStringView(text), Names{&record, &variables}, &error);
  if (!filter) {
    state.SkipWithError(error.text().toStdString().c_str());
    return;
  }
  int64_t selected = 0;
  for (auto _ : state) {
    // Reset on each pass so the counter reports a single pass: 1,000 for the checklist filter, and
    // 10,000 for the priority range (values 10..19 times 1,000).
    selected = 0;
    for (int i = 0; i < kRecords; ++i) {
      record.SetRecord(records.data() + items.record_size * i);
      selected += filter->Matches(record);
    }
    benchmark::DoNotOptimize(selected);
  }
  state.counters["selected"] = static_cast<double>(selected);
  state.SetItemsProcessed(state.iterations() * kRecords);
}

void ChecklistFilter(benchmark::State& state) { Filter(state, u"ITE:ChecklistName=pcat"); }
void PriorityFilter(benchmark::State& state) {
  Filter(state, u"ITE:Priority >= 10 AND ITE:Priority < 20");
}
void CaseFoldedFilter(benchmark::State& state) {
  Filter(state, u"UPPER(ITE:ChecklistName) = UPPER(pcat)");
}

// Binding pcat is still needed so the name resolves, but its value is never read because nothing
// is evaluated here.
void CompileChecklistFilter(benchmark::State& state) {
  const TableDeclaration items = ItemsDeclaration();
  DeclaredRecord record(items);
  Variables variables;
  QString pcat;
  variables.BindText("pcat", &pcat);
  for (auto _ : state) {
    CompileError error;
    benchmark::DoNotOptimize(
        CompileCondition(u"ITE:ChecklistName=pcat", Names{&record, &variables}, &error));
  }
}

BENCHMARK(ChecklistFilter)->Name("Filter/ChecklistNameEqualsPcat/100000")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(PriorityFilter)->Name("Filter/PriorityRange/100000")->Unit(benchmark::kMillisecond);
BENCHMARK(CaseFoldedFilter)->Name("Filter/UpperNameEqualsUpperPcat/100000")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(CompileChecklistFilter)->Name("Filter/Compile")->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace platform::expr

BENCHMARK_MAIN();

// The printing seams over ChecklistData: the selection windows' names and a
// report's items come from the tables the maintenance windows write.
#include "app/frame/printing_data.h"

#include <gtest/gtest.h>

#include "app/core/globals.h"
#include "app/core/memory_checklist_data.h"
#include "app/core/thread_context.h"
#include "app/printing/item_source.h"

namespace ravelin {
namespace {

// Category names come back in insertion order ("Travel", then "Home"), not sorted.
TEST(PrintingData, NamesAndItemsComeFromTheContextsTables) {
  MemoryChecklistStorage storage;
  ThreadContext context("selectlist", ThreadContext::kDefaultStack, {});
  context.set_delete_when_ended(false);
  context.SetStorage(&storage);
  context.Start();
  for (const char* name : {"Travel", "Home"}) (void)storage.categories().Insert({name});
  (void)storage.items().Insert({"Home", "Paint fence", 20.0, ""});
  (void)storage.items().Insert({"HOME", "Shout", 1.0, ""});
  (void)storage.items().Insert({"Home", "Milk", 3.0, ""});
  (void)storage.items().Insert({"Travel", "Passport", 1.0, ""});
  PrintingEnvironment environment;
  UseChecklistDataForPrinting(environment);

  auto names = environment.categories(context);
  ASSERT_TRUE(names->Open());
  // Opening the names source opens the context's data once; closing the items source brings the
  // count back to 0.
  EXPECT_EQ(context.data()->open_count(), 1);
  EXPECT_EQ(names->Names(), (QStringList{"Travel", "Home"}));
  names->Close();

  // The items filter reads the global pcat, so it is set before the source is made and opened, and
  // reset at the end so it does not leak into other tests.
  pcat = "Home";
  auto items = environment.items(context, {"ITE:ChecklistName=pcat", "ITE:ByItem", ""});
  ASSERT_TRUE(items->Open());
  QStringList printed;
  while (auto r = items->Next()) printed << r->item;
  // The match is case-sensitive, so the "HOME" row is dropped. "ITE:ByItem" orders by item name,
  // which puts "Milk" before "Paint fence" even though they were inserted the other way round.
  EXPECT_EQ(printed, (QStringList{"Milk", "Paint fence"}));  // "HOME" is not "Home"
  items->Close();
  EXPECT_EQ(context.data()->open_count(), 0);
  pcat = "";
}

}  // namespace
}  // namespace ravelin

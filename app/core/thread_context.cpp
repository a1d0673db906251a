/*
 * Sets up and tears down each context's data dictionary and data connection, and starts a
 * procedure on a fresh context. StartProcedure sets the storage before Start(), as the header
 * requires, so that OnStart can connect to it.
 */
#include "app/core/thread_context.h"

namespace ravelin {

ThreadContext::ThreadContext(QString procedure, int stack_size,
                             platform::GlobalServices services,
                             platform::WindowHost* host, bool first_thread)
    : WindowContext(std::move(procedure), stack_size, services, host),
      first_thread_(first_thread) {}

ThreadContext::~ThreadContext() = default;

void ThreadContext::SetUpDictionary() {
  // Only a missing dictionary is created, so calling this again keeps the existing instance.
  if (!dictionary_) dictionary_ = std::make_unique<DictionaryInstance>(services().errors);
}

void ThreadContext::OnStart() {
  // The first context gets its dictionary from start-up and gets no data connection here.
  if (first_thread_) return;
  SetUpDictionary();
  // Without storage, data_ stays null and data() returns null.
  if (storage_) data_ = storage_->Connect(services().errors, dictionary_.get());
}

void ThreadContext::OnEnd() {
  // The connection first: its views and stores work on the dictionary's
  // tables, which close with the dictionary.
  data_.reset();
  dictionary_.reset();
}

ThreadContext* StartProcedure(const ProcedureSpec& procedure, platform::GlobalServices services,
                              platform::WindowHost* host, ChecklistStorage* storage) {
  // Nothing here owns the context. The header says it ends itself once its last window is gone.
  auto* context = new ThreadContext(procedure.name, procedure.stack_size, services, host);
  context->SetStorage(storage);
  context->Start();
  // A spec without `run` still starts the context and reports the return.
  if (procedure.run) procedure.run(*context);
  context->ProcedureReturned();
  return context;
}

}  // namespace ravelin

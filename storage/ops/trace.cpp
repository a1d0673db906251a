/*
 * Appends one line to a handle's trace file, reopening it on each call; a failure to open, size or
 * write drops the line.
 */
#include "storage/ops/trace.h"

#include <memory>

#include "storage/env/env.h"

namespace tessera::ops {

void Trace(const TableHandle& h, const std::string& line) {
  if (h.trace_file.empty()) return;
  std::unique_ptr<FileHandle> f;
  Env* env = Env::Default();
  if (!env->Open(h.trace_file, mode::kCreate | mode::kReadWrite | mode::kDenyNone, &f).ok()) {
    return;
  }
  // Writing at the file's current size appends the line after earlier ones.
  uint64_t size = 0;
  if (!f->Size(&size).ok()) return;
  const std::string text = line + "\n";
  size_t written = 0;
  (void)f->Write(size, text.data(), text.size(), &written);
}

}  // namespace tessera::ops

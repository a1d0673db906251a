/*
 * Keeps, per registry, a map from upper-cased file names to one open TsrFile and its use count, so
 * that repeated opens of one name hand back the same object. OpenShared either reuses an entry,
 * reopening its file when the requested access or sharing differs and the merged mode is new, or
 * opens a fresh file and registers it with one use. Release counts uses down and closes and erases
 * the entry at zero. The process registry is never deleted, while each thread's registry closes
 * its remaining files when the thread ends.
 */
#include "storage/file/file_registry.h"

#include <cctype>

namespace tessera {
namespace {

// Keeps only the access and sharing bits, so two modes that differ in any other bit compare equal.
uint32_t Normal(uint32_t m) { return mode::Access(m) | mode::Sharing(m); }

}  // namespace

TsrFileRegistry::~TsrFileRegistry() {
  // Close results are discarded: a destructor cannot report them.
  for (auto& [key, entry] : entries_) (void)entry.file->Close();
}

TsrFileRegistry& TsrFileRegistry::Process() {
  // Never deleted, so its destructor never runs and does not close its files at exit.
  static TsrFileRegistry* registry = new TsrFileRegistry;  // lives as long as the process
  return *registry;
}

TsrFileRegistry& TsrFileRegistry::ThisThread() {
  thread_local TsrFileRegistry registry;
  return registry;
}

std::string TsrFileRegistry::KeyOf(const std::string& name) {
  std::string key = name;
  // The cast to unsigned char keeps std::toupper defined for bytes above 127; "a.tsr" and "A.TSR"
  // give the same key.
  for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return key;
}

uint32_t TsrFileRegistry::MergeModes(uint32_t a, uint32_t b) {
  uint32_t access = mode::Access(a) == mode::Access(b) ? mode::Access(a) : mode::kReadWrite;
  uint32_t sa = mode::Sharing(a), sb = mode::Sharing(b);
  uint32_t sharing = sa == sb                 ? sa
                     : sa == mode::kDenyNone ? sb
                     : sb == mode::kDenyNone ? sa
                                             : mode::kDenyAll;
  return access | sharing;
}

Status TsrFileRegistry::OpenShared(const std::string& name, uint32_t open_mode,
                                   std::string_view password, TsrFile** file) {
  *file = nullptr;
  const std::string key = KeyOf(name);
  auto it = entries_.find(key);
  if (it != entries_.end()) {
    TsrFile* f = it->second.file.get();
    // The merged mode may equal the current one (current read-write, request read-only), and then
    // no reopen is done.
    if (Normal(f->open_mode()) != Normal(open_mode)) {
      uint32_t merged = MergeModes(f->open_mode(), open_mode);
      if (merged != Normal(f->open_mode())) {
        Status s = f->Reopen(merged);
        // On a failed reopen no use is added and *file stays null.
        if (!s.ok()) return s;
      }
    }
    ++it->second.uses;
    *file = f;
    return Status::OK();
  }
  auto f = std::make_unique<TsrFile>(env_);
  Status s = f->Open(name, open_mode, password);
  // Nothing is registered; the unique_ptr frees the unopened file.
  if (!s.ok()) return s;
  *file = f.get();
  entries_[key] = Entry{std::move(f), 1};
  return Status::OK();
}

Status TsrFileRegistry::Release(TsrFile* file) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    // Entries are keyed by name, so finding one by pointer needs this walk.
    if (it->second.file.get() != file) continue;
    if (--it->second.uses > 0) return file->EndWriteIntent();
    Status s = file->Close();
    entries_.erase(it);
    return s;
  }
  // The pointer is in no entry of this registry.
  return Status::Error(err::kFileSystemError, "file not registered");
}

int TsrFileRegistry::UseCount(const std::string& name) const {
  auto it = entries_.find(KeyOf(name));
  return it == entries_.end() ? 0 : it->second.uses;
}

}  // namespace tessera

// MemEnv; the rules it keeps are in mem_env.h.
#include "tests/support/storage/mem_env.h"

#include <algorithm>
#include <cstring>

namespace tessera {

// Locking order: MemEnv::mu_ before File::mu. A handle takes only its file's.
struct MemEnv::File {
  using Wish = mode::ShareWish;
  // A lock range is half-open and tagged with the handle that took it. Lock cuts the new span out
  // of its owner's ranges before adding it, so one owner's ranges never overlap.
  struct Range {
    const void* owner;
    uint64_t begin, end;  // [begin, end)
  };

  // Held by every handle operation except the access checks, which read only the handle's own
  // wish.
  std::mutex mu;
  std::vector<uint8_t> bytes;
  // Keyed by handle address. Open adds the entry after its conflict check and the handle's
  // destructor erases it, so an entry lives exactly as long as its handle.
  std::map<const void*, Wish> open;  // handle -> what it uses and denies
  std::vector<Range> locks;
};

namespace {

using File = MemEnv::File;

using mode::WishFor;

// Symmetric: two wishes clash when either side uses what the other denies. A writer against an
// opener that denies writing clashes through a.writes && b.deny_write; two readers that both deny
// only writing do not, since neither writes.
bool Conflicts(const File::Wish& a, const File::Wish& b) {
  return (a.reads && b.deny_read) || (a.writes && b.deny_write) || (a.deny_read && b.reads) ||
         (a.deny_write && b.writes);
}

}  // namespace

// A handle shares ownership of its File, so the bytes outlive Delete or Rename of the name for as
// long as the handle is open.
class MemEnv::Handle final : public FileHandle {
 public:
  Handle(std::shared_ptr<File> file, File::Wish wish, std::string name)
      : file_(std::move(file)), wish_(wish), name_(std::move(name)) {}

  // Under the file mutex only, drops this handle's share entry and every range it owns, so others
  // may then open or lock what it held; other handles' ranges stay.
  ~Handle() override {
    std::lock_guard<std::mutex> lock(file_->mu);
    file_->open.erase(this);
    auto& locks = file_->locks;
    locks.erase(std::remove_if(locks.begin(), locks.end(),
                               [this](const File::Range& r) { return r.owner == this; }),
                locks.end());
  }

  Status Read(uint64_t offset, void* buf, size_t n, size_t* read) override {
    *read = 0;
    // No lock is needed for the check, because wish_ never changes after construction.
    if (!wish_.reads) return Status::Error(err::kAccessDenied, "not open for reading");
    std::lock_guard<std::mutex> lock(file_->mu);
    const auto& bytes = file_->bytes;
    // A read at or past the end succeeds with *read 0. Otherwise it is short: with 8 bytes, offset
    // 6 and n 16, min(16, 2) gives 2.
    if (offset >= bytes.size()) return Status::OK();
    *read = static_cast<size_t>(std::min<uint64_t>(n, bytes.size() - offset));
    std::memcpy(buf, bytes.data() + offset, *read);
    return Status::OK();
  }

  Status Write(uint64_t offset, const void* buf, size_t n, size_t* written) override {
    *written = 0;
    if (!wish_.writes) return Status::Error(err::kAccessDenied, "not open for writing");
    std::lock_guard<std::mutex> lock(file_->mu);
    auto& bytes = file_->bytes;
    // Writing 4 bytes at offset 4 of an empty file resizes it to 8 with bytes 0 to 3 zero. A
    // zero-length write past the end also grows the file to offset.
    if (offset + n > bytes.size()) bytes.resize(offset + n, 0);
    // The copy is skipped for n 0, where a pointer may be null.
    if (n > 0) std::memcpy(bytes.data() + offset, buf, n);
    *written = n;
    return Status::OK();
  }

  Status Sync() override { return Status::OK(); }

  Status Truncate(uint64_t length) override {
    if (!wish_.writes) return Status::Error(err::kAccessDenied, "not open for writing");
    std::lock_guard<std::mutex> lock(file_->mu);
    // resize also lengthens the file with zero bytes when length is past the end.
    file_->bytes.resize(length, 0);
    return Status::OK();
  }

  // No access check, so even a write-only handle may ask the size.
  Status Size(uint64_t* size) override {
    std::lock_guard<std::mutex> lock(file_->mu);
    *size = file_->bytes.size();
    return Status::OK();
  }

  // No access check either, so a read-only handle may lock. The overlap test is half-open, so
  // [10,20) and [20,30) do not touch.
  Status Lock(uint64_t offset, uint64_t length) override {
    std::lock_guard<std::mutex> lock(file_->mu);
    const uint64_t end = offset + length;
    for (const File::Range& r : file_->locks) {
      if (r.owner != this && r.begin < end && offset < r.end) {
        return Status::Error(err::kAccessDenied, "region locked");
      }
    }
    // A handle's own ranges merge, as one description's locks do.
    Unlocked(offset, end);
    // Locking [100,110) and then [105,115) leaves [100,105) and [105,115).
    file_->locks.push_back(File::Range{this, offset, end});
    return Status::OK();
  }

  // Unlocking a span held only in part, or not at all, succeeds and removes just the overlap.
  Status Unlock(uint64_t offset, uint64_t length) override {
    std::lock_guard<std::mutex> lock(file_->mu);
    Unlocked(offset, offset + length);
    return Status::OK();
  }

 private:
  // Takes [begin, end) out of this handle's ranges (file_->mu held).
  void Unlocked(uint64_t begin, uint64_t end) {
    // Other owners' ranges and non-overlapping ones are kept as they are. An overlapped own range
    // keeps only its parts outside [begin, end), so it may split: cutting [103,107) from [100,110)
    // leaves [100,103) and [107,110).
    std::vector<File::Range> kept;
    for (const File::Range& r : file_->locks) {
      if (r.owner != this || r.end <= begin || end <= r.begin) {
        kept.push_back(r);
        continue;
      }
      if (r.begin < begin) kept.push_back(File::Range{this, r.begin, begin});
      if (end < r.end) kept.push_back(File::Range{this, end, r.end});
    }
    file_->locks = std::move(kept);
  }

  std::shared_ptr<File> file_;
  File::Wish wish_;
  std::string name_;
};

MemEnv::MemEnv() = default;
MemEnv::~MemEnv() = default;

Status MemEnv::Open(const std::string& name, uint32_t open_mode,
                    std::unique_ptr<FileHandle>* out) {
  // Cleared first, so every failing path leaves *out empty.
  out->reset();
  if (name.empty()) return Status::Error(err::kInvalidFilename, "empty file name");
  std::lock_guard<std::mutex> lock(mu_);
  auto it = files_.find(name);
  if (it == files_.end()) {
    // Only a missing name with kCreate makes a File, so a failing open adds nothing to files_.
    if ((open_mode & mode::kCreate) == 0) {
      return Status::Error(err::kFileNotFound, "open " + name + ": no such file");
    }
    it = files_.emplace(name, std::make_shared<File>()).first;
  }
  const File::Wish wish = WishFor(open_mode);
  std::shared_ptr<File> file = it->second;
  // The file mutex is taken while mu_ is held, and the new wish is checked against every handle
  // open on this File, whatever name that handle used.
  std::lock_guard<std::mutex> file_lock(file->mu);
  for (const auto& [other, theirs] : file->open) {
    if (Conflicts(wish, theirs)) return Status::Error(err::kAccessDenied, "sharing violation");
  }
  auto handle = std::make_unique<Handle>(file, wish, name);
  // Registered before the handle is returned, so the next Open sees it.
  file->open[handle.get()] = wish;
  *out = std::move(handle);
  return Status::OK();
}

Status MemEnv::Delete(const std::string& name) {
  std::lock_guard<std::mutex> lock(mu_);
  // Only the name goes; open handles keep their File.
  if (files_.erase(name) == 0) {
    return Status::Error(err::kFileNotFound, "delete " + name + ": no such file");
  }
  return Status::OK();
}

Status MemEnv::Rename(const std::string& from, const std::string& to) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = files_.find(from);
  if (it == files_.end()) {
    return Status::Error(err::kFileNotFound, "rename " + from + ": no such file");
  }
  std::shared_ptr<File> file = it->second;
  files_.erase(it);
  // Replaces any file already named `to`; handles open on either one keep their File.
  files_[to] = std::move(file);
  return Status::OK();
}

Status MemEnv::Copy(const std::string& from, const std::string& to) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = files_.find(from);
  if (it == files_.end()) {
    return Status::Error(err::kFileNotFound, "copy " + from + ": no such file");
  }
  std::vector<uint8_t> bytes;
  {
    // The source mutex is released before the target's is taken. When from and to are equal, both
    // are the same std::mutex, which is not recursive.
    std::lock_guard<std::mutex> file_lock(it->second->mu);
    bytes = it->second->bytes;
  }
  // An existing target keeps its File, so its open handles see the new bytes, and its share
  // entries and locks stay.
  auto& target = files_[to];
  if (target == nullptr) target = std::make_shared<File>();
  std::lock_guard<std::mutex> file_lock(target->mu);
  target->bytes = std::move(bytes);
  return Status::OK();
}

bool MemEnv::Exists(const std::string& name) {
  std::lock_guard<std::mutex> lock(mu_);
  return files_.count(name) != 0;
}

Status MemEnv::CreateTempFile(std::string* name, std::unique_ptr<FileHandle>* out) {
  std::string path;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // next_temp_ only grows, so no name repeats within one MemEnv, and names already present, such
    // as ones made by SetContents, are skipped.
    do {
      path = "/tmp/TMP" + std::to_string(++next_temp_);
    } while (files_.count(path) != 0);
  }
  // kDenyAll makes every further Open of this name fail while this handle is open.
  Status s = Open(path, mode::kCreate | mode::kReadWrite | mode::kDenyAll, out);
  if (s.ok()) *name = path;
  return s;
}

void MemEnv::SleepMillis(int ms) {
  std::lock_guard<std::mutex> lock(mu_);
  // Negative durations count as zero, so the clock never goes back.
  clock_ms_ += static_cast<uint64_t>(std::max(ms, 0));
}

uint32_t MemEnv::ClockHundredths() {
  std::lock_guard<std::mutex> lock(mu_);
  // 250 ms gives 25; the milliseconds below ten are dropped.
  return static_cast<uint32_t>(clock_ms_ / 10);
}

// The same value on every call, unrelated to clock_ms_.
LocalTime MemEnv::Now() { return LocalTime{2026, 1, 1, 12, 0, 0}; }

std::vector<uint8_t> MemEnv::Contents(const std::string& name) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = files_.find(name);
  // A missing file and an empty one both give an empty vector; Exists tells them apart.
  if (it == files_.end()) return {};
  std::lock_guard<std::mutex> file_lock(it->second->mu);
  return it->second->bytes;
}

void MemEnv::SetContents(const std::string& name, std::vector<uint8_t> bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  auto& file = files_[name];
  // Open handles on an existing file see the new bytes, and its share entries and locks are left
  // alone.
  if (file == nullptr) file = std::make_shared<File>();
  std::lock_guard<std::mutex> file_lock(file->mu);
  file->bytes = std::move(bytes);
}

std::vector<std::string> MemEnv::Names() {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::string> names;
  // Names come out sorted, as std::map keeps them.
  for (const auto& [name, file] : files_) names.push_back(name);
  return names;
}

}  // namespace tessera

// MemEnv: an Env whose files live in memory, for tests that need files but
// not the disk.
//
// Every file is a byte vector under its name. Names are taken as they are
// (no folders: "a/b.TSR" is one name; Exists answers for files only, so a
// name never splits at a folder). The rules of the real Env hold:
//
//   open        without kCreate a missing file is 2; "" is 45; access and
//               sharing are checked against every other open handle of this
//               Env as PosixEnv checks them between processes (5 "sharing
//               violation"); a handle reads and writes only as its access
//               allows (5)
//   read/write  at any offset; a read past the end is short; a write past
//               the end fills the gap with zeros
//   sync        nothing to do: every write is "durable" at once
//   locks       byte ranges belong to the handle that took them; a range
//               overlapping another handle's is refused with 5 at once;
//               closing a handle drops its locks and no other handle's
//   delete      the name goes; open handles keep the bytes (as unlink)
//   temp files  "TMP" names of their own, opened exclusively
//   clock       a virtual clock that SleepMillis advances; Now is fixed
//
// One MemEnv is one machine: handles of one MemEnv conflict with each other
// as two processes would. Thread-safe; a handle is used by one thread at a
// time, as the engine uses handles.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "storage/env/env.h"

namespace tessera {

class MemEnv final : public Env {
 public:
  MemEnv();
  ~MemEnv() override;

  Status Open(const std::string& name, uint32_t open_mode,
              std::unique_ptr<FileHandle>* out) override;
  Status Delete(const std::string& name) override;
  Status Rename(const std::string& from, const std::string& to) override;
  Status Copy(const std::string& from, const std::string& to) override;
  bool Exists(const std::string& name) override;
  Status CreateTempFile(std::string* name, std::unique_ptr<FileHandle>* out) override;
  void SleepMillis(int ms) override;
  uint32_t ClockHundredths() override;
  LocalTime Now() override;

  // For tests: a file's bytes (empty when missing), putting bytes in place
  // of a file (made when missing), and the names of all files.
  std::vector<uint8_t> Contents(const std::string& name);
  void SetContents(const std::string& name, std::vector<uint8_t> bytes);
  std::vector<std::string> Names();

  struct File;  // the bytes, the open handles' wishes and their locks

 private:
  class Handle;

  std::mutex mu_;
  std::map<std::string, std::shared_ptr<File>> files_;
  uint64_t next_temp_ = 0;
  uint64_t clock_ms_ = 0;
};

}  // namespace tessera

// The OS layer the table operations open their files through.
//
// Normally the real one, Env::Default(). A test that must make the disk fail
// under the program (a full disk while a record is saved, a write that fails
// while a transaction commits) puts a fault-injecting Env here before the
// tables are opened, and takes it away (null) once they are closed again:
// a file keeps the Env it was opened with for as long as it stays open.
//
// Only the opening of table files goes through it; waits and the clock stay
// with the real Env.
#pragma once

#include "storage/file/file_registry.h"

namespace tessera {

class Env;

// Null puts the real Env back.
void SetTableOpsEnv(Env* env);
Env* TableOpsEnv();

// The open files of tables opened through `env` while it is not the real
// Env: the process's, or the calling thread's (per-thread tables).
TsrFileRegistry& TableOpsRegistry(Env* env, bool per_thread);

}  // namespace tessera

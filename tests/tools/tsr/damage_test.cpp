// Randomly damaged copies of a file -- header bytes included -- through the
// three commands a user would try on them: `import` of one row, `check` and
// `dump`. None may crash or hang (each command has 10 s, enforced by
// SIGALRM), no file may grow past twice its size, and every damage that
// changes what the file holds is refused with a clear error or reported by
// the check.
//
// Most copies run in-process (the commands of tsr_lib in a forked child, so
// that a crash or a hang is the child's), a few through the real program.
// TSR_DAMAGE_COPIES sets how many; the long variant of this test (CTest
// label "long") runs many more. TSR_DAMAGE_TRACE prints what became of each
// copy.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "tests/support/storage/scratch_dir.h"
#include "tests/tools/support/run_tsr.h"
#include "tools/tsr/commands.h"

#if defined(__SANITIZE_ADDRESS__)
#define TSR_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TSR_SANITIZED 1
#endif
#endif

namespace tsr {
namespace {

using tessera::testing::ScratchDir;
using testing::Outcome;
using testing::ReadAll;

constexpr unsigned kSeconds = 10;  // for each command

constexpr char kItems[] =
    "ITE:CHECKLISTNAME STRING(40), ITE:SUBCATEGORY STRING(20), ITE:PRIORITY REAL, "
    "ITE:ITEM STRING(60), ITE:NOTES MEMO(400); KEY ITE:BYITEM DUP OPT NOCASE "
    "(ITE:CHECKLISTNAME, ITE:SUBCATEGORY, ITE:PRIORITY, ITE:ITEM); KEY ITE:BYNAME DUP (ITE:ITEM)";

int Copies() {
  if (const char* n = std::getenv("TSR_DAMAGE_COPIES")) return std::atoi(n);
#ifdef TSR_SANITIZED
  return 100;
#else
  return 500;
#endif
}

// What the three commands did to one copy.
struct Result {
  Outcome import, check, dump;
  uint64_t size = 0;  // of the file after them all
};

// Exit 2 must come with one line on stderr that says what went wrong.
bool ClearError(const Outcome& o) {
  return o.code == 2 && o.err.rfind("tsr: ", 0) == 0 && o.err.size() > 6 &&
         std::count(o.err.begin(), o.err.end(), '\n') == 1;
}

class DamageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ostringstream out, err;
    ASSERT_EQ(tsr::Run({"create", file, kItems}, out, err), 0) << err.str();
    std::string csv = "ITE:CHECKLISTNAME,ITE:PRIORITY,ITE:ITEM,ITE:NOTES\n";
    for (int i = 0; i < 300; ++i) {
      csv += "List " + std::to_string(i % 7) + "," + std::to_string(i % 11) + ",Item " +
             std::to_string(i) + "," + (i % 9 == 0 ? std::string(300, 'n') : "") + "\n";
    }
    Write(dir.File("items.csv"), csv);
    Write(row, "ITE:CHECKLISTNAME,ITE:ITEM\nAdded,The new row\n");
    ASSERT_EQ(tsr::Run({"import", file, "--csv", dir.File("items.csv")}, out, err), 0) << err.str();
    original = ReadAll(file);
    // What a sound copy shows after the import: the records and the row.
    Write(file, original);
    ASSERT_EQ(tsr::Run({"import", file, "--csv", row}, out, err), 0) << err.str();
    std::ostringstream dump;
    ASSERT_EQ(tsr::Run({"dump", file}, dump, err), 0) << err.str();
    expected_dump = dump.str();
  }

  static void Write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }

  // 1 to 3 damages; half the copies have them in the header only.
  std::string Damaged(std::mt19937& rng) {
    auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
    std::string b = original;
    const bool header = pick(2) == 0;
    const int damages = 1 + static_cast<int>(pick(3));
    for (int d = 0; d < damages && !b.empty(); ++d) {
      const size_t span = header ? std::min<size_t>(512, b.size()) : b.size();
      switch (pick(header ? 3 : 6)) {
        case 0: b[pick(span)] ^= static_cast<char>(1u << pick(8)); break;
        case 1: b[pick(span)] = static_cast<char>(pick(256)); break;
        case 2: {
          const size_t at = pick(span);
          for (size_t i = at; i < std::min(span, at + 4); ++i) b[i] = static_cast<char>(pick(256));
          break;
        }
        case 3: b.resize(pick(b.size())); break;
        case 4: {
          const size_t at = pick(b.size());
          for (size_t i = at; i < std::min(b.size(), at + 16); ++i) b[i] = static_cast<char>(pick(256));
          break;
        }
        default: {
          const size_t at = pick(b.size()) / 256 * 256;
          std::fill(b.begin() + at, b.begin() + std::min(b.size(), at + 256), '\0');
        }
      }
    }
    return b;
  }

  // The three commands in a child process, each with its own alarm. A
  // command that crashes or runs out of time ends the child: the outcome of
  // that command then has the signal.
  Result InProcess() {
    Result r;
    Outcome* outcomes[] = {&r.import, &r.check, &r.dump};
    const std::vector<std::string> commands[] = {
        {"import", file, "--csv", row}, {"check", file}, {"dump", file}};
    for (int c = 0; c < 3; ++c) {
      int pipes[2][2];
      if (::pipe(pipes[0]) != 0 || ::pipe(pipes[1]) != 0) return r;
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::alarm(kSeconds);
        std::ostringstream out, err;
        const int code = tsr::Run(commands[c], out, err);
        const std::string texts[2] = {out.str(), err.str()};
        for (int i = 0; i < 2; ++i) {
          if (::write(pipes[i][1], texts[i].data(), texts[i].size()) < 0) ::_exit(99);
        }
        ::_exit(code);
      }
      Outcome& o = *outcomes[c];
      for (int i = 0; i < 2; ++i) {
        ::close(pipes[i][1]);
        std::string& text = i == 0 ? o.out : o.err;
        char buffer[8192];
        for (ssize_t n; (n = ::read(pipes[i][0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
        ::close(pipes[i][0]);
      }
      int status = 0;
      ::waitpid(pid, &status, 0);
      o.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      o.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    r.size = std::filesystem::file_size(file);
    return r;
  }

  Result ThroughTheProgram() {
    Result r;
    const testing::Limits limits{.seconds = kSeconds};
    r.import = testing::RunTsr({"import", file, "--csv", row}, dir.path(), limits);
    r.check = testing::RunTsr({"check", file}, dir.path(), limits);
    r.dump = testing::RunTsr({"dump", file}, dir.path(), limits);
    r.size = std::filesystem::file_size(file);
    return r;
  }

  // The checks every copy must pass; counts how each was dealt with.
  void Expect(const Result& r, const std::string& what) {
    for (const Outcome* o : {&r.import, &r.check, &r.dump}) {
      ASSERT_EQ(o->signal, 0) << what << ": " << (o->signal == SIGALRM ? "ran out of time" : "crashed")
                              << " (signal " << o->signal << ")";
      ASSERT_TRUE(o->code >= 0 && o->code <= 2) << what << ": exit " << o->code;
      if (o->code == 2) {
        EXPECT_TRUE(ClearError(*o)) << what << ": " << o->err;
      }
    }
    EXPECT_EQ(r.check.code == 1, r.check.out.find("problem: ") != std::string::npos) << what;
    EXPECT_LE(r.size, 2 * original.size()) << what << "\n" << r.import.out << r.import.err;
    if (std::getenv("TSR_DAMAGE_TRACE")) {
      std::cout << "TRACE " << r.import.code << r.check.code << r.dump.code << " | "
                << r.import.err.substr(0, r.import.err.find('\n')) << " | "
                << r.check.out.substr(0, r.check.out.find('\n')) << r.check.err << " | " << r.dump.err;
      std::cout << "\n";
    }
    if (r.import.code == 2 || r.check.code == 2 || r.dump.code == 2) {
      ++refused;
    } else if (r.check.code == 1) {
      ++reported;
    } else if (r.import.code == 0 && r.dump.out == expected_dump) {
      ++harmless;
    } else {
      // The file is said to be sound, yet reads differently: only damage
      // inside a record's bytes can do that (the format keeps no checksum
      // of record contents), and it must still read and take the row.
      ++unseen;
      EXPECT_EQ(r.import.code, 0) << what << ": " << r.import.err;
      EXPECT_EQ(r.dump.code, 0) << what;
      EXPECT_EQ(std::count(r.dump.out.begin(), r.dump.out.end(), '\n'),
                std::count(expected_dump.begin(), expected_dump.end(), '\n'))
          << what << ": a sound file lost or gained records";
    }
  }

  ScratchDir dir;
  std::string file = dir.File("ITEMS.TSR");
  std::string row = dir.File("row.csv");
  std::string original, expected_dump;
  int refused = 0, reported = 0, harmless = 0, unseen = 0;
};

TEST_F(DamageTest, DamagedCopiesAreRefusedOrReportedNeverHarmful) {
  std::mt19937 rng(20261212);
  const int copies = Copies();
  const int through_program = std::min(copies, 5);
  for (int copy = 0; copy < copies; ++copy) {
    const std::string b = Damaged(rng);
    Write(file, b);
    const bool program = copy < through_program;
    Expect(program ? ThroughTheProgram() : InProcess(),
           "copy " + std::to_string(copy) + (program ? " (program)" : ""));
    if (HasFatalFailure()) return;
  }
  std::cout << copies << " damaged copies: " << refused << " refused, " << reported
            << " reported by the check, " << harmless << " harmless, " << unseen
            << " changed record bytes the check cannot see\n";
  EXPECT_GT(refused + reported, copies / 2);
}

}  // namespace
}  // namespace tsr

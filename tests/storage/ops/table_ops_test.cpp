// The table operations as the program sees them: the declaration and its
// handle, the call framing (refusals, posted errors, the rebuild mark,
// internal failures), tables, properties, memos, saved states and
// transactions.
#include "storage/ops/table_ops.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/storage/ops/ops_fixture.h"

namespace tessera {
namespace {

using testing::Declared;
using testing::ExpectSound;
using testing::Items;
using testing::Names;
using testing::ScratchDir;

// Each test gets its own ScratchDir, and Path turns a bare table name into a file inside it, so
// tests never share table files.
class OpsTest : public ::testing::Test {
 public:
  ScratchDir dir;
  std::string Path(const std::string& name) const { return dir.File(name); }
};

// Every case below runs against the same Items table, whose file is never created. Each open
// attempt therefore fails, and the table stays closed for all the cases that follow.
TEST_F(OpsTest, RefusalsOfTheTableLevel) {
  Items t(Path("ITEMS"));
  struct Case {
    const char* what;
    std::function<Status()> op;
    int code;
  };
  // A code of 0 means the call must succeed. Posted errors are checked only for cases that are
  // neither a success nor kUnsupportedFunction.
  const std::vector<Case> cases = {
      {"BYTES of a table never opened", [&] { return t.ops().Bytes().status(); },
       err::kFileNotOpen},
      {"RECORDS of a closed table", [&] { return t.ops().Records().status(); },
       err::kFileNotOpen},
      {"OPEN of a missing file", [&] { return t.ops().Open(kOpenShared); }, err::kFileNotFound},
      {"OPEN write only", [&] { return t.ops().Open(0x41); }, err::kAccessDenied},
      {"NEXT of a closed table", [&] { return t.ops().Next(); }, err::kFileNotOpen},
      {"an unsupported operation", [&] { return t.ops().Call(200).status(); },
       err::kUnsupportedFunction},
      {"a remote-table operation", [&] { return t.ops().Call(107).status(); },
       err::kUnsupportedFunction},
      {"IMPORTFILE", [&] { return t.ops().Send("IMPORTFILE").status(); }, err::kFileNotOpen},
      {"RESTORE of no state", [&] { return t.ops().RestoreState(TableState()); },
       err::kInvalidNumberOfParameters},
      {"CLOSE of a closed table", [&] { return t.ops().Close(); }, 0},
      {"operations 56 and 108", [&] { return t.ops().Call(56).status(); }, 0},
      {"operation 74", [&] { return t.ops().Call(74).status(); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Status s = c.op();
    EXPECT_EQ(s.code(), c.code) << s.ToString();
    // A refusal must also post the same code, the standard text for that code, and the table's
    // declared path exactly as given to Items.
    if (c.code != 0 && c.code != err::kUnsupportedFunction) {
      EXPECT_EQ(LastError().code, c.code);
      EXPECT_EQ(LastError().text, ErrorText(c.code));
      EXPECT_EQ(LastError().file, Path("ITEMS"));
    }
  }
  // An empty name.
  Items unnamed("");
  // An empty declared name is refused as an invalid filename rather than as a missing file. Here
  // ErrorText is the plain message with no parenthesised file detail.
  EXPECT_EQ(unnamed.ops().Open(kOpenShared).code(), err::kInvalidFilename);
  EXPECT_EQ(LastError().ErrorText(), "Invalid Filename");
}

// SetProperty(kName) changes only the live handle. A failed Create discards that handle, so the
// next call rebuilds it from the declaration and the name reverts.
TEST_F(OpsTest, CreateWithoutTheCreateAttributeGives54ThenAFreshHandle) {
  Items t(Path("ITEMS"));
  // Without kTableCreate in the attributes, Create must refuse.
  t.decl.attributes = kTablePerThread;
  ASSERT_TRUE(t.ops().SetProperty(Property::kName, Path("ELSEWHERE")).ok());
  EXPECT_EQ(t.ops().GetProperty(Property::kName).value(), Path("ELSEWHERE"));
  EXPECT_EQ(t.ops().Create().code(), err::kNoCreateAttribute);
  EXPECT_EQ(LastError().text, "No Create Attribute");
  // The next operation builds the handle afresh: the name is the
  // declaration's again.
  EXPECT_EQ(t.ops().GetProperty(Property::kName).value(), Path("ITEMS"));
  // The refused Create left nothing on disk. The stored file is the declared name with .TSR
  // appended.
  EXPECT_FALSE(std::filesystem::exists(Path("ITEMS.TSR")));
  // Releasing the handle before changing decl.attributes lets the next Create build a handle that
  // sees kTableCreate.
  ASSERT_TRUE(t.ops().ReleaseHandle().ok());
  t.decl.attributes = kTablePerThread | kTableCreate;
  ASSERT_TRUE(t.ops().Create().ok());
  ASSERT_TRUE(t.ops().Open(kOpenShared).ok());
  EXPECT_EQ(t.ops().Records().value(), 0u);
}

TEST_F(OpsTest, ADeclarationThatDiffersFromTheFileGives47) {
  Items t(Path("ITEMS"));
  ASSERT_TRUE(t.ops().Create().ok());
  // A second declaration of the same file differs only in the first key's no-case attribute, which
  // the stored definition still has.
  Items other(Path("ITEMS"));
  other.decl.keys[0].attributes &= ~kKeyNoCase;
  EXPECT_EQ(other.ops().Open(kOpenShared).code(), err::kInvalidRecordDeclaration);
  // file_error_code names the mismatch by key, counting keys from one (so keys[0] is key 1), and
  // by attribute.
  EXPECT_EQ(LastError().file_error_code, "KEY : 1 : ATTRIBUTE : D00001");
  EXPECT_FALSE(LastError().file_error.empty());
  EXPECT_NE(LastError().ErrorText().find("Invalid Record Declaration ("), std::string::npos);
  other.decl.keys[0].attributes |= kKeyNoCase;
  // The failed open left no handle behind, so this open rebuilds it from the restored attribute
  // and matches the file.
  EXPECT_TRUE(other.ops().Open(kOpenShared).ok());  // built afresh from the mended declaration
}

TEST_F(OpsTest, TheNameComesFromTheDeclarationAtEveryOpen) {
  Items a(Path("A")), b(Path("B"));
  ASSERT_TRUE(a.ops().Create().ok());
  ASSERT_TRUE(b.ops().Create().ok());
  ASSERT_TRUE(a.ops().Open(kOpenShared).ok());
  // A gets one record and B gets two, so the record count after each open below shows which file
  // was actually opened.
  a.Add("in", "a");
  ASSERT_TRUE(b.ops().Open(kOpenShared).ok());
  b.Add("in", "b");
  b.Add("in", "b");
  ASSERT_TRUE(a.ops().Close().ok());
  ASSERT_TRUE(b.ops().Close().ok());

  struct Case {
    const char* what;
    NameForm form;
    std::function<std::vector<char>(const std::string&)> make;
  };
  // Each maker builds the name in one encoding with slack after it. Fixed adds 7 trailing spaces,
  // zero terminated adds 7 NULs, and length prefixed uses a leading length byte.
  const std::vector<Case> cases = {
      {"fixed length",
       NameForm::kFixed,
       [](const std::string& n) {
         std::vector<char> v(n.begin(), n.end());
         v.resize(n.size() + 7, ' ');
         return v;
       }},
      {"zero terminated",
       NameForm::kZeroTerminated,
       [](const std::string& n) {
         std::vector<char> v(n.begin(), n.end());
         v.resize(n.size() + 7, '\0');
         return v;
       }},
      {"length prefixed",
       NameForm::kLengthPrefixed,
       [](const std::string& n) {
         // Example: for a 20-character name the vector is 29 bytes, with byte 0 = 20, bytes 1..20
         // the name and bytes 21..28 left as 'x'. Only the length byte bounds the name.
         std::vector<char> v(n.size() + 9, 'x');
         v[0] = static_cast<char>(n.size());
         std::copy(n.begin(), n.end(), v.begin() + 1);
         return v;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The empty declared name means the file can come only from name_variable.
    Items t("");
    std::vector<char> variable = c.make(Path("A"));
    // name_variable points into variable's storage, so variable must stay alive and unreallocated
    // for every open below.
    t.decl.name_variable = {variable.data(), variable.size(), c.form};
    ASSERT_TRUE(t.ops().Open(kOpenShared).ok());
    EXPECT_EQ(t.ops().Records().value(), 1u);
    EXPECT_EQ(t.ops().Name().value(), Path("A"));
    // The program changes its variable between opens.
    const std::vector<char> next = c.make(Path("B"));
    // Path("A") and Path("B") have equal lengths, so the new bytes overwrite the old ones in place
    // and name_variable's pointer stays valid.
    std::copy(next.begin(), next.end(), variable.begin());
    ASSERT_TRUE(t.ops().Close().ok());
    ASSERT_TRUE(t.ops().Open(kOpenShared).ok());
    // Two records prove that the reopen read B from the changed variable rather than a name cached
    // at the first open.
    EXPECT_EQ(t.ops().Records().value(), 2u);
  }
}

TEST_F(OpsTest, AnInternalFailureLocksTheHandleOutUntilClose) {
  const std::string path = Path("ITEMS.TSR");
  {
    Items t(path);
    ASSERT_TRUE(t.ops().Create().ok());
    ASSERT_TRUE(t.ops().Open(kOpenExclusive).ok());
    ASSERT_TRUE(t.ops().Logout().ok());  // one commit for all
    // 400 records spread over 7 list names give the file enough blocks for the damage scan below
    // to find one a walk reaches.
    for (int i = 0; i < 400; ++i) t.Add("List " + std::to_string(i % 7), "item " + std::to_string(i));
    ASSERT_TRUE(t.ops().Commit().ok());
    ASSERT_TRUE(t.ops().Close().ok());
  }
  std::ifstream in(path, std::ios::binary);
  const std::string clean((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Damage one block at a time until the table still opens but a walk meets
  // the damage.
  bool met = false;
  // Each trial starts from a fresh copy of the clean bytes and XORs 16 bytes with 0x5A, so only
  // one spot is damaged at a time. For example, the first trial damages bytes 552..567 and the
  // next 808..823.
  for (size_t at = 512 + 40; at < clean.size() && !met; at += 256) {
    std::string bytes = clean;
    for (size_t i = 0; i < 16 && at + i < bytes.size(); ++i) bytes[at + i] ^= 0x5A;
    // The temporary ofstream is flushed and closed at the end of this statement, before Items
    // opens the file.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    Items t(path);
    // Damage that stops the open is not the case under test, so the scan moves to the next spot.
    if (!t.ops().Open(kOpenShared).ok()) continue;
    ASSERT_TRUE(t.ops().SetRecordOrder().ok());
    Status s;
    // The walk runs in record order until the first non-ok status. A sound walk ends with some
    // other code, which the check below skips.
    while ((s = t.ops().Next()).ok()) {
    }
    if (s.code() != err::kFileSystemError) continue;
    met = true;
    const PostedError failed = LastError();
    EXPECT_EQ(failed.text, "File System Error");
    EXPECT_EQ(failed.file_error, "Possible data corruption in file");
    EXPECT_FALSE(failed.file_error_code.empty());
    // ErrorText joins the text, then the file error and its code inside parentheses.
    EXPECT_EQ(failed.ErrorText(),
              "File System Error (Possible data corruption in file " + failed.file_error_code + ")");
    // Every operation but CLOSE, NAME and REMOVE now answers 90.
    EXPECT_EQ(t.ops().SetRecordOrder().code(), err::kFileSystemError);
    EXPECT_EQ(t.ops().Records().status().code(), err::kFileSystemError);
    // Each locked-out refusal posts the original failure's code again, not a new one.
    EXPECT_EQ(LastError().file_error_code, failed.file_error_code);
    EXPECT_TRUE(t.ops().Name().ok());
    EXPECT_TRUE(t.ops().Close().ok());
    // After Close the call is refused as for any closed table, which shows that Close cleared the
    // lock.
    EXPECT_EQ(t.ops().Records().status().code(), err::kFileNotOpen);  // the failure is gone
  }
  // If no damaged spot produced the failure, the test fails rather than passing without checking
  // anything.
  EXPECT_TRUE(met);
}

TEST_F(OpsTest, RemoveCopyRenameEmpty) {
  Items t(Path("ITEMS"));
  ASSERT_TRUE(t.ops().Create().ok());
  ASSERT_TRUE(t.ops().Open(kOpenShared).ok());
  t.Add("a", "1");
  t.Add("a", "2");
  // The copy is taken while both records exist, so COPY keeps them after Empty.
  ASSERT_TRUE(t.ops().Copy(Path("COPY")).ok());
  ASSERT_TRUE(t.ops().Empty().ok());
  EXPECT_EQ(t.ops().Records().value(), 0u);
  ASSERT_TRUE(t.ops().Close().ok());
  // Rename runs on the closed table and moves its .TSR file to the new name.
  ASSERT_TRUE(t.ops().Rename(Path("MOVED")).ok());
  EXPECT_FALSE(std::filesystem::exists(Path("ITEMS.TSR")));

  Items copy(Path("COPY"));
  ASSERT_TRUE(copy.ops().Open(kOpenShared).ok());
  EXPECT_EQ(copy.ops().Records().value(), 2u);
  ASSERT_TRUE(copy.ops().Remove().ok());  // closes it first
  EXPECT_FALSE(std::filesystem::exists(Path("COPY.TSR")));
  Items moved(Path("MOVED"));
  ASSERT_TRUE(moved.ops().Open(kOpenReadShared).ok());
  EXPECT_EQ(moved.ops().Records().value(), 0u);
  EXPECT_GT(moved.ops().Bytes().value(), 512u);
  // Empty needs write access, which a kOpenReadShared open lacks.
  EXPECT_EQ(moved.ops().Empty().code(), err::kAccessDenied);  // opened read only
  ASSERT_TRUE(moved.ops().Close().ok());
  // The renamed file's zones and page tree must still be sound after the empty and rename.
  ExpectSound(Path("MOVED.TSR"));
}

TEST_F(OpsTest, TablesOpenedAsStored) {
  {
    Names t(Path("NAMES"));
    ASSERT_TRUE(t.ops().Create().ok());
    ASSERT_TRUE(t.ops().Open(kOpenShared).ok());
    t.Add("Ann", 1);
    t.Add("Bob", 2);
  }
  // A declaration with a name only: the stored definition and a buffer of
  // the handle's.
  TableDeclaration bare;
  bare.name = Path("NAMES");
  // A TableOps built from a name-only declaration has no record buffer until Open. The buffer's
  // size and the fields and keys then come from the stored definition.
  TableOps o(bare);
  EXPECT_TRUE(o.Record().empty());
  ASSERT_TRUE(o.Open(kOpenReadShared).ok());
  EXPECT_EQ(o.Record().size(), 24u);
  EXPECT_EQ(o.Definition().fields.size(), 2u);
  // GetProperty numbers keys from one here, while SetKey below takes the zero-based index of the
  // same key.
  EXPECT_EQ(o.GetProperty(Property::kKeyLabel, 1).value(), "NAM:BYNAME");
  ASSERT_TRUE(o.SetKey(0).ok());
  // Previous right after SetKey reads the last record in key order, and "Bob" sorts after "Ann".
  ASSERT_TRUE(o.Previous().ok());
  EXPECT_EQ(std::string(o.Record().begin(), o.Record().begin() + 3), "Bob");
  // The bare declaration lacks kTableCreate, so Create is refused even though the handle is open.
  EXPECT_EQ(o.Create().code(), err::kNoCreateAttribute);
  ASSERT_TRUE(o.ReleaseHandle().ok());
}

}  // namespace
}  // namespace tessera

// --- memos, CLEAR, saved states ---------------------------------------------------

namespace tessera {
namespace {

// DOC:NUM LONG, DOC:NAME STRING(8), DOC:TEXT MEMO(50), DOC:DATA BLOB.
TableDeclaration Documents(const std::string& name) {
  // record_size 12 covers only the fixed fields: the 4-byte LONG at 0 and the 8-byte STRING at 4.
  // Memos are reached through memo calls, not the buffer. The text memo has a fixed size of 50,
  // and the binary blob has no size.
  TableDeclaration d;
  d.name = name;
  d.attributes = kTableCreate | kTablePerThread;
  d.record_size = 12;
  testing::AddField(&d, "DOC:NUM", FieldType::kLong, 0, 4);
  testing::AddField(&d, "DOC:NAME", FieldType::kString, 4, 8);
  MemoDescription text;
  text.label = "DOC:TEXT";
  text.size = 50;
  MemoDescription data;
  data.label = "DOC:DATA";
  data.flags = kMemoBlob | kMemoBinary;
  d.memos = {text, data};
  KeyDescription by_num;
  by_num.label = "DOC:BYNUM";
  by_num.components = {KeyComponent::Ascending(0)};
  d.keys = {by_num};
  return d;
}

// The span views the string's bytes without copying, so a temporary argument such as
// Bytes("other") is valid only until the end of the full expression.
std::span<const uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TEST_F(OpsTest, MemoPartsPropertiesAndTouchedMarks) {
  Declared t(Documents(Path("DOCS")));
  ASSERT_TRUE(t.ops().Create().ok());
  EXPECT_EQ(t.ops().MemoSize(0).status().code(), err::kFileNotOpen);
  ASSERT_TRUE(t.ops().Open(kOpenShared).ok());
  // A text memo reports its declared 50 before any write, while an empty blob reports 0.
  EXPECT_EQ(t.ops().MemoSize(0).value(), 50u);  // a text memo is its size
  EXPECT_EQ(t.ops().MemoSize(1).value(), 0u);
  EXPECT_EQ(t.ops().GetMemoProperty(1, MemoProperty::kTouched).value(), "0");
  // The range is inclusive, so only the 5 characters "Hello" are taken from the longer text.
  ASSERT_TRUE(t.ops().WriteMemoPart(0, 0, 4, "Hello, world").ok());  // bytes 0..4
  // Bytes 0..9 give 10 characters: "Hello" followed by the text memo's space padding.
  EXPECT_EQ(t.ops().ReadMemoPart(0, 0, 9).value(), "Hello     ");
  // A range ending past the 50-byte text memo is refused rather than clipped.
  EXPECT_EQ(t.ops().WriteMemoPart(0, 45, 60, "x").code(), err::kUnsupportedFunction);
  // Example: writing 3 bytes at 3..5 makes the blob 6 bytes long, with bytes 0..2 before the
  // written data.
  ASSERT_TRUE(t.ops().WriteMemoPart(1, 3, 5, "abc").ok());  // a blob grows to 6 bytes
  EXPECT_EQ(t.ops().MemoSize(1).value(), 6u);
  // Reading 3..100 of a 6-byte blob yields just bytes 3..5.
  EXPECT_EQ(t.ops().ReadMemoPart(1, 3, 100).value(), "abc");  // clipped to its size
  EXPECT_EQ(t.ops().GetMemoProperty(1, MemoProperty::kTouched).value(), "1");
  // The blob's size can be set directly. An oversized value is refused, as is growing the text
  // memo past its declared 50.
  ASSERT_TRUE(t.ops().SetMemoProperty(1, MemoProperty::kSize, "10").ok());
  EXPECT_EQ(t.ops().GetMemoProperty(1, MemoProperty::kSize).value(), "10");
  EXPECT_EQ(t.ops().SetMemoProperty(1, MemoProperty::kSize, "999999999999").code(),
            err::kUnsupportedFunction);
  EXPECT_EQ(t.ops().SetMemoProperty(0, MemoProperty::kSize, "51").code(),
            err::kUnsupportedFunction);
  // Only memo indexes 0 and 1 exist.
  EXPECT_EQ(t.ops().ReadMemoPart(2, 0, 1).status().code(), err::kUnsupportedFunction);

  // kFieldValue takes "label=value" and matches field labels regardless of case.
  ASSERT_TRUE(t.ops().SetProperty(Property::kFieldValue, "doc:num=7").ok());
  ASSERT_TRUE(t.ops().SetProperty(Property::kFieldValue, "DOC:NAME=first").ok());
  ASSERT_TRUE(t.ops().Add().ok());
  // Reads and writes of records clear the touched marks of blobs only.
  EXPECT_EQ(t.ops().GetMemoProperty(1, MemoProperty::kTouched).value(), "0");
  EXPECT_EQ(t.ops().GetMemoProperty(0, MemoProperty::kTouched).value(), "1");

  // These memo changes and Clear touch only the buffer's memos and are never stored, so the
  // re-read below brings back what Add stored.
  ASSERT_TRUE(t.ops().SetMemo(1, Bytes("other")).ok());
  ASSERT_TRUE(t.ops().SetMemo(0, Bytes("")).ok());
  ASSERT_TRUE(t.ops().Clear().ok());
  EXPECT_EQ(t.ops().MemoSize(1).value(), 0u);  // CLEAR empties a blob
  ASSERT_TRUE(t.ops().GetByNumber(t.ops().Pointer().value()).ok());
  EXPECT_EQ(t.ops().ReadMemoPart(0, 0, 4).value(), "Hello");
  // The blob was stored at the 10 bytes set through kSize, not the 6 bytes written before that.
  EXPECT_EQ(t.ops().Memo(1).value().size(), 10u);
  // The name is stored space-padded to its 8 bytes.
  EXPECT_EQ(std::string(t.buffer.begin() + 4, t.buffer.end()), "first   ");
  // NOMEMO: the memos stay as they were, and a PUT leaves the stored ones.
  ASSERT_TRUE(t.ops().SetMemo(0, Bytes("in the buffer only")).ok());
  ASSERT_TRUE(t.ops().NoMemo().ok());
  ASSERT_TRUE(t.ops().GetByNumber(t.ops().Pointer().value()).ok());
  // Under NoMemo the read left the buffer's text memo as it was instead of loading the stored one.
  EXPECT_EQ(t.ops().ReadMemoPart(0, 0, 17).value(), "in the buffer only");
  ASSERT_TRUE(t.ops().Put().ok());
  ASSERT_TRUE(t.ops().GetByNumber(t.ops().Pointer().value()).ok());
  // The Put under NoMemo wrote the record without its memos, so the stored text is still "Hello".
  EXPECT_EQ(t.ops().ReadMemoPart(0, 0, 4).value(), "Hello");
}

// Each case pre-fills the buffer with 'x' so every byte is shown to be written. Clear(0) gives
// zero and spaces, Clear(-1) gives the LONG minimum and NUL bytes, and Clear(1) gives the maximum
// and 0xFF bytes.
TEST_F(OpsTest, ClearFillsByType) {
  Declared t(Documents(Path("DOCS")));
  struct Case {
    int fill;
    int32_t num;
    std::string name;
  };
  for (const Case& c : {Case{0, 0, std::string(8, ' ')},
                        Case{-1, INT32_MIN, std::string(8, '\0')},
                        Case{1, INT32_MAX, std::string(8, '\xFF')}}) {
    SCOPED_TRACE(c.fill);
    std::fill(t.buffer.begin(), t.buffer.end(), 'x');
    ASSERT_TRUE(t.ops().Clear(c.fill).ok());
    int32_t num = 0;
    // The LONG field is read in host byte order at offset 0.
    std::memcpy(&num, t.buffer.data(), 4);
    EXPECT_EQ(num, c.num);
    EXPECT_EQ(std::string(t.buffer.begin() + 4, t.buffer.end()), c.name);
  }
}

TEST_F(OpsTest, SavedStatesComeBack) {
  Items t(Path("ITEMS"));
  Names other(Path("NAMES"));
  ASSERT_TRUE(t.ops().Create().ok());
  ASSERT_TRUE(t.ops().Open(kOpenShared).ok());
  // The items are added out of order so that key order (a, b, c, d, e) differs from record order.
  for (const char* item : {"d", "b", "a", "c", "e"}) t.Add("List", item);
  ASSERT_TRUE(t.ops().SetKey(0).ok());
  ASSERT_TRUE(t.ops().Next().ok());
  ASSERT_TRUE(t.ops().Next().ok());  // on "b"
  Result<TableState> saved = t.ops().SaveState();
  ASSERT_TRUE(saved.ok());
  EXPECT_FALSE(saved.value().empty());
  // Elsewhere meanwhile: another order, another record, another buffer.
  ASSERT_TRUE(t.ops().SetRecordOrder().ok());
  ASSERT_TRUE(t.ops().Next().ok());
  t.Set("Other", "zzz");
  struct Case {
    int flag;
    std::string buffer_item;
  };
  // Flag 0 restores the position and key but leaves the buffer, while flag 1 also brings back the
  // saved buffer.
  for (const Case& c : {Case{0, "zzz"}, Case{1, "b"}}) {
    SCOPED_TRACE(c.flag);
    // The buffer is reset on each pass so that the flag 0 case shows the buffer left untouched.
    t.Set("Other", "zzz");
    ASSERT_TRUE(t.ops().RestoreState(saved.value(), c.flag).ok());
    EXPECT_EQ(t.item(), c.buffer_item);
    // CurrentKey numbers keys from one, so key 0 chosen by SetKey(0) reads back as 1.
    EXPECT_EQ(t.ops().CurrentKey().value(), 1);
    ASSERT_TRUE(t.ops().Next().ok());  // goes on in key order from "b"
    EXPECT_EQ(t.item(), "c");
  }
  // After a restore, a walk whose place was taken away answers 35 once and
  // stands on the saved place again.
  ASSERT_TRUE(t.ops().RestoreState(saved.value(), 1).ok());
  ASSERT_TRUE(t.ops().SetKey(0).ok());  // a positioning clears the check
  ASSERT_TRUE(t.ops().Next().ok());
  EXPECT_EQ(t.item(), "a");
  ASSERT_TRUE(t.ops().RestoreState(saved.value(), 1).ok());
  // After the restore, Skip(2) moves off "b" so that the GetByKey below is a fresh positioning.
  ASSERT_TRUE(t.ops().Skip(2).ok());
  t.Set("List", "b");
  ASSERT_TRUE(t.ops().GetByKey(0).ok());
  ASSERT_TRUE(t.ops().Delete().ok());  // the saved place is gone
  // The saved record is deleted, so the restore lands on the next record in key order, "c", while
  // the buffer returns as saved.
  ASSERT_TRUE(t.ops().RestoreState(saved.value(), 1).ok());  // reads "c", the next after "b"
  EXPECT_EQ(t.item(), "b");  // the buffer as saved
  // The first Next after such a restore reports kRecordNotFound once. The following Next goes on
  // from the restored place.
  EXPECT_EQ(t.ops().Next().code(), err::kRecordNotFound);
  ASSERT_TRUE(t.ops().Next().ok());
  EXPECT_EQ(t.item(), "c");
  ASSERT_TRUE(other.ops().Create().ok());
  // A state saved from an Items table is refused by a Names table as a declaration mismatch.
  EXPECT_EQ(other.ops().RestoreState(saved.value()).code(), err::kInvalidRecordDeclaration);
  ASSERT_TRUE(t.ops().FreeState(saved.value()).ok());
  EXPECT_TRUE(saved.value().empty());
  // A freed state is empty and is refused like the default-constructed state in the first test.
  EXPECT_EQ(t.ops().RestoreState(saved.value()).code(), err::kInvalidNumberOfParameters);
}

}  // namespace
}  // namespace tessera

// The engine's error codes and their texts: the one vocabulary every layer
// and every caller of the engine uses.
//
// A code is what a table operation reports (0 = success). Each has one name
// here and one text, the text the runtime shows with it. The operating
// system's own error number never becomes a code: a Status carries it apart
// (Status::os_error()), and an OS failure that none of the codes below
// describes is reported as 90 "File System Error" with its errno beside it.
// Never renumber: callers, tests and stored state rely on the numbers.
//
//   code  name                             text
//    2    kFileNotFound                    "File Not Found"
//    3    kPathNotFound                    "Path Not Found"
//    4    kTooManyOpenFiles                "Too Many Open Files"
//    5    kAccessDenied                    "Access Denied"
//    8    kInsufficientMemory              "Insufficient Memory"
//   32    kFileAlreadyLocked               "File Is Already Locked"
//   33    kRecordNotAvailable              "Record Not Available"
//   35    kRecordNotFound                  "Record Not Found"
//   36    kInvalidDataFile                 "Invalid Data File"
//   37    kFileNotOpen                     "File Not Open"
//   40    kCreatesDuplicateKey             "Creates Duplicate Key"
//   43    kRecordAlreadyHeld               "Record Is Already Held"
//   45    kInvalidFilename                 "Invalid Filename"
//   47    kInvalidRecordDeclaration        "Invalid Record Declaration"
//   54    kNoCreateAttribute               "No Create Attribute"
//   75    kInvalidFieldTypeDescriptor      "Invalid Field Type Descriptor"
//   76    kInvalidIndexString              "Invalid Index String"
//   78    kInvalidNumberOfParameters       "Invalid Number Of Parameters"
//   80    kUnsupportedFunction             "Unsupported File Driver Function"
//   89    kRecordChangedByAnotherStation   "Record Changed By Another Station"
//   90    kFileSystemError                 "File System Error"
//   93    kBuildCancelled                  "BUILD Cancelled"
//
// 90 is also the code of an internal failure (internal_failure.h), whose
// number travels in Status::failure().
//
// A public header of the engine: code outside storage/ includes only these
// (scripts/check-layers lists them).
#pragma once

#include <string_view>

namespace tessera {
namespace err {
inline constexpr int kFileNotFound = 2;
inline constexpr int kPathNotFound = 3;
inline constexpr int kTooManyOpenFiles = 4;
inline constexpr int kAccessDenied = 5;
inline constexpr int kInsufficientMemory = 8;
inline constexpr int kFileAlreadyLocked = 32;
inline constexpr int kRecordNotAvailable = 33;
inline constexpr int kRecordNotFound = 35;
inline constexpr int kInvalidDataFile = 36;
inline constexpr int kFileNotOpen = 37;
inline constexpr int kCreatesDuplicateKey = 40;
inline constexpr int kRecordAlreadyHeld = 43;
inline constexpr int kInvalidFilename = 45;
inline constexpr int kInvalidRecordDeclaration = 47;
inline constexpr int kNoCreateAttribute = 54;
inline constexpr int kInvalidFieldTypeDescriptor = 75;
inline constexpr int kInvalidIndexString = 76;
inline constexpr int kInvalidNumberOfParameters = 78;
inline constexpr int kUnsupportedFunction = 80;
inline constexpr int kRecordChangedByAnotherStation = 89;
inline constexpr int kFileSystemError = 90;
inline constexpr int kBuildCancelled = 93;
}  // namespace err

// The text of an engine code; "" for a number that is no engine code.
constexpr std::string_view ErrorText(int code) {
  switch (code) {
    case err::kFileNotFound: return "File Not Found";
    case err::kPathNotFound: return "Path Not Found";
    case err::kTooManyOpenFiles: return "Too Many Open Files";
    case err::kAccessDenied: return "Access Denied";
    case err::kInsufficientMemory: return "Insufficient Memory";
    case err::kFileAlreadyLocked: return "File Is Already Locked";
    case err::kRecordNotAvailable: return "Record Not Available";
    case err::kRecordNotFound: return "Record Not Found";
    case err::kInvalidDataFile: return "Invalid Data File";
    case err::kFileNotOpen: return "File Not Open";
    case err::kCreatesDuplicateKey: return "Creates Duplicate Key";
    case err::kRecordAlreadyHeld: return "Record Is Already Held";
    case err::kInvalidFilename: return "Invalid Filename";
    case err::kInvalidRecordDeclaration: return "Invalid Record Declaration";
    case err::kNoCreateAttribute: return "No Create Attribute";
    case err::kInvalidFieldTypeDescriptor: return "Invalid Field Type Descriptor";
    case err::kInvalidIndexString: return "Invalid Index String";
    case err::kInvalidNumberOfParameters: return "Invalid Number Of Parameters";
    case err::kUnsupportedFunction: return "Unsupported File Driver Function";
    case err::kRecordChangedByAnotherStation: return "Record Changed By Another Station";
    case err::kFileSystemError: return "File System Error";
    case err::kBuildCancelled: return "BUILD Cancelled";
    default: return "";
  }
}

}  // namespace tessera

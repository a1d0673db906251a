// Driver options: the text interface through which a table's driver string
// (at every open) and the SEND operation (at any time) query and change the
// engine's options. One handler serves both.
//
// Syntax: the option's name, compared without regard to case over the
// name's own length (any text that begins with the name selects it), then
// blanks; then "=" with blanks and a value, or nothing (a query: the
// current value comes back and nothing changes). The first character
// decides which names are tried:
//   D  DecimalCheck  "ON"/"OFF" (the value before a change); a value
//                    beginning with "OFF" turns it off, any other on
//   F  FULLBUILD     "ON"/"OFF"; a value beginning with "ON" turns it on,
//                    any other off
//      FLAGS         only while the table is open (else ignored): the
//                    rebuild point of the data-record counter, in decimal;
//                    a value (a decimal number from its start) replaces it
//   P  PNMQ          fills the caller's list with the names of the file's
//                    tables (the file as open, or opened for the purpose,
//                    read only, deny none)
//      PNM           with a value, while open: the name of the table that
//                    follows it in the file ("" after the last)
//   T  TCF           the process-wide transaction control file name (the
//                    value before a change); a value replaces it, "" sets
//                    none
// Text values (TCF, PNM) run to the end of the whole option text, blanks
// included. A text that matches no name is ignored: the answer is empty
// and nothing is reported ("Recover=10", "QUICKSCAN=on").
//
// Driver string: the text after each "/" (to the end of the string) is one
// option text, applied left to right; so a TCF option belongs last, and one
// that is not last takes in the options after it while those are still
// applied on their own.
//
// SEND alone knows "REGISTER" (answers the engine's identification number
// and, unless the handle is busy, marks it to be built afresh) and
// "IMPORTFILE" (unless busy, the warning box of table_ops.h; always 37).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "storage/ops/framing.h"
#include "storage/ops/handle.h"

namespace tessera::ops {

// The engine's identification number, the answer to "REGISTER".
inline constexpr unsigned kEngineIdentification = 0x54535231;  // "TSR1"

// One option text; the answer text (possibly empty). Never fails.
std::string ApplyOptionText(TableHandle& h, std::string_view text,
                            std::vector<std::string>* list);
// Every option of a driver string, in order.
void ApplyDriverString(TableHandle& h, std::string_view driver);
// SEND: the commands of its own first, then ApplyOptionText.
Status Send(OpCall& call, std::string_view command, std::string* result,
            std::vector<std::string>* list);

}  // namespace tessera::ops

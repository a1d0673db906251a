// Lexer of filter expressions: turns the text into tokens, each with the
// column (counting from 1) where it starts.
//
//   name      a letter or "_", then letters, digits, "_" and ":"
//             (ITE:ChecklistName); AND, OR and NOT in any case are keywords
//   number    digits with an optional decimal part: 12, 12.5, .5
//   string    '...' or "..."; the quote itself is written twice inside
//   symbols   ( ) , = <> < > <= >= + -
// Blanks, tabs and line ends separate tokens.
#pragma once

#include <QString>
#include <QStringView>
#include <vector>

namespace platform::expr {

enum class TokenKind {
  kName,
  kNumber,
  kString,
  kLeftParen,
  kRightParen,
  kComma,
  kEqual,
  kNotEqual,
  kLess,
  kGreater,
  kLessEqual,
  kGreaterEqual,
  kPlus,
  kMinus,
  kAnd,
  kOr,
  kNot,
  kEnd,
};

struct Token {
  TokenKind kind = TokenKind::kEnd;
  int column = 1;  // from 1
  QString text;    // as written (strings: the value, quotes removed)
  double number = 0;
};

struct LexError {
  int column = 0;
  QString description;
};

// Splits `text` into tokens ending with kEnd. Returns false with `error`
// filled for a character that starts no token, an unclosed string or a
// malformed number.
bool Tokenize(QStringView text, std::vector<Token>* tokens, LexError* error);

// How a token reads in a message: the operator or keyword, or its text.
QString Describe(const Token& token);

}  // namespace platform::expr

/*
 * Turns expression text into a flat vector of tokens that always ends with a kEnd token, choosing
 * each token's kind from its first character: a name or keyword, a number, a quoted string, or a
 * one- or two-character symbol. Each token keeps the column (from 1) where it starts, so the
 * parser can point its messages at it. The first malformed token stops the scan and fills the
 * LexError. Describe renders a token for those messages.
 */
#include "platform/expr/lexer.h"

namespace platform::expr {
namespace {

bool IsNameStart(QChar c) { return c.isLetter() || c == u'_'; }
// The colon may continue a name but not start one, so a prefixed name such as ITE:ChecklistName
// reads as a single name token.
bool IsNamePart(QChar c) { return c.isLetterOrNumber() || c == u'_' || c == u':'; }
// Only 0 to 9 count here, so digits of other scripts start no number.
bool IsDigit(QChar c) { return c >= u'0' && c <= u'9'; }

TokenKind KeywordOrName(QStringView word) {
  if (word.compare(u"AND", Qt::CaseInsensitive) == 0) return TokenKind::kAnd;
  if (word.compare(u"OR", Qt::CaseInsensitive) == 0) return TokenKind::kOr;
  if (word.compare(u"NOT", Qt::CaseInsensitive) == 0) return TokenKind::kNot;
  return TokenKind::kName;
}

}  // namespace

bool Tokenize(QStringView text, std::vector<Token>* tokens, LexError* error) {
  tokens->clear();
  qsizetype i = 0;
  const qsizetype n = text.size();
  // Turns the 0-based index into a 1-based column and returns false, so each error site can simply
  // return its result.
  auto fail = [&](qsizetype at, QString description) {
    error->column = static_cast<int>(at + 1);
    error->description = std::move(description);
    return false;
  };
  while (i < n) {
    const QChar c = text.at(i);
    if (c.isSpace()) {
      ++i;
      continue;
    }
    Token t;
    t.column = static_cast<int>(i + 1);
    const qsizetype start = i;
    if (IsNameStart(c)) {
      while (i < n && IsNamePart(text.at(i))) ++i;
      t.text = text.mid(start, i - start).toString();
      t.kind = KeywordOrName(t.text);
    } else if (IsDigit(c) || (c == u'.' && i + 1 < n && IsDigit(text.at(i + 1)))) {
      while (i < n && IsDigit(text.at(i))) ++i;
      // After the integer digits come one optional point and any digits after it; ".5" arrives
      // here with no integer digits.
      if (i < n && text.at(i) == u'.') {
        ++i;
        while (i < n && IsDigit(text.at(i))) ++i;
      }
      // "1.2.3" or "12abc" would otherwise read as two tokens side by side.
      if (i < n && (text.at(i) == u'.' || IsNamePart(text.at(i)))) {
        while (i < n && (text.at(i) == u'.' || IsNamePart(text.at(i)))) ++i;
        // The column is the number's start and the message quotes the whole run, so "12abc" gives
        // Column 1: "12abc" is not a number.
        return fail(start, QStringLiteral("\"%1\" is not a number.")
                               .arg(text.mid(start, i - start)));
      }
      t.kind = TokenKind::kNumber;
      t.text = text.mid(start, i - start).toString();
      bool ok = false;
      t.number = t.text.toDouble(&ok);  // C locale: "." is the decimal point
      if (!ok) return fail(start, QStringLiteral("\"%1\" is not a number.").arg(t.text));
    } else if (c == u'\'' || c == u'"') {
      const QChar quote = c;
      ++i;
      bool closed = false;
      while (i < n) {
        if (text.at(i) == quote) {
          // Only the opening kind of quote closes the string, so the other kind is ordinary text
          // inside it; a doubled quote adds one quote, so 'it''s' gives it's.
          if (i + 1 < n && text.at(i + 1) == quote) {
            t.text += quote;
            i += 2;
            continue;
          }
          ++i;
          closed = true;
          break;
        }
        t.text += text.at(i++);
      }
      // The column reported is that of the opening quote.
      if (!closed) return fail(start, QStringLiteral("the string is not closed."));
      t.kind = TokenKind::kString;
    } else {
      // The next character is read before advancing so that "<>", "<=" and ">=" can be recognised;
      // at the end of the text it is a null QChar, which matches neither ">" nor "=".
      const QChar next = i + 1 < n ? text.at(i + 1) : QChar();
      ++i;
      switch (c.unicode()) {
        case u'(': t.kind = TokenKind::kLeftParen; break;
        case u')': t.kind = TokenKind::kRightParen; break;
        case u',': t.kind = TokenKind::kComma; break;
        case u'=': t.kind = TokenKind::kEqual; break;
        case u'+': t.kind = TokenKind::kPlus; break;
        case u'-': t.kind = TokenKind::kMinus; break;
        case u'<':
          if (next == u'>') {
            t.kind = TokenKind::kNotEqual;
            ++i;
          } else if (next == u'=') {
            t.kind = TokenKind::kLessEqual;
            ++i;
          } else {
            t.kind = TokenKind::kLess;
          }
          break;
        case u'>':
          if (next == u'=') {
            t.kind = TokenKind::kGreaterEqual;
            ++i;
          } else {
            t.kind = TokenKind::kGreater;
          }
          break;
        default:
          return fail(start, QStringLiteral("unexpected character \"%1\".").arg(c));
      }
      // The symbol as written, one or two characters, which Describe quotes in messages.
      t.text = text.mid(start, i - start).toString();
    }
    tokens->push_back(std::move(t));
  }
  Token end;
  end.kind = TokenKind::kEnd;
  // The end token's column is one past the last character, so for "a =" (three characters) a
  // missing operand is reported at column 4.
  end.column = static_cast<int>(n + 1);
  tokens->push_back(end);
  return true;
}

// Strings show their value (quotes removed, doubled quotes already collapsed) in single quotes;
// keywords show in capitals whatever case was typed; other tokens show their text in double
// quotes.
QString Describe(const Token& token) {
  switch (token.kind) {
    case TokenKind::kEnd:
      return QStringLiteral("the end of the expression");
    case TokenKind::kString:
      return QStringLiteral("the string '%1'").arg(token.text);
    case TokenKind::kAnd:
      return QStringLiteral("AND");
    case TokenKind::kOr:
      return QStringLiteral("OR");
    case TokenKind::kNot:
      return QStringLiteral("NOT");
    default:
      return QStringLiteral("\"%1\"").arg(token.text);
  }
}

}  // namespace platform::expr

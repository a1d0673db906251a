// Compiling and evaluating expressions; the language is described in
// expression.h.
//
// The compiled tree lives in one vector of nodes, children before parents,
// each node typed. AND and OR keep all their operands in one node, so a long
// chain of conditions makes a wide tree, not a deep one; parentheses, NOT,
// signs and function calls are the only things that nest, and the parser
// refuses nesting deeper than kMaxDepth, so evaluation never runs out of
// stack whatever the text.
#include "platform/expr/expression.h"

#include <array>
#include <cmath>
#include <cstring>

#include "platform/expr/lexer.h"
#include "platform/text/cp1252.h"
#include "storage/table/collation.h"

namespace platform::expr {

// Each node kind belongs to one value type, and the Evaluator reads a node only through the
// function for that type: Condition for compare and the logic ops, Number for number literals,
// fields, variables, negation and INSTRING, Text for the rest.
enum class Op {
  kTextLiteral,
  kNumberLiteral,
  kTextField,
  kNumberField,
  kTextVariable,
  kNumberVariable,
  kNegate,
  kCompare,
  kAnd,
  kOr,
  kNot,
  kUpper,
  kLower,
  kInstring,
};

// One entry of the Expression's node vector. Which fields matter depends on op. Children are
// indices into the same vector, and they are always lower than the node's own index because Add
// appends a node only after its operands. The variable pointers are read on every evaluation, so a
// bound variable must outlive every expression compiled against it.
struct Node {
  Op op = Op::kTextLiteral;
  ValueType type = ValueType::kText;
  int column = 1;
  TokenKind relation = TokenKind::kEqual;    // kCompare
  ValueType operands = ValueType::kText;     // kCompare: what is compared
  std::vector<int> children;
  int field = 0;
  double number = 0;
  QString text;
  const QString* text_variable = nullptr;
  const double* number_variable = nullptr;
};

namespace {

// Only NOT, signs, parentheses and function arguments add to the depth. Because of that, refusing
// at 200 bounds the recursion of both the parser and the Evaluator, while AND and OR chains of any
// length stay flat.
constexpr int kMaxDepth = 200;

// Collating weights of characters: the engine's sort order for every
// character Windows-1252 has (so filters order texts as keys do, case
// respected), after them everything else by its code.
uint32_t Weight(char16_t c) {
  // Built once, on the first call. Each code below 256 gets the collation weight of its
  // Windows-1252 byte. Codes with no byte get 0x10000 plus the code.
  static const std::array<uint32_t, 256> latin = [] {
    std::array<uint32_t, 256> w{};
    const auto& order = tessera::PlatformCollation().sort_order;
    for (int c = 0; c < 256; ++c) {
      const std::optional<uint8_t> b = text::Cp1252Byte(static_cast<char32_t>(c));
      w[c] = b ? order[*b] : 0x10000u + c;
    }
    return w;
  }();
  // The table covers only codes below 256. Windows-1252 also holds some characters above U+00FF,
  // so larger codes still need a byte lookup before falling back to their code.
  if (c < 256) return latin[c];
  const std::optional<uint8_t> b = text::Cp1252Byte(c);
  return b ? tessera::PlatformCollation().sort_order[*b] : 0x10000u + c;
}

// Only trailing blanks (U+0020) are dropped. Tabs and leading spaces count, so "ab  " matches "ab"
// but " ab" does not.
qsizetype TrimmedSize(QStringView s) {
  qsizetype n = s.size();
  while (n > 0 && s[n - 1] == u' ') --n;
  return n;
}

// Exact code-unit equality after trailing blanks are trimmed, with no collation and case
// respected. For example, "Smith " equals "Smith", but "smith" does not.
bool TextEqual(QStringView a, QStringView b) {
  const qsizetype n = TrimmedSize(a);
  if (n != TrimmedSize(b)) return false;
  if (n == 0) return true;  // an empty view may carry no buffer at all
  return std::memcmp(a.data(), b.data(), static_cast<size_t>(n) * sizeof(QChar)) == 0;
}

// Turns CompareText's -1, 0 or 1 into the truth of a relation. The parser builds compare nodes
// only from relation tokens, so the default branch is never taken by a parsed expression.
bool Holds(TokenKind relation, int order) {
  switch (relation) {
    case TokenKind::kEqual: return order == 0;
    case TokenKind::kNotEqual: return order != 0;
    case TokenKind::kLess: return order < 0;
    case TokenKind::kGreater: return order > 0;
    case TokenKind::kLessEqual: return order <= 0;
    case TokenKind::kGreaterEqual: return order >= 0;
    default: return false;
  }
}

// A plain double comparison. A NaN operand makes every relation false except <>.
bool HoldsNumber(TokenKind relation, double a, double b) {
  switch (relation) {
    case TokenKind::kEqual: return a == b;
    case TokenKind::kNotEqual: return a != b;
    case TokenKind::kLess: return a < b;
    case TokenKind::kGreater: return a > b;
    case TokenKind::kLessEqual: return a <= b;
    case TokenKind::kGreaterEqual: return a >= b;
    default: return false;
  }
}

bool IsRelation(TokenKind k) {
  return k == TokenKind::kEqual || k == TokenKind::kNotEqual || k == TokenKind::kLess ||
         k == TokenKind::kGreater || k == TokenKind::kLessEqual ||
         k == TokenKind::kGreaterEqual;
}

// These are the tokens that can begin an operand. ParseOperand checks them first so that anything
// else is reported as a missing operand.
bool StartsOperand(TokenKind k) {
  return k == TokenKind::kName || k == TokenKind::kNumber || k == TokenKind::kString ||
         k == TokenKind::kLeftParen || k == TokenKind::kPlus || k == TokenKind::kMinus ||
         k == TokenKind::kNot;
}

// The size of parameters is the exact argument count; there are no optional arguments.
struct Function {
  const char16_t* name;
  Op op;
  std::vector<ValueType> parameters;
  ValueType result;
};

// ParseCall matches these names case-insensitively, and the result type becomes the type of the
// call node.
const std::vector<Function>& Functions() {
  static const std::vector<Function> functions = {
      {u"UPPER", Op::kUpper, {ValueType::kText}, ValueType::kText},
      {u"LOWER", Op::kLower, {ValueType::kText}, ValueType::kText},
      {u"INSTRING", Op::kInstring, {ValueType::kText, ValueType::kText}, ValueType::kNumber},
  };
  return functions;
}

// Evaluation over the node vector.
class Evaluator {
 public:
  // Holds only references. Matches and Evaluate create one for each call, and record_ supplies
  // field values by the index that ResolveName stored.
  Evaluator(const std::vector<Node>& nodes, const RecordAccessor& record)
      : nodes_(nodes), record_(record) {}

  // AND stops at its first false operand and OR at its first true one, so later operands are never
  // evaluated. For text, CompareText returns 0 exactly when TextEqual holds, so = and <> agree
  // with the ordering relations and simply skip the weight lookups.
  bool Condition(int n) const {
    const Node& node = nodes_[n];
    switch (node.op) {
      case Op::kCompare: {
        const int a = node.children[0], b = node.children[1];
        if (node.operands == ValueType::kNumber)
          return HoldsNumber(node.relation, Number(a), Number(b));
        const QString left = Text(a), right = Text(b);
        if (node.relation == TokenKind::kEqual) return TextEqual(left, right);
        if (node.relation == TokenKind::kNotEqual) return !TextEqual(left, right);
        return Holds(node.relation, CompareText(left, right));
      }
      case Op::kAnd:
        for (int c : node.children)
          if (!Condition(c)) return false;
        return true;
      case Op::kOr:
        for (int c : node.children)
          if (Condition(c)) return true;
        return false;
      case Op::kNot:
        return !Condition(node.children[0]);
      default:
        return false;  // the parser types every node; nothing else is a condition
    }
  }

  // For INSTRING, trailing blanks are cut from the needle but not from the searched text. The
  // search is case-sensitive, and indexOf's -1 becomes 0. For example, INSTRING('lo ', 'hello')
  // searches for "lo", finds it at index 3 and answers 4. An empty needle answers 0.
  double Number(int n) const {
    const Node& node = nodes_[n];
    switch (node.op) {
      case Op::kNumberLiteral: return node.number;
      case Op::kNumberField: return record_.Number(node.field);
      // The variable is read at the moment of evaluation, so the same compiled expression sees
      // later changes to it.
      case Op::kNumberVariable: return *node.number_variable;
      case Op::kNegate: return -Number(node.children[0]);
      case Op::kInstring: {
        const QString sub = Text(node.children[0]);
        const QStringView needle = QStringView(sub).left(TrimmedSize(sub));
        if (needle.isEmpty()) return 0;
        return static_cast<double>(Text(node.children[1]).indexOf(needle) + 1);
      }
      default: return 0;
    }
  }

  // UPPER and LOWER use Qt's Unicode case mapping, not the engine collation. A node of any other
  // type gives an empty text.
  QString Text(int n) const {
    const Node& node = nodes_[n];
    switch (node.op) {
      case Op::kTextLiteral: return node.text;
      case Op::kTextField: return record_.Text(node.field);
      case Op::kTextVariable: return *node.text_variable;
      case Op::kUpper: return Text(node.children[0]).toUpper();
      case Op::kLower: return Text(node.children[0]).toLower();
      default: return QString();
    }
  }

 private:
  const std::vector<Node>& nodes_;
  const RecordAccessor& record_;
};

}  // namespace

// Recursive descent over the tokens; see the grammar in expression.h.
class Parser {
 public:
  // Every method stops at the kEnd token and none advances past it, so Peek stays in range as long
  // as the token list ends with kEnd.
  Parser(std::vector<Token> tokens, const Names& names, CompileError* error)
      : tokens_(std::move(tokens)), names_(names), error_(error) {}

  // Each call builds a fresh Expression. On failure it is dropped together with the parser, and
  // the first error recorded by Fail is what the caller gets.
  std::unique_ptr<Expression> Parse() {
    expression_.reset(new Expression());
    if (Peek().kind == TokenKind::kEnd) {
      Fail(Peek().column, QStringLiteral("the expression is empty."));
      return nullptr;
    }
    const int root = ParseOr(0);
    if (root < 0) return nullptr;
    const Token& t = Peek();
    // The input parsed as a whole expression but tokens remain. A stray ")" gets its own message;
    // anything else must have been an operator the grammar lacks.
    if (t.kind != TokenKind::kEnd) {
      if (t.kind == TokenKind::kRightParen)
        Fail(t.column, QStringLiteral("\")\" has no matching \"(\"."));
      else
        Unexpected(QStringLiteral("an operator"));
      return nullptr;
    }
    expression_->root_ = root;
    expression_->type_ = nodes()[root].type;
    return std::move(expression_);
  }

 private:
  std::vector<Node>& nodes() { return expression_->nodes_; }
  const Token& Peek() const { return tokens_[at_]; }
  const Token& Previous() const { return tokens_[at_ - 1]; }
  const Token& Next() { return tokens_[at_++]; }

  // Only the first failure is recorded, so the error messages raised while the recursion unwinds
  // cannot overwrite it. The -1 it returns is passed upward as the failed node index.
  int Fail(int column, QString description) {
    if (error_ != nullptr && error_->description.isEmpty()) {
      error_->column = column;
      error_->description = std::move(description);
    }
    return -1;
  }

  // Returns the new node's index. A parent is always added after its children.
  int Add(Node node) {
    nodes().push_back(std::move(node));
    return static_cast<int>(nodes().size()) - 1;
  }

  // A token that cannot follow a complete operand.
  int Unexpected(const QString& expected) {
    const Token& t = Peek();
    if (t.kind == TokenKind::kPlus || t.kind == TokenKind::kMinus)
      return Fail(t.column, QStringLiteral("%1 cannot be used here: expressions compare values "
                                           "and do no arithmetic.")
                                .arg(Describe(t)));
    return Fail(t.column, QStringLiteral("expected %1, found %2.").arg(expected, Describe(t)));
  }

  int Mismatch(int column, const QString& what) {
    return Fail(column, QStringLiteral("type mismatch: ") + what);
  }

  // OR and AND: one node holding every operand of the chain.
  int ParseOr(int depth) { return ParseChain(depth, TokenKind::kOr); }

  // Precedence runs OR, then AND, then NOT, then comparison. A lone operand comes back unchanged,
  // without a node, and is not type-checked here. For example, "a=1 AND b=2 AND c=3" becomes one
  // kAnd node with three children, and the depth does not grow.
  int ParseChain(int depth, TokenKind joiner) {
    const bool is_or = joiner == TokenKind::kOr;
    const int first = is_or ? ParseChain(depth, TokenKind::kAnd) : ParseNot(depth);
    if (first < 0 || Peek().kind != joiner) return first;
    Node node;
    node.op = is_or ? Op::kOr : Op::kAnd;
    node.type = ValueType::kCondition;
    // The chain reports its position at its first joiner.
    node.column = Peek().column;
    node.children.push_back(first);
    while (Peek().kind == joiner) {
      const Token& op = Next();
      const int next = is_or ? ParseChain(depth, TokenKind::kAnd) : ParseNot(depth);
      if (next < 0) return -1;
      for (int side : {first, next}) {
        if (nodes()[side].type != ValueType::kCondition)
          return Mismatch(op.column, QStringLiteral("%1 needs a condition on both sides, not %2.")
                                         .arg(op.text.toUpper(), TypeName(nodes()[side].type)));
      }
      node.children.push_back(next);
    }
    return Add(std::move(node));
  }

  // NOT binds more loosely than a comparison, so "NOT a = b" means NOT (a = b). Each NOT in "NOT
  // NOT x" adds one level of depth.
  int ParseNot(int depth) {
    if (Peek().kind != TokenKind::kNot) return ParseComparison(depth);
    if (depth >= kMaxDepth)
      return Fail(Peek().column, QStringLiteral("the expression is nested too deeply."));
    const Token& op = Next();
    const int operand = ParseNot(depth + 1);
    if (operand < 0) return -1;
    if (nodes()[operand].type != ValueType::kCondition)
      return Mismatch(op.column, QStringLiteral("NOT needs a condition, not %1.")
                                     .arg(TypeName(nodes()[operand].type)));
    Node node;
    node.op = Op::kNot;
    node.type = ValueType::kCondition;
    node.column = op.column;
    node.children = {operand};
    return Add(std::move(node));
  }

  // A comparison takes at most one relation, so "a < b < c" is refused. Both sides must have the
  // same type, and a condition may not be compared at all, so "(a=1) = (b=2)" is a mismatch.
  int ParseComparison(int depth) {
    const int left = ParseOperand(depth);
    if (left < 0 || !IsRelation(Peek().kind)) return left;
    const Token& op = Next();
    const int right = ParseOperand(depth);
    if (right < 0) return -1;
    if (IsRelation(Peek().kind))
      return Fail(Peek().column,
                  QStringLiteral("%1 cannot follow a comparison; join comparisons with AND "
                                 "or OR.")
                      .arg(Describe(Peek())));
    const ValueType a = nodes()[left].type, b = nodes()[right].type;
    if (a == ValueType::kCondition || b == ValueType::kCondition || a != b)
      return Mismatch(op.column, QStringLiteral("\"%1\" compares %2 with %3.")
                                     .arg(op.text, TypeName(a), TypeName(b)));
    Node node;
    node.op = Op::kCompare;
    node.type = ValueType::kCondition;
    node.column = op.column;
    node.relation = op.kind;
    node.operands = a;
    node.children = {left, right};
    return Add(std::move(node));
  }

  // With at_ at 0 nothing precedes the token. For example, "AND x" reports "missing operand
  // before" the AND, while "a =" reports "missing operand after" the "=".
  int MissingOperand() {
    const Token& t = Peek();
    if (at_ == 0)
      return Fail(t.column, QStringLiteral("missing operand before %1.").arg(Describe(t)));
    return Fail(t.column, QStringLiteral("missing operand after %1.").arg(Describe(Previous())));
  }

  int ParseOperand(int depth) {
    const Token& t = Peek();
    if (!StartsOperand(t.kind)) return MissingOperand();
    if (depth >= kMaxDepth)
      return Fail(t.column, QStringLiteral("the expression is nested too deeply."));
    Node node;
    node.column = t.column;
    switch (t.kind) {
      case TokenKind::kNumber:
        Next();
        node.op = Op::kNumberLiteral;
        node.type = ValueType::kNumber;
        node.number = t.number;
        return Add(std::move(node));
      case TokenKind::kString:
        Next();
        node.op = Op::kTextLiteral;
        node.type = ValueType::kText;
        node.text = t.text;
        return Add(std::move(node));
      case TokenKind::kNot:
        // "a = NOT b": parsed so that the comparison reports the mismatch.
        return ParseNot(depth + 1);
      case TokenKind::kPlus:
      case TokenKind::kMinus: {
        const Token& sign = Next();
        const int operand = ParseOperand(depth + 1);
        if (operand < 0) return -1;
        if (nodes()[operand].type != ValueType::kNumber)
          return Mismatch(sign.column, QStringLiteral("\"%1\" needs a number, not %2.")
                                           .arg(sign.text, TypeName(nodes()[operand].type)));
        // Unary plus only checks its operand's type and adds no node.
        if (sign.kind == TokenKind::kPlus) return operand;
        node.op = Op::kNegate;
        node.type = ValueType::kNumber;
        node.children = {operand};
        return Add(std::move(node));
      }
      case TokenKind::kLeftParen: {
        const Token& open = Next();
        const int inner = ParseOr(depth + 1);
        if (inner < 0) return -1;
        // Parentheses add no node; the inner expression's index stands for them.
        if (Peek().kind == TokenKind::kRightParen) {
          Next();
          return inner;
        }
        if (Peek().kind == TokenKind::kEnd)
          return Fail(open.column, QStringLiteral("\"(\" is never closed."));
        return Unexpected(QStringLiteral("an operator or \")\""));
      }
      case TokenKind::kName:
        Next();
        // A name followed by "(" is a function call; otherwise it must be a variable or a field.
        if (Peek().kind == TokenKind::kLeftParen) return ParseCall(t, depth);
        return ResolveName(t);
      default:
        return MissingOperand();
    }
  }

  // Variables are searched before fields, so a variable hides a field of the same name. Any field
  // type other than number is read as text.
  int ResolveName(const Token& t) {
    Node node;
    node.column = t.column;
    if (names_.variables != nullptr) {
      if (const Variables::Binding* b = names_.variables->Find(t.text)) {
        node.type = b->type;
        if (b->type == ValueType::kNumber) {
          node.op = Op::kNumberVariable;
          node.number_variable = b->number;
        } else {
          node.op = Op::kTextVariable;
          node.text_variable = b->text;
        }
        return Add(std::move(node));
      }
    }
    if (names_.fields != nullptr) {
      if (const std::optional<FieldInfo> f = names_.fields->FindField(t.text)) {
        node.type = f->type == ValueType::kNumber ? ValueType::kNumber : ValueType::kText;
        node.op = node.type == ValueType::kNumber ? Op::kNumberField : Op::kTextField;
        node.field = f->index;
        return Add(std::move(node));
      }
    }
    return Fail(t.column, QStringLiteral("unknown name \"%1\".").arg(t.text));
  }

  // Arguments are full OR expressions. The count and types are checked only after ")", so an
  // unclosed parenthesis is reported first. For example, "upper()" has no arguments and fails with
  // "UPPER takes 1 argument, not 0."
  int ParseCall(const Token& name, int depth) {
    const Function* function = nullptr;
    for (const Function& f : Functions())
      if (name.text.compare(QStringView(f.name), Qt::CaseInsensitive) == 0) function = &f;
    if (function == nullptr)
      return Fail(name.column, QStringLiteral("unknown function \"%1\".").arg(name.text));
    const Token& open = Next();
    Node node;
    node.op = function->op;
    node.type = function->result;
    node.column = name.column;
    std::vector<int> argument_columns;
    if (Peek().kind != TokenKind::kRightParen) {
      while (true) {
        argument_columns.push_back(Peek().column);
        const int argument = ParseOr(depth + 1);
        if (argument < 0) return -1;
        node.children.push_back(argument);
        if (Peek().kind != TokenKind::kComma) break;
        Next();
      }
    }
    if (Peek().kind == TokenKind::kEnd)
      return Fail(open.column, QStringLiteral("\"(\" is never closed."));
    if (Peek().kind != TokenKind::kRightParen)
      return Unexpected(QStringLiteral("\",\" or \")\""));
    Next();
    // Messages use the name from the table, whatever case the user typed.
    const QString upper_name = QString::fromUtf16(function->name);
    const size_t wanted = function->parameters.size();
    if (node.children.size() != wanted)
      return Fail(name.column, QStringLiteral("%1 takes %2 %3, not %4.")
                                   .arg(upper_name)
                                   .arg(wanted)
                                   .arg(QLatin1StringView(wanted == 1 ? "argument" : "arguments"))
                                   .arg(node.children.size()));
    for (size_t i = 0; i < wanted; ++i) {
      const ValueType got = nodes()[node.children[i]].type;
      if (got != function->parameters[i])
        return Mismatch(argument_columns[i], QStringLiteral("%1 needs %2, not %3.")
                                                 .arg(upper_name,
                                                      TypeName(function->parameters[i]),
                                                      TypeName(got)));
    }
    return Add(std::move(node));
  }

  std::vector<Token> tokens_;
  // Index of the next token to read.
  size_t at_ = 0;
  const Names& names_;
  CompileError* error_;
  // The expression being built. Parse hands it to the caller only on success.
  std::unique_ptr<Expression> expression_;
};

// The phrases are made to fit inside messages, as in "compares text with a number".
QString TypeName(ValueType type) {
  switch (type) {
    case ValueType::kText: return QStringLiteral("text");
    case ValueType::kNumber: return QStringLiteral("a number");
    case ValueType::kCondition: return QStringLiteral("a condition");
  }
  return QString();
}

// Names are case-folded, and binding a name again replaces its earlier binding. Expressions
// already compiled keep the pointer they captured.
void Variables::BindText(const QString& name, const QString* variable) {
  bindings_.insert(name.toCaseFolded(), Binding{ValueType::kText, variable, nullptr});
}

void Variables::BindNumber(const QString& name, const double* variable) {
  bindings_.insert(name.toCaseFolded(), Binding{ValueType::kNumber, nullptr, variable});
}

void Variables::Unbind(const QString& name) { bindings_.remove(name.toCaseFolded()); }

// The returned pointer points into the binding container. ResolveName copies what it needs from it
// at once.
const Variables::Binding* Variables::Find(QStringView name) const {
  const auto it = bindings_.constFind(name.toString().toCaseFolded());
  return it == bindings_.constEnd() ? nullptr : &it.value();
}

// Reads like "Column 4: unknown name "x"."
QString CompileError::text() const {
  return QStringLiteral("Column %1: %2").arg(column).arg(description);
}

Expression::Expression() = default;
Expression::~Expression() = default;

// An expression that gives a number or text never matches; its value is not converted into a
// condition.
bool Expression::Matches(const RecordAccessor& record) const {
  if (type_ != ValueType::kCondition) return false;
  return Evaluator(nodes_, record).Condition(root_);
}

// Only the member matching type_ is filled in.
Value Expression::Evaluate(const RecordAccessor& record) const {
  const Evaluator evaluator(nodes_, record);
  Value v;
  v.type = type_;
  switch (type_) {
    case ValueType::kCondition: v.condition = evaluator.Condition(root_); break;
    case ValueType::kNumber: v.number = evaluator.Number(root_); break;
    case ValueType::kText: v.text = evaluator.Text(root_); break;
  }
  return v;
}

// The error is reset first because Fail records only into an empty description; a stale
// description would otherwise hide this compile's error. The local error lets callers pass null.
std::unique_ptr<Expression> Compile(QStringView text, const Names& names,
                                    CompileError* error) {
  CompileError local;
  CompileError* e = error != nullptr ? error : &local;
  *e = CompileError();
  std::vector<Token> tokens;
  LexError lex;
  if (!Tokenize(text, &tokens, &lex)) {
    e->column = lex.column;
    e->description = lex.description;
    return nullptr;
  }
  return Parser(std::move(tokens), names, e).Parse();
}

// The whole expression has the wrong type, so the error points at its first non-space character.
// For example, "  price" is reported at column 3.
std::unique_ptr<Expression> CompileCondition(QStringView text, const Names& names,
                                             CompileError* error) {
  CompileError local;
  CompileError* e = error != nullptr ? error : &local;
  std::unique_ptr<Expression> expression = Compile(text, names, e);
  if (expression != nullptr && expression->type() != ValueType::kCondition) {
    qsizetype first = 0;
    while (first < text.size() && text[first].isSpace()) ++first;
    e->column = static_cast<int>(first + 1);
    e->description = QStringLiteral("type mismatch: the expression gives %1, not a condition.")
                         .arg(TypeName(expression->type()));
    return nullptr;
  }
  return expression;
}

// Trailing blanks are ignored, and the first differing character decides. Weights order it first,
// and equal weights fall back to the code, so 0 means the trimmed texts are identical. If one text
// is a prefix of the other, the shorter sorts first: "ab" against "abc" gives -1.
int CompareText(QStringView a, QStringView b) {
  const qsizetype na = TrimmedSize(a), nb = TrimmedSize(b);
  const qsizetype n = std::min(na, nb);
  for (qsizetype i = 0; i < n; ++i) {
    if (a[i] == b[i]) continue;
    const uint32_t wa = Weight(a[i].unicode()), wb = Weight(b[i].unicode());
    if (wa != wb) return wa < wb ? -1 : 1;
    return a[i].unicode() < b[i].unicode() ? -1 : 1;
  }
  return na == nb ? 0 : (na < nb ? -1 : 1);
}

}  // namespace platform::expr

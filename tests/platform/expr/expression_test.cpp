/*
 * Tests the condition compiler and evaluator against one named record and a set of bound
 * variables. Variables are bound by pointer to fixture members, so one compiled expression sees
 * new values of pcat_ and limit_ and of the record's fields at every Matches call. The tests cover
 * text comparison rules (case, trailing blanks, collation), logic precedence and functions, and
 * error reports with a 1-based column. They also cover refusing deep nesting, evaluating long OR
 * chains, letting variables hide same-named fields, and compiling non-condition values with
 * Compile.
 */
#include "platform/expr/expression.h"

#include <gtest/gtest.h>

#include "platform/expr/records.h"

namespace platform::expr {
namespace {

// One items row, the variable pcat, and helpers to compile against them.
class ExpressionTest : public ::testing::Test {
 protected:
  // pcat and limit are bound to members that outlive every expression compiled in a test, since
  // the bindings hold their addresses.
  ExpressionTest() {
    row_.SetText("ITE:ChecklistName", "Home");
    row_.SetText("ITE:SubCategory", "");
    row_.SetNumber("ITE:Priority", 9);
    row_.SetText("ITE:Item", "Lock the door");
    variables_.BindText("pcat", &pcat_);
    variables_.BindNumber("limit", &limit_);
  }

  // Compilation is expected to succeed; on failure the test reports the compiler's error text and
  // gets a null result.
  std::unique_ptr<Expression> Compiled(const QString& text) {
    CompileError error;
    auto e = CompileCondition(text, Names{&row_, &variables_}, &error);
    EXPECT_TRUE(e) << text.toStdString() << ": " << error.text().toStdString();
    return e;
  }

  // Answers false when compilation fails, and the EXPECT in Compiled has already reported the
  // failure.
  bool Holds(const QString& text) {
    auto e = Compiled(text);
    return e && e->Matches(row_);
  }

  // Expects compilation to fail and returns the error for the caller to check its column and
  // description.
  CompileError Refused(const QString& text) {
    CompileError error;
    EXPECT_EQ(CompileCondition(text, Names{&row_, &variables_}, &error), nullptr)
        << text.toStdString();
    return error;
  }

  NamedRecord row_;
  Variables variables_;
  QString pcat_ = "Home";
  double limit_ = 10;
};

// Equality ignores trailing blanks on either side, but case and leading blanks count, and accented
// letters are distinct from plain ones. The same cases are also run with lower-case field and
// variable names.
TEST_F(ExpressionTest, ChecklistFilterIgnoresTrailingBlanksAndRespectsCase) {
  struct Case {
    const char* stored;
    const char* chosen;
    bool selected;
  } cases[] = {
      {"Home", "Home", true},
      {"Home      ", "Home", true},
      {"Home", "Home                                    ", true},  // pcat held whole
      {"HOME", "Home", false},
      {"home", "Home", false},
      {"Homework", "Home", false},
      {"Home", "Homework", false},
      {" Home", "Home", false},  // leading blanks count
      {"", "", true},
      {"", "Home", false},
      {"Café", "Café", true},
      {"Café", "Cafe", false},
  };
  // Compiled once; pcat and the record change between evaluations.
  auto filter = Compiled("ITE:ChecklistName=pcat");
  auto lower = Compiled("ite:checklistname=pcat");
  ASSERT_TRUE(filter && lower);
  for (const Case& c : cases) {
    row_.SetText("ITE:ChecklistName", QString::fromUtf8(c.stored));
    pcat_ = QString::fromUtf8(c.chosen);
    EXPECT_EQ(filter->Matches(row_), c.selected) << c.stored << " / " << c.chosen;
    EXPECT_EQ(lower->Matches(row_), c.selected) << c.stored << " / " << c.chosen;
  }
}

// Precedence example: "ITE:Priority = 1 OR ITE:Priority = 9 AND ITE:Item = 'x'" groups as 1 OR (9
// AND 'x'). With priority 9 and item "Lock the door", that is false OR (true AND false), which is
// false.
TEST_F(ExpressionTest, EvaluatesComparisonsAndLogic) {
  struct Case {
    const char* text;
    bool expected;
  } cases[] = {
      // numbers compare as numbers: 9 < 10, though "9" > "10" as text
      {"ITE:Priority < 10", true},
      {"ITE:Priority < limit", true},
      {"ITE:Priority = 9.0", true},
      {"ITE:Priority >= 9.5", false},
      {"ITE:Priority <> 9", false},
      {"ITE:Priority > -1", true},
      {"-ITE:Priority = -9", true},
      {"+ITE:Priority <= .9", false},
      {"'10' < '9'", true},                   // texts compare as texts
      // texts: case counts, trailing blanks do not, order follows the keys'
      // collating sequence (A < a < B), not character codes (B < a)
      {"'a' < 'B'", true},
      {"'A' < 'a'", true},
      {"'abc' < 'abd'", true},
      {"'abc' < 'abcd'", true},
      {"'abc  ' = 'abc'", true},
      {"'abc' <= 'abc '", true},
      {"'e' < 'é' AND 'é' < 'f'", true},
      {"ITE:Item = 'Lock the door'", true},
      {"ITE:Item = \"Lock the door\"", true},
      {"'it''s' = \"it's\"", true},
      {"'say \"hi\"' = \"say \"\"hi\"\"\"", true},
      {"ITE:SubCategory = ''", true},
      // logic, precedence NOT > AND > OR, keywords in any case
      {"ITE:Priority = 9 AND ITE:Item = 'Lock the door'", true},
      {"ITE:Priority = 1 or ITE:Priority = 9", true},
      {"NOT ITE:Priority = 9", false},
      {"not ITE:Priority = 1 And Not ITE:Priority = 2", true},
      {"ITE:Priority = 1 OR ITE:Priority = 9 AND ITE:Item = 'x'", false},
      {"(ITE:Priority = 1 OR ITE:Priority = 9) AND ITE:Item <> 'x'", true},
      {"NOT (ITE:Priority = 9 OR ITE:Priority = 1)", false},
      {"NOT NOT ITE:Priority = 9", true},
      // functions for case-insensitive queries
      {"UPPER(ITE:ChecklistName) = UPPER('hOmE')", true},
      {"lower(ITE:Item) = 'lock the door'", true},
      {"INSTRING('the', ITE:Item) = 6", true},
      {"INSTRING('THE', ITE:Item) = 0", true},
      {"INSTRING('THE', UPPER(ITE:Item)) > 0", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Holds(c.text), c.expected) << c.text;
  }
}

// Column is the 1-based position of the offending token. In "ITE:ChecklistName = pcatt" the
// 17-character name, a blank, "=" and a blank put pcatt at 21. A missing operand after a trailing
// "=" is reported one past the end, at column 20 of the 19-character text.
TEST_F(ExpressionTest, RefusesBadExpressionsNamingTheColumn) {
  struct Case {
    const char* text;
    int column;
    const char* description;
  } cases[] = {
      {"ITE:Nme = pcat", 1, "unknown name \"ITE:Nme\"."},
      {"ITE:ChecklistName = pcatt", 21, "unknown name \"pcatt\"."},
      {"(ITE:ChecklistName = pcat", 1, "\"(\" is never closed."},
      {"((ITE:Priority = 1) OR (ITE:Priority = 2)", 1, "\"(\" is never closed."},
      {"ITE:ChecklistName = pcat)", 25, "\")\" has no matching \"(\"."},
      {"(ITE:Priority = 1 ITE:Priority)", 19,
       "expected an operator or \")\", found \"ITE:Priority\"."},
      {"ITE:ChecklistName =", 20, "missing operand after \"=\"."},
      {"= pcat", 1, "missing operand before \"=\"."},
      {"ITE:Priority = 1 AND", 21, "missing operand after AND."},
      {"ITE:Priority = 1 AND OR ITE:Priority = 2", 22, "missing operand after AND."},
      {"()", 2, "missing operand after \"(\"."},
      {"ITE:Priority = 'x'", 14, "type mismatch: \"=\" compares a number with text."},
      {"pcat < 3", 6, "type mismatch: \"<\" compares text with a number."},
      {"ITE:ChecklistName AND pcat = 'x'", 19,
       "type mismatch: AND needs a condition on both sides, not text."},
      {"ITE:Priority = 1 or 5", 18,
       "type mismatch: OR needs a condition on both sides, not a number."},
      {"NOT ITE:Item", 1, "type mismatch: NOT needs a condition, not text."},
      {"ITE:Item = NOT pcat = 'x'", 10,
       "type mismatch: \"=\" compares text with a condition."},
      {"-pcat = 'x'", 1, "type mismatch: \"-\" needs a number, not text."},
      {"  ITE:Item", 3, "type mismatch: the expression gives text, not a condition."},
      {"UPPER(ITE:Priority) = pcat", 7, "type mismatch: UPPER needs text, not a number."},
      {"UPPER(pcat, pcat) = pcat", 1, "UPPER takes 1 argument, not 2."},
      {"INSTRING(pcat) = 1", 1, "INSTRING takes 2 arguments, not 1."},
      {"FOO(pcat) = pcat", 1, "unknown function \"FOO\"."},
      {"UPPER(pcat", 6, "\"(\" is never closed."},
      {"UPPER(pcat pcat) = 'x'", 12, "expected \",\" or \")\", found \"pcat\"."},
      {"pcat pcat", 6, "expected an operator, found \"pcat\"."},
      {"pcat = 'a' 'b'", 12, "expected an operator, found the string 'b'."},
      {"pcat = 'a' = 'b'", 12,
       "\"=\" cannot follow a comparison; join comparisons with AND or OR."},
      {"pcat = 'Home", 8, "the string is not closed."},
      {"ITE:Priority = 1.2.3", 16, "\"1.2.3\" is not a number."},
      {"ITE:Priority = 12abc", 16, "\"12abc\" is not a number."},
      {"ITE:Priority # 3", 14, "unexpected character \"#\"."},
      {"ITE:Priority - 1 > 3", 14,
       "\"-\" cannot be used here: expressions compare values and do no arithmetic."},
      {"", 1, "the expression is empty."},
      {"   ", 4, "the expression is empty."},
  };
  for (const Case& c : cases) {
    const CompileError e = Refused(c.text);
    EXPECT_EQ(e.column, c.column) << c.text;
    EXPECT_EQ(e.description, QString::fromUtf8(c.description)) << c.text;
  }
  // text() puts "Column N: " in front of the description.
  EXPECT_EQ(Refused("ITE:ChecklistName =").text(),
            QStringLiteral("Column 20: missing operand after \"=\"."));
}

TEST_F(ExpressionTest, DeepNestingIsRefusedAndLongChainsEvaluate) {
  // Neither a pathological text nor a long query may exhaust the stack.
  const QString deep = QString(100000, u'(') + "pcat = 'x'" + QString(100000, u')');
  EXPECT_EQ(Refused(deep).description, QStringLiteral("the expression is nested too deeply."));
  EXPECT_EQ(Refused(QStringLiteral("NOT ").repeated(100000) + "pcat = 'x'").description,
            QStringLiteral("the expression is nested too deeply."));
  EXPECT_TRUE(Holds(QString(150, u'(') + "pcat = 'Home'" + QString(150, u')')));

  // A chain of 50000 OR terms must compile and evaluate. Priority 49999 hits the last term, and
  // 50000 matches none.
  QString chain = "ITE:Priority = 0";
  for (int i = 1; i < 50000; ++i) chain += QStringLiteral(" OR ITE:Priority = %1").arg(i);
  auto e = Compiled(chain);
  ASSERT_TRUE(e);
  row_.SetNumber("ITE:Priority", 49999);
  EXPECT_TRUE(e->Matches(row_));
  row_.SetNumber("ITE:Priority", 50000);
  EXPECT_FALSE(e->Matches(row_));
}

TEST_F(ExpressionTest, NamesResolveVariablesFirstWithoutRegardToCase) {
  // A bound variable hides a field of the same name.
  QString shadow = "Home";
  // A bound variable hides the field of the same name, and names match without regard to case.
  // Unbind with a different case removes it, so the field is seen again.
  variables_.BindText("ITE:Item", &shadow);
  EXPECT_TRUE(Holds("ite:item = 'Home'"));
  variables_.Unbind("ITE:ITEM");
  EXPECT_TRUE(Holds("ite:item = 'Lock the door'"));
  EXPECT_TRUE(Holds("PCAT = 'Home'"));
  // A number variable changed between evaluations of one compiled filter.
  auto e = Compiled("ITE:Priority < LIMIT");
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->Matches(row_));
  limit_ = 9;
  EXPECT_FALSE(e->Matches(row_));
}

TEST_F(ExpressionTest, EvaluatesValuesOfEveryType) {
  CompileError error;
  // Compile accepts any value type. Matches on a text expression answers false because it is not a
  // condition.
  auto text = Compile(u"UPPER(ITE:Item)", Names{&row_, &variables_}, &error);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->type(), ValueType::kText);
  EXPECT_EQ(text->Evaluate(row_).text, QStringLiteral("LOCK THE DOOR"));
  EXPECT_FALSE(text->Matches(row_));  // not a condition

  auto number = Compile(u"-(ITE:Priority)", Names{&row_, &variables_}, &error);
  ASSERT_TRUE(number);
  EXPECT_EQ(number->Evaluate(row_).number, -9);

  // An expression without fields needs no record fields at all.
  NamedRecord none;
  // With no record names, an expression made only of variables compiles and matches even an empty
  // record, while a field name is refused as unknown.
  auto constant = CompileCondition(u"pcat = 'Home' AND limit > 1", Names{nullptr, &variables_},
                                   &error);
  ASSERT_TRUE(constant);
  EXPECT_TRUE(constant->Matches(none));
  EXPECT_EQ(CompileCondition(u"ITE:Item = 'x'", Names{nullptr, &variables_}, &error), nullptr);
  EXPECT_EQ(error.description, QStringLiteral("unknown name \"ITE:Item\"."));
}

}  // namespace
}  // namespace platform::expr

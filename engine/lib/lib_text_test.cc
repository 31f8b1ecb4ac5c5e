// The text built-ins through the real evaluator, one table of cases each
// group: what the call gives, or "<fails>".
#include <gtest/gtest.h>

#include <string>

#include "engine/core/context.h"
#include "engine/core/variables.h"
#include "testing/test_support.h"

namespace zrn {
namespace {

using testing_support::add_form_variable;
using testing_support::evaluate;

struct Case {
  const char* expression;
  std::string value;  // "<fails>" when the call fails
};

class TextBuiltins : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx_.run.strict_undefined = 0;
    set_variable(ctx_, "x", "hello", 0);
    // Evaluation removes one pair of quotes, the extra removal one more.
    set_variable(ctx_, "q", "\"\"quoted\"\"", 0);
  }

  std::string value_of(const char* expression) {
    testing_support::Outcome out = evaluate(ctx_, expression);
    return out.rc == 1 ? out.value : "<fails>";
  }

  void check(const Case* cases, size_t count) {
    for (size_t i = 0; i < count; ++i) EXPECT_EQ(value_of(cases[i].expression), cases[i].value) << cases[i].expression;
  }
  template <size_t N>
  void check(const Case (&cases)[N]) { check(cases, N); }

  RequestContext ctx_;
};

TEST_F(TextBuiltins, CallConventions) {
  const Case cases[] = {
      // A constant argument is taken as written, less one pair of quotes.
      {"#PreserveSingleQuotes(\"it's\")#", "it's"},
      {"#PreserveSingleQuotes(007)#", "007"},
      // A value that still begins and ends with a quote loses one more pair.
      {"#PreserveSingleQuotes(q)#", "quoted"},
      {"#HTMLEditFormat(q)#", "&quot;quoted&quot;"},
      // Extra arguments are never read, so never evaluated.
      {"#HTMLEditFormat(\"<b>\", no_such_name)#", "&lt;b&gt;"},
      {"#HTMLCodeFormat(x)#", "<PRE>hello</PRE>"},
      // The empty argument is the empty name: the call fails.
      {"#HTMLEditFormat()#", "<fails>"},
      {"#PreserveSingleQuotes#", "<fails>"},
  };
  check(cases);
  EXPECT_EQ(ctx_.run.error_pages_raised, 0);
}

TEST_F(TextBuiltins, ExtraArgumentsRaiseNoPageEvenWithTheStrictCheck) {
  ctx_.run.strict_undefined = 1;
  EXPECT_EQ(value_of("#PreserveSingleQuotes(x, undefined_name)#"), "hello");
  EXPECT_EQ(ctx_.run.error_pages_raised, 0);
  EXPECT_EQ(value_of("#PreserveSingleQuotes(undefined_name)#"), "<fails>");
  EXPECT_STREQ(ctx_.run.last_error_code, "10810");
}

TEST_F(TextBuiltins, LenAndStrCat) {
  set_variable(ctx_, "agtb", "joined", 0);
  const Case cases[] = {
      {"#Len(\"abc\")#", "3"},
      {"#Len(123)#", "3"},  // a constant is not evaluated
      {"#Len(x)#", "5"},
      // The joined quoted constants read as one quoted string: a"&"b.
      {"#Len(\"a\" & \"b\")#", "5"},
      {"#Len(q)#", "6"},
      {"#Len()#", "<fails>"},
      {"#Len#", "<fails>"},
      {"#StrCat(\"a\", \" \", \"b\")#", "a b"},
      {"#StrCat(x, 1, \"2\")#", "hello12"},
      {"#StrCat(q, q)#", "quotedquoted"},
      // The tokens of an argument are joined without their blanks.
      {"#StrCat(a gt b)#", "joined"},
      {"#StrCat(x, no_such_name)#", "<fails>"},
  };
  check(cases);
}

TEST_F(TextBuiltins, StrCatKeepsTheFirst8191Characters) {
  set_variable(ctx_, "big", std::string(4095, 'a').c_str(), 0);
  set_variable(ctx_, "end", "xyz", 0);
  EXPECT_EQ(value_of("#StrCat(big, big, end)#"), std::string(8190, 'a') + "x");
  // Every argument is still evaluated: a failing one fails the call.
  EXPECT_EQ(value_of("#StrCat(big, big, end, end, no_such_name)#"), "<fails>");
}

TEST_F(TextBuiltins, UrlEncodedFormat) {
  set_variable(ctx_, "utf8", "caf\xC3\xA9 \xE2\x82\xAC", 0);
  set_variable(ctx_, "latin", "\xA9", 0);
  const Case cases[] = {
      {"#URLEncodedFormat(\"a b&c\")#", "a+b%26c"},
      {"#URLEncodedFormat(latin)#", "%A9"},
      {"#URLEncodedFormat(utf8)#", "caf%C3%A9+%E2%82%AC"},
      {"#URLEncodedFormat(q)#", "quoted"},
      {"#URLEncodedFormat(\"-_.~/\")#", "%2D%5F%2E%7E%2F"},
  };
  check(cases);
  // Decoding gives the same bytes back.
  std::string encoded = value_of("#URLEncodedFormat(utf8)#"), decoded;
  for (size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] == '+') decoded += ' ';
    else if (encoded[i] != '%') decoded += encoded[i];
    else decoded += static_cast<char>(std::stoi(encoded.substr(i + 1, 2), nullptr, 16)), i += 2;
  }
  EXPECT_EQ(decoded, "caf\xC3\xA9 \xE2\x82\xAC");
  // A long result ends before the first escape that does not fit whole.
  set_variable(ctx_, "long", (std::string(8189, 'a') + "&b").c_str(), 0);
  EXPECT_EQ(value_of("#URLEncodedFormat(long)#"), std::string(8189, 'a'));
}

TEST_F(TextBuiltins, StrReplace) {
  set_variable(ctx_, "big", std::string(8000, 'a').c_str(), 0);
  const Case cases[] = {
      {"#StrReplace(\"aXbxc\", \"x\", \"-\")#", "aXb-c"},
      {"#StrReplace(\"aXbxc\", \"x\", \"-\", 1)#", "a-b-c"},
      {"#StrReplace(\"aaa\", \"a\", \"aa\")#", "aaaaaa"},
      {"#StrReplace(\"abc\", \"\", \"-\")#", "abc"},
      {"#StrReplace(\"\", \"a\", \"-\")#", ""},
      {"#StrReplace(x, \"l\", q)#", "hequotedquotedo"},
      {"#StrReplace(\"abc\", \"b\")#", "<fails>"},
      {"#StrReplace(big, \"a\", \"bb\")#", std::string(8191, 'b')},
  };
  check(cases);
}

TEST_F(TextBuiltins, InStr) {
  const Case cases[] = {
      {"#InStr(\"hello\", \"l\")#", "3"},
      {"#InStr(4, \"hello\", \"l\")#", "4"},
      {"#InStr(\"hello\", \"L\", 1)#", "3"},
      {"#InStr(\"hello\", \"L\", 0)#", "0"},
      {"#InStr(\"hello\", \"\")#", "1"},
      {"#InStr(\"\", \"\")#", "0"},
      {"#InStr(9, \"hello\", \"o\")#", "0"},
      // A start below 1 searches from the first character.
      {"#InStr(0, \"hello\", \"h\")#", "1"},
      {"#InStr(-5, \"hello\", \"h\")#", "1"},
      // A first value that is an integer text is the start.
      {"#InStr(\"2024\", \"2\")#", "<fails>"},
      // Beyond 32 bits it is no number: the text 99999999999 is searched.
      {"#InStr(99999999999, \"9\")#", "1"},
      {"#InStr(4294967297, \"hello\", \"h\")#", "0"},
      {"#InStr(\"hello\")#", "<fails>"},
      {"#InStr(q, \"t\")#", "4"},
  };
  check(cases);
}

TEST_F(TextBuiltins, LeftRightMid) {
  const Case cases[] = {
      {"#Left(\"abc\", 5)#", "abc"},
      {"#Left(\"abc\", 2)#", "ab"},
      {"#Left(\"abc\", 0)#", ""},
      {"#Left(\"abc\", -1)#", ""},
      {"#Right(\"abc\", 5)#", ""},
      {"#Right(\"abc\", 2)#", "bc"},
      {"#Right(\"abc\", -2)#", ""},
      {"#Mid(\"abcdef\", 3)#", "cdef"},
      {"#Mid(\"abcdef\", 3, 2)#", "cd"},
      {"#Mid(\"abc\", 4)#", ""},
      {"#Mid(\"abc\", 2, 0)#", ""},
      {"#Mid(\"abc\", 2, 99)#", "bc"},
      {"#Mid(q, 1, 3)#", "quo"},
      // A start below 1 fails; no byte before the text is ever read.
      {"#Mid(\"abc\", 0)#", "<fails>"},
      {"#Mid(\"abc\", -1, 2)#", "<fails>"},
      // Counts must be integer texts within 32 bits.
      {"#Left(\"abc\", x)#", "<fails>"},
      {"#Left(\"abc\", 1.5)#", "<fails>"},
      {"#Left(\"abc\", 4294967298)#", "<fails>"},
      {"#Mid(\"abc\", 4294967297)#", "<fails>"},
      {"#Mid(\"abc\", 1, 4294967297)#", "<fails>"},
      {"#Right(\"abc\")#", "<fails>"},
  };
  check(cases);
}

TEST_F(TextBuiltins, CaseCodesAndTrimming) {
  set_variable(ctx_, "accented", "\xE9t\xC3\xA9", 0);
  set_variable(ctx_, "tabbed", "\ta  ", 0);
  set_variable(ctx_, "blanks", "   ", 0);
  const Case cases[] = {
      {"#LCase(\"AbC 1\")#", "abc 1"},
      {"#UCase(\"abc\")#", "ABC"},
      {"#UCase(accented)#", "\xE9T\xC3\xA9"},
      {"#Asc(\"A\")#", "65"},
      {"#Asc(accented)#", "-23"},
      {"#Asc(\"\")#", "0"},
      {"#Chr(65)#", "A"},
      {"#Chr(321)#", "A"},
      {"#Chr(0)#", ""},
      {"#Chr(x)#", "<fails>"},
      {"#Chr(6.5)#", "<fails>"},
      {"#Trim(\"  a b  \")#", "a b"},
      {"#LTrim(\"  a b  \")#", "a b  "},
      {"#RTrim(\"  a b  \")#", "  a b"},
      {"#Trim(tabbed)#", "\ta"},
      {"#RTrim(blanks)#", ""},
      {"#Trim(blanks)#", ""},
      {"#StripCR(\"a\")#", "a"},
  };
  check(cases);
  set_variable(ctx_, "crlf", "a\r\nb\r", 0);
  EXPECT_EQ(value_of("#StripCR(crlf)#"), "a\nb");
}

TEST_F(TextBuiltins, ArrayCountNamesTheVariableBare) {
  set_variable(ctx_, "v", "one", 1);
  set_variable(ctx_, "v", "two", 2);
  set_variable(ctx_, "v", "five", 5);
  set_variable(ctx_, "V", "again", 2);
  const Case cases[] = {
      {"#ArrayCount(v)#", "3"},
      {"#ArrayCount(x)#", "1"},
      {"#ArrayCount(nothing)#", "0"},
      {"#ArrayCount(\"v\")#", "0"},
      {"#ArrayCount()#", "0"},
  };
  check(cases);
}

TEST_F(TextBuiltins, EscapeKeepsTheTextAsWritten) {
  ctx_.run.strict_undefined = 1;
  const Case cases[] = {
      {"#Escape(a, (b)  \"x\"\"y\")#", "a, (b)  \"x\"\"y\""},
      {"#Escape(no_such_name + 1)#", "no_such_name + 1"},
      {"#Escape(\"quoted\")#", "quoted"},
      {"#Escape()#", ""},
  };
  check(cases);
  EXPECT_EQ(ctx_.run.error_pages_raised, 0);
}

TEST_F(TextBuiltins, ParagraphFormat) {
  set_variable(ctx_, "t", "a\r\nb\r\n\r\nc", 0);
  set_variable(ctx_, "lone", "a\rb\nc", 0);
  EXPECT_EQ(value_of("#ParagraphFormat(t)#"), "a b<P>\nc<P>");
  EXPECT_EQ(value_of("#ParagraphFormat(lone)#"), "a\rb\nc<P>");
  // With its closing "<P>" the result must fit the call buffer.
  set_variable(ctx_, "fits", std::string(8188, 'a').c_str(), 0);
  set_variable(ctx_, "too_long", std::string(8189, 'a').c_str(), 0);
  EXPECT_EQ(value_of("#ParagraphFormat(fits)#"), std::string(8188, 'a') + "<P>");
  EXPECT_EQ(value_of("#ParagraphFormat(too_long)#"), "<fails>");
}

}  // namespace
}  // namespace zrn

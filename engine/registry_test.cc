// The checker and the executors read the heads of the tags with the same
// keywords: for every tag, each keyword its executor reads is one the
// checker knows and accepts (as if the keyword were not there), and the
// checker knows no keyword the executor passes over but the ones listed.
// And the checker accepts a call of every built-in the evaluator binds, and
// of no name the evaluator does not.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "base/text.h"
#include "engine/core/builtin.h"
#include "lang/checker.h"
#include "lang/keywords.h"
#include "lang/tags.h"

namespace zrn {
namespace {

struct CheckOutcome {
  bool result = false;
  std::string messages;
};

// Checks one tag as a template's main scan meets it: head is what follows
// the tag's name. A column tag stands in a zrnPrintTable body.
CheckOutcome check_one_tag(TagId id, const std::string& head) {
  std::string name = tag_name(id);
  std::string text = name + head;
  if (id == TagId::kPrintTableCol) {
    name = tag_name(TagId::kPrintTable);
    text = name + "><" + text;
  }
  if (tag_info(id).kind != TagKind::kSimple) text += "</" + name + ">";
  char* buffer = nullptr;
  size_t size = 0;
  FILE* stream = open_memstream(&buffer, &size);
  CheckOutcome outcome;
  {
    Checker ck;
    checker_init(ck);
    checker_use_stream(ck, stream);
    Parser p;
    p.quote_flag = 1;
    p.hash_mode = HashMode::kExpression;
    p.pos = text_len(name.c_str());
    outcome.result = check_tag(ck, p, name.c_str(), text.c_str());
  }
  std::fclose(stream);
  outcome.messages.assign(buffer, size);
  std::free(buffer);
  return outcome;
}

// The messages of an outcome without the echoed source lines, which show
// the keyword itself.
std::string messages_only(const std::string& output) {
  std::string kept;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    end = end == std::string::npos ? output.size() : end + 1;
    std::string line = output.substr(start, end - start);
    size_t digits = line.find_first_not_of("0123456789");
    if (digits > 0 && digits != std::string::npos && line.compare(digits, 2, ": ") == 0) kept += line;
    start = end;
  }
  return kept;
}

std::string lower(const char* word) {
  std::string text = word;
  for (char& c : text) c = static_cast<char>(to_lower_ascii(static_cast<unsigned char>(c)));
  return text;
}

TEST(TagKeywords, TheCheckerAcceptsEveryKeywordTheExecutorsRead) {
  // Keywords the checker knows and the server passes over.
  const std::set<std::pair<TagId, std::string>> checker_only = {{TagId::kRun, "outfile"}};
  int keywords = 0;
  for (int32_t i = 0; i < kTagCount; ++i) {
    const TagId id = static_cast<TagId>(i);
    SCOPED_TRACE(tag_name(id));
    // The checker and the executor read the head with the same rows.
    const KeywordRows executor = tag_keywords(id);
    const KeywordRows& checker = executor;
    const CheckOutcome bare = check_one_tag(id, ">");
    for (int32_t k = 0; k < executor.count; ++k) {
      const KeywordRow& row = executor.rows[k];
      if (row.field < 0) continue;  // the executor passes over it
      SCOPED_TRACE(row.keyword);
      ++keywords;
      const KeywordRow* known = find_keyword_row(checker, row.keyword);
      ASSERT_NE(known, nullptr);
      EXPECT_EQ(known->flag, row.flag);
      // A value that passes every test: a reference is an expression too.
      const std::string head = std::string(" ") + row.keyword + (row.flag ? "" : " = #v#") + ">";
      EXPECT_EQ(messages_only(check_one_tag(id, head).messages), messages_only(bare.messages));
    }
    for (int32_t k = 0; k < checker.count; ++k) {
      const KeywordRow& row = checker.rows[k];
      const KeywordRow* read = find_keyword_row(executor, row.keyword);
      if (read != nullptr && read->field >= 0) continue;
      EXPECT_EQ(checker_only.count({id, lower(row.keyword)}), 1u) << row.keyword << " is read by the checker only";
    }
  }
  EXPECT_GE(keywords, 80);
}

// A keyword the checker did not know was an unknown symbol to it: so it
// was with FormFields, which the server reads.
TEST(TagKeywords, FormFieldsIsNoUnknownSymbol) {
  for (TagId id : {TagId::kDbInsert, TagId::kDbUpdate}) {
    CheckOutcome outcome = check_one_tag(id, " TableName=\"people\" FormFields=\"id, city\" Bogus>");
    EXPECT_TRUE(outcome.result);
    EXPECT_EQ(outcome.messages, std::string(tag_name(id)) + " TableName=\"people\" FormFields=\"id, city\" Bogus>\n" +
                                    "1: Illegal symbol Bogus in " + tag_name(id) + "\n");
  }
}

// The messages of a whole template checked as tmplcheck checks it (its
// print bodies' expressions and its function names too).
std::string tmplcheck_messages(const std::string& text) {
  char* buffer = nullptr;
  size_t size = 0;
  FILE* stream = open_memstream(&buffer, &size);
  {
    Checker ck;
    checker_init(ck);
    checker_use_stream(ck, stream);
    ck.check_body_expressions = true;
    ck.report_unknown_functions = true;
    EXPECT_EQ(check_template_text(ck, text.c_str()), 1) << text;
  }
  std::fclose(stream);
  std::string messages(buffer, size);
  std::free(buffer);
  return messages;
}

// A call of the name with as many arguments as it needs (one at least
// when it takes any).
std::string call_of(const FunctionDef& def) {
  std::string call = std::string(def.name) + "(";
  const int32_t args = def.max_args == 0 ? 0 : (def.min_args > 0 ? def.min_args : 1);
  for (int32_t i = 0; i < args; ++i) call += i == 0 ? "x" : ", x";
  return call + ")";
}

// Each call as a tag's expression, a zrnSet value and in a print body.
std::string template_calling(const std::string& call) {
  return "<zrnIf #" + call + " eq 1#></zrnIf>\n<zrnSet #v# = #" + call + "#>\n<zrnPrint>[#" + call +
         "#]</zrnPrint>\n";
}

TEST(BuiltIns, TheCheckerAcceptsEveryBuiltInTheEvaluatorBinds) {
  int32_t bound = 0;
  for (size_t k = 0; k < kBuiltinLibraryCount; ++k) {
    const BuiltinLibrary& library = *kBuiltinLibraries[k];
    for (int32_t i = 0; i < library.count; ++i) {
      const char* name = library.rows[i].name;
      SCOPED_TRACE(name);
      const BoundBuiltin* builtin = find_builtin(name);
      ASSERT_NE(builtin, nullptr);
      ++bound;
      for (const std::string& call : {call_of(*builtin->def), lower(call_of(*builtin->def).c_str())})
        EXPECT_EQ(tmplcheck_messages(template_calling(call)), "");
    }
  }
  EXPECT_EQ(bound, kFunctionCount);
  // The way the checker reports a name the evaluator does not know.
  EXPECT_EQ(tmplcheck_messages("<zrnPrint>[#WeekDays(x)#]</zrnPrint>\n"),
            "Illegal function name: WeekDays\n<zrnPrint>[#WeekDays(x)#]</zrnPrint>\n");
}

// Every name the checker accepts before "(" is a row of the function table,
// and each row is a built-in the evaluator runs.
TEST(BuiltIns, TheCheckerAcceptsNoNameTheEvaluatorLacks) {
  EXPECT_TRUE(builtin_bindings_are_sound());
  for (int32_t i = 0; i < kFunctionCount; ++i) {
    const FunctionDef& def = kFunctionTable[i];
    SCOPED_TRACE(def.name);
    const BoundBuiltin* builtin = find_builtin(def.name);
    ASSERT_NE(builtin, nullptr) << "the checker accepts a name that no built-in answers";
    EXPECT_EQ(builtin->def, &def);
    EXPECT_NE(builtin->row, nullptr);
  }
}

}  // namespace
}  // namespace zrn

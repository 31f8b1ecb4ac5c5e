/*
 * Follows a request context through its life: the values it starts with, state made on first use,
 * the reset by request_context_init, and the clean-up by request_context_destroy or by the
 * context's own destructor. The fixture gives its tests a temporary folder, where the file records
 * and the log are written. The later tests need no folder: they set and read template variables
 * and cookies. Each test builds a RequestContext of its own, so none depends on what another left
 * in a context.
 */
#include "engine/core/context.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/core/error_page.h"
#include "engine/db/db_session.h"
#include "engine/db/query_record.h"
#include "engine/forms/form_target.h"
#include "engine/render/print_level.h"
#include "engine/render/render_state.h"
#include "engine/tags/tag_file.h"
#include "platform/locks.h"
#include "runtime/log.h"
#include "testing/test_support.h"

namespace zrn {
namespace {

using testing_support::variable_value;

// Counts directory entries, so the result includes ".", ".." and the descriptor opendir itself
// holds: with only 0, 1 and 2 open it gives 6. Only the difference between two calls means
// anything. 0 when the folder can't be opened.
int open_descriptors() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir) != nullptr) ++count;
    closedir(dir);
  }
  return count;
}

class ContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X's in place with the name it made.
    char pattern[] = "/tmp/zrn_context_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // Logging leaves the folder before the folder is removed, and the next test starts with this
    // test's log settings gone.
    log_configure(0, "", LogStart::kEmpty);
    std::filesystem::remove_all(dir_);
  }
  // Opens a file for writing in the test's folder and hands the record to the context, which owns
  // it from then on. The returned pointer stays good while other records come and go, since the
  // list holds pointers to records and not the records themselves.
  OpenFileRecord* open_record(RequestContext& ctx, const char* name) {
    auto record = std::make_unique<OpenFileRecord>();
    text_assign(record->name, name);
    record->file = guarded_fopen((dir_ + "/" + name).c_str(), "w");
    open_files(ctx).records.push_back(std::move(record));
    return open_files(ctx).records.back().get();
  }
  std::string log_text() { return testing_support::file_text(dir_ + "/zarnex.log"); }

  std::string dir_;
};

TEST_F(ContextTest, StartsWithTheDocumentedValues) {
  RequestContext ctx;
  EXPECT_EQ(ctx.thread_id, 0u);
  EXPECT_STREQ(mail_state(ctx).spool_path, "");
  // One sum checks five switches: with values of 0 or 1 it reaches 5 only when each of them is on.
  EXPECT_EQ(ctx.perms.perm_file_read + ctx.perms.perm_file_write + ctx.perms.perm_database + ctx.perms.perm_run + ctx.perms.perm_mail, 5);
  EXPECT_EQ(ctx.run.strict_undefined, 1);
  EXPECT_EQ(ctx.run.error_page_sent, 0);
  EXPECT_EQ(table_settings(ctx).rows_to_print_levels, 1);
  EXPECT_EQ(db_session(ctx).max_rows, -1);
  EXPECT_EQ(table_settings(ctx).col_spacing, 2);
  EXPECT_EQ(table_settings(ctx).header_lines, 2);
  EXPECT_EQ(table_settings(ctx).table_style, TableStyle::kTextColumns);
  EXPECT_EQ(form_target(ctx).action, FormAction::kNone);
  EXPECT_EQ(db_session(ctx).transaction_state, TransactionState::kNone);
  EXPECT_TRUE(ctx.variables.empty() && db_session(ctx).queries.empty() && open_files(ctx).records.empty());
  EXPECT_TRUE(table_settings(ctx).columns.empty());
  EXPECT_EQ(ctx.request.variable_count, 0);
}

// A role's state is made when the role first uses it, once, and is freed
// with the context's clean-up: a request pays for the roles it uses only.
TEST_F(ContextTest, EachRolesStateIsMadeOnFirstUseAndFreedAtTheEnd) {
  RequestContext ctx;
  // Looks through get(), because calling an accessor such as db_session would itself make the
  // state; this check must come before the first accessor call.
  EXPECT_TRUE(ctx.form.get() == nullptr && ctx.db.get() == nullptr && ctx.render.get() == nullptr &&
              ctx.files.get() == nullptr);
  DbSession& session = db_session(ctx);
  EXPECT_EQ(&db_session(ctx), &session);
  TableSettings& table = table_settings(ctx);
  // Table settings and mail state are two parts of one render state, so asking for either makes
  // both.
  EXPECT_EQ(&table, &ctx.render.get()->table);
  EXPECT_EQ(&mail_state(ctx), &ctx.render.get()->mail);  // the same role's state
  EXPECT_TRUE(ctx.form.get() == nullptr && ctx.files.get() == nullptr);
  end_request(ctx);
  EXPECT_EQ(ctx.db.get(), &session);  // ended, kept for the rest of the clean-up
  // The references session and table are dead after this call; the checks below read only the
  // holders.
  request_context_destroy(ctx);
  EXPECT_TRUE(ctx.db.get() == nullptr && ctx.render.get() == nullptr);
}

TEST_F(ContextTest, InitResetsAUsedContext) {
  RequestContext ctx;
  db_session(ctx).max_rows = 5;
  form_target(ctx).action = FormAction::kUpdate;
  ctx.run.strict_undefined = 0;
  set_variable(ctx, "x", "1", 0);
  text_assign(ctx.location_header, "Location: /x\n");
  // Four columns make index 3 the last valid one; the reset has to drop the whole list, not just
  // clear the width.
  table_settings(ctx).columns.resize(4);
  table_settings(ctx).columns[3].width = 40;
  request_context_init(ctx);
  EXPECT_EQ(db_session(ctx).max_rows, -1);
  EXPECT_EQ(form_target(ctx).action, FormAction::kNone);
  EXPECT_EQ(ctx.run.strict_undefined, 1);
  EXPECT_TRUE(ctx.variables.empty());
  EXPECT_TRUE(ctx.location_header.is_null());
  EXPECT_TRUE(table_settings(ctx).columns.empty());
}

// A context reads the process store until it is handed another; a new
// start keeps the store it was handed.
TEST_F(ContextTest, ReadsTheConfigurationItIsHanded) {
  // Declared before the context so that it outlives it: the context keeps only a pointer to this
  // record.
  Configuration own;
  own.settings.socket_timeout = 77;
  text_assign(own.settings.admin_email, "admin@example.org");
  RequestContext ctx;
  EXPECT_EQ(ctx.config.record, nullptr);
  ctx.config.record = &own;
  Settings seen = copy_settings(ctx.config);
  EXPECT_EQ(seen.socket_timeout, 77);
  EXPECT_STREQ(seen.admin_email.c_str(), "admin@example.org");
  request_context_init(ctx);
  EXPECT_EQ(ctx.config.record, &own);
  EXPECT_EQ(ConfigRead(ctx.config)->settings.socket_timeout, 77);
}

TEST_F(ContextTest, DestructionClosesFilesLeftOpen) {
  log_configure(1, dir_.c_str(), LogStart::kEmpty);
  // Taken after the log is configured, so a descriptor that the set-up might leave open is in both
  // counts and cancels out.
  int before = open_descriptors();
  {
    RequestContext ctx;
    ctx.thread_id = 7;
    open_record(ctx, "a.txt");
    open_record(ctx, "b.txt");
    // Shows that both files really opened; without it the equal counts after the block would prove
    // nothing.
    EXPECT_EQ(open_descriptors(), before + 2);
  }
  EXPECT_EQ(open_descriptors(), before);
  std::string log = log_text();
  EXPECT_NE(log.find("Close File: a.txt\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Close File: b.txt\n"), std::string::npos) << log;
}

TEST_F(ContextTest, CloseFileRecordUnlinksFromAnyPlace) {
  RequestContext ctx;
  OpenFileRecord* first = open_record(ctx, "1.txt");
  OpenFileRecord* middle = open_record(ctx, "2.txt");
  open_record(ctx, "3.txt");
  // Takes the list from 1, 2, 3 to 1, 3, which puts 3.txt at index 1; closing the first record
  // then moves it to index 0. A null record counts as success and changes nothing.
  EXPECT_EQ(close_file_record(ctx, middle), 1);
  ASSERT_EQ(open_files(ctx).records.size(), 2u);
  EXPECT_STREQ(open_files(ctx).records[1]->name.c_str(), "3.txt");
  EXPECT_EQ(close_file_record(ctx, first), 1);
  EXPECT_STREQ(open_files(ctx).records[0]->name.c_str(), "3.txt");
  EXPECT_EQ(close_file_record(ctx, nullptr), 1);
  // A record whose open failed is freed without a close.
  auto failed = std::make_unique<OpenFileRecord>();
  open_files(ctx).records.push_back(std::move(failed));
  close_all_files(ctx);
  EXPECT_TRUE(open_files(ctx).records.empty());
}

TEST_F(ContextTest, DestroyFreesEverythingAndMayRunTwice) {
  // Run under the leak checker: every list and text the context holds goes.
  RequestContext ctx;
  text_assign(form_target(ctx).data_source, "ds");
  text_assign(form_target(ctx).user_name, "user");
  text_assign(form_target(ctx).form_fields, "a,b");
  text_assign(ctx.cookie_headers, "Set-Cookie: a=b\n");
  form_target(ctx).executed_dml.emplace_back();
  text_assign(form_target(ctx).executed_dml.back(), "insert into t values (1)");
  set_variable(ctx, "v", "1", 0);
  // Index 9 adds a second element to the same variable, so the clean-up has a list inside a list
  // to free.
  set_variable(ctx, "v", "2", 9);
  auto query = std::make_unique<QueryRecord>();
  text_assign(query->name, "q");
  // Only the first column gets a value buffer; the others keep a null one, and the clean-up must
  // cope with both.
  query->columns = std::make_unique<QueryColumn[]>(kMaxQueryColumns);
  query->columns[0].value = std::make_unique<char[]>(16);
  db_session(ctx).queries.push_back(std::move(query));
  auto level = std::make_unique<PrintLevel>();
  level->mail_header = std::make_unique<MailHeader>();
  text_assign(level->mail_header->to, "a@b");
  table_settings(ctx).print_levels.push_back(std::move(level));
  text_assign(ctx.request.cgi_text[15], "127.0.0.1");
  ctx.reply.buffering = 1;
  emit_text(ctx.reply, std::string(3000, 'x').c_str());
  open_record(ctx, "f.txt");

  request_context_destroy(ctx);
  // The accessors run on a context whose role state is gone, so they make it afresh. The empty
  // lists show a clean restart, while the release of the old ones is left to the leak checker. The
  // second clean-up comes from the destructor at the end of the test.
  EXPECT_TRUE(form_target(ctx).data_source.is_null());
  EXPECT_TRUE(ctx.variables.empty());
  EXPECT_TRUE(db_session(ctx).queries.empty());
  EXPECT_TRUE(table_settings(ctx).print_levels.empty());
  EXPECT_TRUE(open_files(ctx).records.empty());
  EXPECT_TRUE(form_target(ctx).executed_dml.empty());
  EXPECT_TRUE(ctx.reply.chunks.empty());
}

TEST_F(ContextTest, RaiseErrorPageRecordsTheCode) {
  RequestContext ctx;
  // The result is ignored: the code, the count and the flag are set before the page is written, so
  // the checks don't need a page to come out.
  raise_error_page(ctx, "10240");
  EXPECT_STREQ(ctx.run.last_error_code, "10240");
  EXPECT_EQ(ctx.run.error_pages_raised, 1);
  EXPECT_EQ(ctx.run.error_page_sent, 1);
}

TEST(Variables, ElementsKeepTheOrderTheyWereFirstSet) {
  RequestContext ctx;
  set_variable(ctx, "x", "five", 5);
  set_variable(ctx, "x", "two", 2);
  // Index 5 exists already, so its value is replaced where it stands: the elements stay 5, 2 and
  // are not sorted by index.
  set_variable(ctx, "x", "FIVE", 5);
  TemplateVariable* x = find_variable(ctx, "X");
  ASSERT_NE(x, nullptr);
  ASSERT_EQ(x->elements.size(), 2u);
  EXPECT_EQ(x->elements[0].index, 5);
  EXPECT_STREQ(x->elements[0].value.c_str(), "FIVE");
  EXPECT_EQ(x->elements[1].index, 2);
  // Index -3 finds nothing while only 5 and 2 are set; once element 0 exists, the same read gives
  // its value.
  EXPECT_EQ(variable_value(ctx, "x", -3), "<none>");
  set_variable(ctx, "x", "zero", 0);
  EXPECT_EQ(variable_value(ctx, "x", -3), "zero");
}

TEST(Variables, ManyNamesStayFoundInTheirOrderAsTheListGrows) {
  RequestContext ctx;
  constexpr int kNames = 500;
  for (int i = 0; i < kNames; ++i) {
    // Mixes the case by turns, "nAME0", "Name1", "nAME2", while the look-ups below use "NAME0" and
    // so on, so each match has to ignore case.
    const std::string name = (i % 2 ? "Name" : "nAME") + std::to_string(i);
    set_variable(ctx, name.c_str(), std::to_string(i).c_str(), 0);
  }
  ASSERT_EQ(ctx.variables.size(), static_cast<size_t>(kNames));
  int position = 0;
  for (const auto& variable : ctx.variables) {
    const std::string name = "NAME" + std::to_string(position);
    EXPECT_EQ(find_variable(ctx, name.c_str()), variable.get()) << name;
    EXPECT_EQ(variable_value(ctx, name.c_str()), std::to_string(position)) << name;
    ++position;
  }
  // One past the last name, then a prefix shared by all of them: a match needs the whole name.
  EXPECT_EQ(find_variable(ctx, "name500"), nullptr);
  EXPECT_EQ(find_variable(ctx, "name"), nullptr);
  // Empties the list directly, without going through a variable function. A look-up that relied on
  // pointers kept from before would return a freed variable here.
  ctx.variables.clear();
  EXPECT_EQ(find_variable(ctx, "name1"), nullptr);
  set_variable(ctx, "name1", "again", 0);
  EXPECT_EQ(variable_value(ctx, "NAME1"), "again");
}

TEST(Variables, ValuesSetAgainShrinkAndGrow) {
  RequestContext ctx;
  // Lengths go from 22 down to 5 and later up to 33, then to 1: a shorter value must not keep the
  // tail of the old one, and a longer one needs more room.
  for (const char* value : {"a value of some length", "short", "", "a longer value than any before it", "x"}) {
    set_variable(ctx, "v", value, 0);
    EXPECT_EQ(variable_value(ctx, "v"), value);
  }
}

TEST(Variables, TargetsNameTheSameVariable) {
  RequestContext ctx;
  set_variable(ctx, "#Total#", "10", 0);
  EXPECT_EQ(variable_value(ctx, "total"), "10");
  // Marks and bracket both drop off the name, so this reaches the variable made as "#Total#" and
  // adds element 3 beside element 0.
  set_variable(ctx, "total[3]", "3", 3);
  EXPECT_EQ(ctx.variables.size(), 1u);
  EXPECT_EQ(variable_value(ctx, "TOTAL", 3), "3");
}

// Here the index comes from the target's own text, unlike set_variable, which is passed one. With
// i at 4, "#v[i]#" writes element 4 and "#v[1 + 1]#" element 2; no bracket or an empty one means
// element 0.
TEST(Variables, AssignVariableEvaluatesTheIndex) {
  RequestContext ctx;
  set_variable(ctx, "i", "4", 0);
  const struct {
    const char* target;
    int32_t index;
  } cases[] = {{"#v[1 + 1]#", 2}, {"#v[i]#", 4}, {"v[3]", 3}, {"#v#", 0}, {"v", 0}, {"#v[]#", 0}};
  for (const auto& c : cases) {
    // The value carries the target's text, so the three cases that share element 0 can't pass on a
    // value left by an earlier one.
    std::string value = std::string("at ") + c.target;
    ASSERT_EQ(assign_variable(ctx, c.target, value.c_str(), kNoRow), 1) << c.target;
    EXPECT_EQ(variable_value(ctx, "v", c.index), value) << c.target;
  }
}

// Kind 0 is a plain name, 1 a name with an index, 2 a name with empty brackets, and -1 a target
// that is refused, such as an unclosed bracket or a dotted name. Surrounding marks don't change
// the kind.
TEST(Variables, ClassifySetTarget) {
  RequestContext ctx;
  const struct {
    const char* target;
    int kind;
  } cases[] = {{"x", 0}, {"#x#", 0}, {"x[1]", 1}, {"#x[i + 1]#", 1}, {"x[]", 2},
               {"#x[]#", 2}, {"x[", -1}, {"x.y", -1}, {"", -1}};
  for (const auto& c : cases) EXPECT_EQ(classify_set_target(ctx, c.target), c.kind) << c.target;
}

TEST(Variables, CookiesMatchIgnoringCase) {
  RequestContext ctx;
  testing_support::add_cookie(ctx.request, "Session", "abc");
  // The buffer carries the name in and the value out, so it must be writable and have room for
  // either. On a miss it keeps the name.
  char buffer[16] = "SESSION";
  EXPECT_EQ(get_cookie(buffer, sizeof buffer, ctx.request), 1);
  EXPECT_STREQ(buffer, "abc");
  char missing[16] = "other";
  EXPECT_EQ(get_cookie(missing, sizeof missing, ctx.request), 0);
  EXPECT_STREQ(missing, "other");
}

}  // namespace
}  // namespace zrn

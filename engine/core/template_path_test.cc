/*
 * Checks how logical template paths become physical files, first with tables built in memory and
 * then against real folders, files and symbolic links. The map_with_table cases need no file
 * system, so their \srv paths need not exist. The TemplateFolders fixture creates its folders, and
 * each of its tests gives the request context a configuration before mapping, then reads the
 * outcome from the physical buffer, CurTemplateName__ or the permission flags. The last cases run
 * the template folder and CGI field helpers on a bare context.
 */
#include "engine/core/template_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/core/context.h"
#include "engine/core/variables.h"
#include "testing/code_config.h"
#include "testing/test_config.h"

namespace zrn {
namespace {

namespace fs = std::filesystem;
using testing_support::CodeConfig;
using testing_support::TestConfigFolder;

// The pairs are written in the normalised form the table holds, since no loading step runs here.
// The logical path "" is a prefix of every path and takes what no longer prefix does; \twin and
// \TWIN differ only in case, so both match "/twin/p" at equal length.
TemplatePathTable sample_table() {
  TemplatePathTable t;
  t.configured = true;
  t.paths = {{"", "\\srv\\root"},       // "\" configured
             {"\\app", "\\srv\\app"},
             {"\\app\\deep", "\\srv\\deep"},
             {"\\d", "\\srv\\my.dir"},
             {"\\twin", "\\srv\\first"},
             {"\\TWIN", "\\srv\\second"}};
  t.extension = "zrm";
  return t;
}

// A component that merely begins with two dots is an ordinary name: "/app/..x" maps, and the dots
// in "..x" already count as an extension, so no ".zrm" follows.
TEST(MapWithTable, LongestPrefixAtAComponentBoundary) {
  TemplatePathTable t = sample_table();
  struct Case {
    const char* logical;
    PathSource source;
    const char* want;
  } cases[] = {
      {"/app/x", PathSource::kClient, "\\srv\\app\\x.zrm"},
      {"/other/x", PathSource::kClient, "\\srv\\root\\other\\x.zrm"},
      // "\app" does not take "/application/x": the shorter "\" does.
      {"/application/x", PathSource::kClient, "\\srv\\root\\application\\x.zrm"},
      {"/APP/x", PathSource::kClient, "\\srv\\app\\x.zrm"},
      {"app/page", PathSource::kClient, "\\srv\\app\\page.zrm"},
      {"\\app\\deep\\p.htm", PathSource::kClient, "\\srv\\deep\\p.htm"},
      {"/app/deeper/p", PathSource::kClient, "\\srv\\app\\deeper\\p.zrm"},
      // A dot in a folder of the physical path stops the extension too.
      {"/d/page", PathSource::kClient, "\\srv\\my.dir\\page"},
      // Equally long prefixes: the first in the list wins.
      {"/twin/p", PathSource::kClient, "\\srv\\first\\p.zrm"},
      // ".." is refused from the client and from a template.
      {"/app/../etc/passwd", PathSource::kClient, ""},
      {"/app/..", PathSource::kClient, ""},
      {"..\\x", PathSource::kTemplate, ""},
      {"/app/../x", PathSource::kTemplate, ""},
      {"/app/..x", PathSource::kClient, "\\srv\\app\\..x"},
  };
  // The logical path is printed on failure because all rows share this one line.
  for (const Case& c : cases) EXPECT_EQ(map_with_table(t, c.logical, c.source).physical, c.want) << c.logical;
}

// An unmatched path ends differently by source: the client gets "", while a template keeps the
// normalised "\other\x", without the default extension.
TEST(MapWithTable, UnmatchedAndUnconfiguredPaths) {
  TemplatePathTable t;
  t.configured = true;
  t.paths = {{"\\app", "\\srv\\app"}};
  t.extension = "zrm";
  EXPECT_EQ(map_with_table(t, "/other/x", PathSource::kClient).physical, "");
  EXPECT_EQ(map_with_table(t, "/other/x", PathSource::kTemplate).physical, "\\other\\x");

  // A default table has configured false. A template path then keeps even its forward slashes, but
  // ".." is still refused.
  TemplatePathTable none;
  EXPECT_EQ(map_with_table(none, "/x/y.zrm", PathSource::kClient).physical, "");
  EXPECT_EQ(map_with_table(none, "/x/y.zrm", PathSource::kTemplate).physical, "/x/y.zrm");
  EXPECT_EQ(map_with_table(none, "/x/../y.zrm", PathSource::kTemplate).physical, "");
}

// A dot at the very start does not count as an extension, so ".x" becomes ".x.zrm", while "\p.htm"
// stays. A lone "." gives ".zrm", not "..zrm", and an empty path gets no extension.
TEST(MapWithTable, DefaultExtensionRules) {
  TemplatePathTable t;
  t.configured = true;
  t.extension = "zrm";
  struct Case {
    const char* physical;
    const char* want;
  } cases[] = {
      {"", ""}, {"x", "x.zrm"}, {".", ".zrm"}, {"\\p", "\\p.zrm"}, {"\\p.htm", "\\p.htm"}, {".x", ".x.zrm"},
  };
  for (const Case& c : cases) {
    // The request equals the logical path exactly, so nothing is appended and the extension rule
    // sees just this row's physical path.
    t.paths = {{"\\k", c.physical}};
    std::string got = map_with_table(t, "\\k", PathSource::kClient).physical;
    EXPECT_EQ(got, c.want) << c.physical;
  }
}

// Only a whole component ".." counts as a parent, so "..b" and "b.." pass. Collapsing also drops a
// trailing separator, but leaves a drive prefix such as "c:" alone.
TEST(PathHelpers, ParentComponentsAndCollapsing) {
  EXPECT_TRUE(has_parent_component(".."));
  EXPECT_TRUE(has_parent_component("a/../b"));
  EXPECT_TRUE(has_parent_component("a\\.."));
  EXPECT_FALSE(has_parent_component("a/..b/c"));
  EXPECT_FALSE(has_parent_component("a/b.."));
  EXPECT_EQ(collapse_path("\\app\\\\.\\user.zrm"), "\\app\\user.zrm");
  EXPECT_EQ(collapse_path("\\app\\.\\.\\x\\"), "\\app\\x");
  EXPECT_EQ(collapse_path("c:\\a"), "c:\\a");
}

// A configuration with the template folders tpl (logical "\") and app
// (logical "\app"), and a folder outside them.
class TemplateFolders : public ::testing::Test {
 protected:
  TestConfigFolder folder;
  fs::path tpl, app, outside;
  Configuration own;  // a configuration the request may be handed in place of the live one
  CodeConfig config;
  // Being the last member, it is destroyed first, while own, which ctx.config.record may point to,
  // still exists.
  RequestContext ctx;

  void SetUp() override {
    tpl = folder.make_folder("tpl");
    app = folder.make_folder("app");
    outside = folder.make_folder("outside");
    touch(tpl / "index.zrm");
    touch(app / "page.zrm");
    touch(app / "user.zrm");
    touch(outside / "secret.zrm");
    // The two links differ in their target: link.zrm leads out of the template folders and must be
    // refused to clients, alias.zrm stays inside app and names the same file as user.zrm.
    fs::create_symlink(outside / "secret.zrm", app / "link.zrm");
    fs::create_symlink(app / "user.zrm", app / "alias.zrm");
  }
  static void touch(const fs::path& p) { TestConfigFolder::write(p, "x"); }
  // The two template folders, in code, as the request's configuration.
  void load() {
    // "/app/" has forward slashes and a trailing one, so requests match only if loading normalises
    // it to "\app".
    config.template_path("\\", tpl.string()).template_path("/app/", app.string());
    ctx.config = config.store();
  }
  // The buffer starts as "unchanged" so that a path left alone can be told from a refusal, which
  // gives "". The return value is dropped, so a failed expression would also show as "".
  std::string map(const char* logical, PathSource source) {
    char physical[kTemplatePathSize] = "unchanged";
    map_template_path(ctx, logical, physical, sizeof physical, source);
    return physical;
  }
  // Mapped paths use "\" as separator, so expected paths must be converted before comparing.
  static std::string system_form(const fs::path& p) {
    std::string s = p.string();
    for (char& ch : s) if (ch == '/') ch = '\\';
    return s;
  }
  // The buffer carries the variable's name in and its value out, so it is sized for a whole
  // template path.
  std::string current_template_name() {
    char name[kTemplatePathSize] = "CurTemplateName__";
    return get_variable(ctx, name, 0, sizeof name) ? name : "(unset)";
  }
};

TEST_F(TemplateFolders, ClientPathsResolveInsideTheirFolder) {
  load();
  EXPECT_EQ(map("/index", PathSource::kClient), system_form(tpl / "index.zrm"));
  // Reads what the latest mapping published, so it must directly follow the map call it checks.
  EXPECT_EQ(current_template_name(), system_form(tpl / "index.zrm"));
  EXPECT_EQ(map("/app/page", PathSource::kClient), system_form(app / "page.zrm"));
  // A symbolic link out of the folder, a missing file and ".." are not
  // found; the not-found page names them as the client wrote them.
  EXPECT_EQ(map("/app/link", PathSource::kClient), "");
  EXPECT_EQ(current_template_name(), "/app/link");
  EXPECT_EQ(map("/app/missing", PathSource::kClient), "");
  EXPECT_EQ(current_template_name(), "/app/missing");
  EXPECT_EQ(map("/app/../outside/secret", PathSource::kClient), "");
  // The folder itself is no template.
  EXPECT_EQ(map("/app", PathSource::kClient), "");
}

TEST_F(TemplateFolders, IncludePathsWithExpressionsStayInTheFolders) {
  load();
  set_variable(ctx, "page", "app/page", 0);
  EXPECT_EQ(map("#page#", PathSource::kTemplate), system_form(app / "page.zrm"));
  set_variable(ctx, "page", "app/link", 0);
  EXPECT_EQ(map("#page#", PathSource::kTemplate), "");
  set_variable(ctx, "page", "../outside/secret", 0);
  // The text "/app/#page#" holds no ".."; it appears only once expanded to
  // "/app/../outside/secret", so the refusal depends on checking after expansion.
  EXPECT_EQ(map("/app/#page#", PathSource::kTemplate), "");
  // Without an expression a template names its file as written.
  EXPECT_EQ(map("/app/link", PathSource::kTemplate), system_form(app / "link.zrm"));
}

TEST_F(TemplateFolders, NoTemplatePathConfiguredRefusesClientNames) {
  ctx.config.record = &own;  // no TmpLogicalPath, TmpExtension zrm
  EXPECT_EQ(map("/x/y.zrm", PathSource::kTemplate), "/x/y.zrm");
  // Must come before the client mapping below, which does publish a name.
  EXPECT_EQ(current_template_name(), "(unset)");
  EXPECT_EQ(map("/x/y.zrm", PathSource::kClient), "");
  EXPECT_EQ(current_template_name(), "/x/y.zrm");  // the refused name, for the not-found page
  // A null path leaves the output alone.
  EXPECT_EQ(map(nullptr, PathSource::kClient), "unchanged");
}

TEST_F(TemplateFolders, UntrustedScriptSpellingsCannotSlipPast) {
  config.untrusted_script("\\app\\user", 5);
  load();
  auto perms = [&](const char* logical) {
    // The flags start at 9, which is neither 0 nor 1, so a flag the rules did not touch shows up.
    // A null path leaves 99999, while a page without an entry gets 11111.
    ctx.perms.perm_file_read = ctx.perms.perm_file_write = ctx.perms.perm_database = ctx.perms.perm_run = ctx.perms.perm_mail = 9;
    apply_untrusted_script_rules(ctx, logical);
    return std::to_string(ctx.perms.perm_file_read) + std::to_string(ctx.perms.perm_file_write) +
           std::to_string(ctx.perms.perm_database) + std::to_string(ctx.perms.perm_run) + std::to_string(ctx.perms.perm_mail);
  };
  // The last spelling shares no name with the entry and matches only because the link resolves to
  // the same file, user.zrm.
  for (const char* spelling : {"/app/user", "\\APP\\user", "/app//user", "/app/./user.zrm", "/app/user.zrm",
                               "app/user", "/app/alias"}) {
    EXPECT_EQ(perms(spelling), "10100") << spelling;
  }
  EXPECT_EQ(perms("/app/page"), "11111");
  // An entry covers one template, not all names that begin with it.
  EXPECT_EQ(perms("/app/userx"), "11111");
  EXPECT_EQ(perms(nullptr), "99999");
}

// A drive colon ends the folder part too and is kept: "c:page.zrm" gives "c:". A file directly
// below the root gives "".
TEST(TemplateDir, FolderOfThePhysicalPath) {
  RequestContext ctx;
  struct Case {
    std::string physical;
    std::string want;
  } cases[] = {
      {"c:\\site\\tpl\\page.zrm", "c:\\site\\tpl"},
      {"\\page.zrm", ""},
      {"c:page.zrm", "c:"},
      {"/srv/tpl/p.zrm", "\\srv\\tpl"},
      {"\\" + std::string(300, 'd') + "\\p.zrm", ""},  // too long for the folder: none
  };
  for (const Case& c : cases) {
    // The old text proves that the rows expecting "" really clear the folder.
    text_copy_bounded(ctx.run.template_dir, sizeof ctx.run.template_dir, "old");
    EXPECT_EQ(set_template_dir(ctx, c.physical.c_str()), 1);
    EXPECT_STREQ(ctx.run.template_dir, c.want.c_str()) << c.physical;
  }
}

// The field name ends at the space in "CGI.REMOTE_ADDR and more", and the whole value is replaced,
// not just the name. "cgix." is not the prefix, so that value counts as success and stays.
TEST(SubstituteCgiField, ReplacesCgiNamesOnly) {
  RequestContext ctx;
  text_assign(ctx.request.cgi_text[15], "10.1.2.3");  // remote address
  struct Case {
    const char* value;
    int result;
    const char* want;
  } cases[] = {
      {"cgi.remote_addr", 1, "10.1.2.3"},
      {"CGI.REMOTE_ADDR and more", 1, "10.1.2.3"},
      {"cgi.nosuch", 0, "cgi.nosuch"},
      {"cgi.", 0, "cgi."},
      {"cgix.remote_addr", 1, "cgix.remote_addr"},
      {"plain value", 1, "plain value"},
  };
  for (const Case& c : cases) {
    // A fresh value for each row, because the call rewrites it in place.
    HeapText value;
    text_assign(value, c.value);
    EXPECT_EQ(substitute_cgi_field(ctx, value), c.result) << c.value;
    EXPECT_STREQ(value.c_str(), c.want) << c.value;
  }
}

}  // namespace
}  // namespace zrn

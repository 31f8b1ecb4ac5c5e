// The reference for template authors (docs/) against the code it describes.
//
// The names come from the code itself, never from a list kept here: the
// tags from the tag table (lang/tags.h) with the keywords of their keyword
// rows (lang/keywords.h), the built-ins from the function table
// (lang/functions.h), the sections and keys of zrnxsvr.ini from the sources
// that read them (the reads of runtime/config.cc and the profile reads of
// the other layers), the error codes from engine/core/error_codes.h. Each
// must be written in its file of docs/; every ```zrn example of docs/ must
// pass the real tmplcheck without a message, and every ```html example with
// a tag must draw one (else it belongs among the checked); and the odbc.ini
// and odbcinst.ini texts for PostgreSQL must be those the database tests
// write.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/text.h"
#include "lang/functions.h"
#include "lang/keywords.h"
#include "lang/tags.h"
#include "testing/odbc_ini_text.h"
#include "testing/server_process.h"

namespace zrn {
namespace {

namespace fs = std::filesystem;

const std::string kSource = ZARNEX_SOURCE_DIR;
const std::string kDocs = kSource + "/docs";

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string doc(const std::string& name) {
  std::string text = read_file(kDocs + "/" + name);
  EXPECT_FALSE(text.empty()) << "docs/" << name << " is missing or empty";
  return text;
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(to_lower_ascii(static_cast<unsigned char>(c)));
  return text;
}

bool is_word_char(char c) { return is_alnum_char(static_cast<unsigned char>(c)) || c == '_'; }

// Whether word stands in text as a whole word (ASCII case ignored).
bool has_word(const std::string& text, const std::string& word) {
  const std::string t = lower(text), w = lower(word);
  for (size_t at = t.find(w); at != std::string::npos; at = t.find(w, at + 1)) {
    bool starts = at == 0 || !is_word_char(t[at - 1]);
    bool ends = at + w.size() == t.size() || !is_word_char(t[at + w.size()]);
    if (starts && ends) return true;
  }
  return false;
}

// The sections of a Markdown text: each "## " heading with the text up to
// the next one.
std::vector<std::pair<std::string, std::string>> sections(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("## ", 0) == 0) {
      out.push_back({line.substr(3), ""});
    } else if (!out.empty()) {
      out.back().second += line + "\n";
    }
  }
  return out;
}

// The section whose heading names the tag, or null.
const std::string* tag_section(const std::vector<std::pair<std::string, std::string>>& all, const char* tag) {
  for (const auto& [heading, body] : all) {
    if (has_word(heading, tag)) return &body;
  }
  return nullptr;
}

TEST(Docs, EveryTagHasItsSectionWithTheKeywordsOfItsRows) {
  const auto all = sections(doc("tags.md"));
  for (int32_t i = 0; i < kTagCount; ++i) {
    const TagId tag = static_cast<TagId>(i);
    const char* name = tag_name(tag);
    const std::string* body = tag_section(all, name);
    EXPECT_NE(body, nullptr) << "docs/tags.md has no \"## \" heading naming " << name;
    if (body == nullptr) continue;
    // The keyword rows its head is read with (lang/tags.cc).
    const KeywordRows rows = tag_keywords(tag);
    for (int32_t k = 0; k < rows.count; ++k) {
      const std::string keyword = std::string("`") + rows.rows[k].keyword;
      EXPECT_NE(lower(*body).find(lower(keyword)), std::string::npos)
          << "the section of " << name << " in docs/tags.md does not name its keyword " << rows.rows[k].keyword
          << " (written as `" << rows.rows[k].keyword << "...`)";
    }
  }
}

TEST(Docs, EveryBuiltInIsDescribed) {
  const std::string text = lower(doc("expressions.md"));
  for (int32_t i = 0; i < kFunctionCount; ++i) {
    const std::string call = "`" + lower(kFunctionTable[i].name) + "(";
    EXPECT_NE(text.find(call), std::string::npos)
        << "docs/expressions.md does not describe the built-in " << kFunctionTable[i].name << " (as `"
        << kFunctionTable[i].name << "(...`)";
  }
}

// The sections and keys of zrnxsvr.ini that the sources read: the key reads
// of runtime/config.cc (a section and a key, or a section and the key of an
// indexed family, whose stem comes from family_key), and the profile reads
// of zrnxsvr.ini elsewhere.
struct ConfigNames {
  std::set<std::string> sections;
  std::set<std::string> keys;
  std::set<std::string> family_stems;
};

ConfigNames config_names() {
  ConfigNames names;
  const std::string config = read_file(kSource + "/runtime/config.cc");
  EXPECT_FALSE(config.empty());
  const std::regex read(R"re(r\.\w+\("([^"]+)",\s*"(\w+)")re");
  const std::regex family_read(R"re(r\.\w+\("([^"]+)",\s*key\b)re");
  const std::regex stem(R"re(family_key\(key,\s*"(\w+)",\s*n\))re");
  for (std::sregex_iterator m(config.begin(), config.end(), read), end; m != end; ++m) {
    names.sections.insert((*m)[1]);
    names.keys.insert((*m)[2]);
  }
  for (std::sregex_iterator m(config.begin(), config.end(), family_read), end; m != end; ++m)
    names.sections.insert((*m)[1]);
  for (std::sregex_iterator m(config.begin(), config.end(), stem), end; m != end; ++m)
    names.family_stems.insert((*m)[1]);
  // The other readers of zrnxsvr.ini take a section and a key literally.
  const std::regex profile_read(R"re(profile_(?:find|get_string)\(file,\s*"([^"]+)",\s*"(\w+)")re");
  for (const char* folder : {"host", "engine", "service"}) {
    for (const auto& entry : fs::recursive_directory_iterator(kSource + "/" + folder)) {
      const std::string path = entry.path().string();
      if (entry.path().extension() != ".cc" || path.find("_test") != std::string::npos) continue;
      const std::string text = read_file(path);
      for (std::sregex_iterator m(text.begin(), text.end(), profile_read), end; m != end; ++m) {
        names.sections.insert((*m)[1]);
        names.keys.insert((*m)[2]);
      }
    }
  }
  return names;
}

TEST(Docs, EverySectionAndKeyOfTheServerConfigurationIsDescribed) {
  const std::string text = doc("configuration.md");
  const ConfigNames names = config_names();
  EXPECT_GE(names.sections.size(), 8u) << "the reads of runtime/config.cc were not found";
  EXPECT_GE(names.keys.size(), 30u);
  EXPECT_GE(names.family_stems.size(), 10u);
  for (const std::string& section : names.sections)
    EXPECT_NE(text.find("[" + section + "]"), std::string::npos)
        << "docs/configuration.md does not describe the section [" << section << "]";
  for (const std::string& key : names.keys)
    EXPECT_TRUE(has_word(text, key)) << "docs/configuration.md does not describe the key " << key;
  for (const std::string& stem : names.family_stems)
    EXPECT_NE(text.find(stem + "N"), std::string::npos)
        << "docs/configuration.md does not describe the numbered key " << stem << "N";
}

TEST(Docs, EveryErrorCodeIsDescribed) {
  const std::string text = doc("errors.md");
  const std::string codes = read_file(kSource + "/engine/core/error_codes.h");
  const std::regex code(R"re("(\d{5})")re");
  int32_t found = 0;
  for (std::sregex_iterator m(codes.begin(), codes.end(), code), end; m != end; ++m, ++found)
    EXPECT_TRUE(has_word(text, (*m)[1])) << "docs/errors.md does not describe the error code " << (*m)[1];
  EXPECT_GE(found, 20);
}

// The fenced blocks of a Markdown text opened by "```" + info, with the
// line of their first line.
std::vector<std::pair<int, std::string>> fenced_blocks(const std::string& text, const std::string& info) {
  std::vector<std::pair<int, std::string>> blocks;
  std::istringstream in(text);
  std::string line;
  int number = 0;
  bool inside = false;
  while (std::getline(in, line)) {
    ++number;
    if (!inside && line == "```" + info) {
      inside = true;
      blocks.push_back({number + 1, ""});
    } else if (inside && line == "```") {
      inside = false;
    } else if (inside) {
      blocks.back().second += line + "\n";
    }
  }
  EXPECT_FALSE(inside) << "a fenced block is not closed";
  return blocks;
}

std::vector<std::string> doc_files() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(kDocs))
    if (entry.path().extension() == ".md") names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Docs, EveryTemplateExamplePassesTmplcheck) {
  char pattern[] = "/tmp/zrnx-docs-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  int32_t examples = 0;
  for (const std::string& name : doc_files()) {
    for (const auto& [line, example] : fenced_blocks(read_file(kDocs + "/" + name), "zrn")) {
      const std::string path = dir + "/example.zrm";
      test::write_text(path, example);
      int status = -1;
      std::string out = test::run_program({TMPLCHECK_BINARY, path}, &status);
      EXPECT_EQ(out, "") << "docs/" << name << ":" << line << ": tmplcheck reports on the example:\n" << example;
      EXPECT_EQ(status, 1) << "docs/" << name << ":" << line << ": tmplcheck did not read the example to its end";
      ++examples;
    }
  }
  fs::remove_all(dir);
  EXPECT_GT(examples, 0) << "the ```zrn examples of docs/ were not found";
}

// An example kept out of the checked ones is one that tmplcheck reports:
// a template the checker accepts belongs in a ```zrn block.
TEST(Docs, EveryUncheckedTemplateExampleIsOneTmplcheckReports) {
  char pattern[] = "/tmp/zrnx-docs-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  for (const std::string& name : doc_files()) {
    for (const auto& [line, example] : fenced_blocks(read_file(kDocs + "/" + name), "html")) {
      if (lower(example).find("<zrn") == std::string::npos) continue;
      const std::string path = dir + "/example.zrm";
      test::write_text(path, example);
      int status = -1;
      std::string out = test::run_program({TMPLCHECK_BINARY, path}, &status);
      EXPECT_NE(out, "") << "docs/" << name << ":" << line
                         << ": tmplcheck accepts the example: show it in a ```zrn block\n" << example;
    }
  }
  fs::remove_all(dir);
}

TEST(Docs, ThePostgreSqlOdbcFilesAreThoseTheTestsWrite) {
  const std::vector<std::pair<int, std::string>> ini = fenced_blocks(doc("configuration.md"), "ini");
  auto shown = [&](const std::string& text) {
    for (const auto& block : ini)
      if (block.second.find(text) != std::string::npos) return true;
    return false;
  };
  const std::string socket = test::postgres_odbc_section("shop", "/var/run/postgresql", 5432, "shop", "shop");
  const std::string host = test::postgres_odbc_section("shop", "db.example.org", 5432, "shop", "shop");
  const std::string driver = test::postgres_odbcinst_section("/usr/lib/x86_64-linux-gnu/odbc/psqlodbca.so");
  EXPECT_TRUE(shown(socket)) << "docs/configuration.md does not show, in an ```ini block:\n" << socket;
  EXPECT_TRUE(shown(host)) << "docs/configuration.md does not show, in an ```ini block:\n" << host;
  EXPECT_TRUE(shown(driver)) << "docs/configuration.md does not show, in an ```ini block:\n" << driver;
}

TEST(Docs, TheReadmeLinksTheReference) {
  const std::string readme = read_file(kSource + "/README.md");
  EXPECT_NE(readme.find("docs/README.md"), std::string::npos);
  for (const std::string& name : doc_files()) {
    if (name == "README.md") continue;
    EXPECT_NE(doc("README.md").find("(" + name + ")"), std::string::npos)
        << "docs/README.md does not link " << name;
  }
}

}  // namespace
}  // namespace zrn

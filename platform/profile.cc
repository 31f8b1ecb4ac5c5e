/*
 * Turns profile text into a look-up table, and edits one key in the text of a profile file. Both
 * directions go through split_lines and classify, so reader and writer agree on what is a section,
 * a key or a comment. A read runs load_text, profile_parse and profile_find in that order, with
 * names lower-cased on both sides of the look-up. A write checks the names, takes the file lock,
 * loads the text, lets rewrite build the new text and has replace_file put it in place. The line
 * views point into the loaded text, so that text must outlive them.
 */
#include "platform/profile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/text.h"  // ASCII case folding (inline)
#include "platform/locks.h"
#include "platform/paths.h"
#include "platform/textfile.h"

namespace zrn {
namespace {

enum class LineKind { kOther, kComment, kSection, kKey };

// One line of a profile file, classified. name and value are trimmed; the
// value also lost one pair of enclosing quotes.
struct ProfileLine {
  LineKind kind = LineKind::kOther;
  std::string_view name;
  std::string_view value;
};

bool is_blank(char ch) { return ch == ' ' || ch == '\t'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// The size check keeps a value that is one lone quote character, whose front and back are the same
// character. classify trims before it calls this, so blanks inside the quotes survive.
std::string_view unquote(std::string_view s) {
  if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front())
    return s.substr(1, s.size() - 2);
  return s;
}

// The views in the result point into line and are valid only as long as its text.
ProfileLine classify(std::string_view line) {
  ProfileLine out;
  std::string_view body = trim(line);
  if (body.empty()) return out;
  if (body.front() == ';') {
    out.kind = LineKind::kComment;
    return out;
  }
  if (body.front() == '[') {
    size_t close = body.find(']');
    out.kind = LineKind::kSection;
    // For "[Main]" close is 5, so four characters from position 1 are taken. Text after "]" is
    // ignored; without a "]" the rest of the line is the name.
    out.name = trim(body.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
    return out;
  }
  // The first "=" splits the line, so "K=a=b" gives the value "a=b". A line without "=" is a key
  // with an empty value: it reads as absent, but still hides a later key of the same name.
  size_t eq = body.find('=');
  out.kind = LineKind::kKey;
  out.name = trim(body.substr(0, eq));
  if (eq != std::string_view::npos) out.value = unquote(trim(body.substr(eq + 1)));
  // A line such as "=x" has no name to look up, so it counts as neither key nor comment; rewrite
  // still copies it unchanged.
  if (out.name.empty()) out.kind = LineKind::kOther;
  return out;
}

// Must fold names exactly as lookup_key does, or a write would miss a key that a read finds and
// add a second one.
bool same_name(std::string_view a, const char* b) {
  size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (to_lower_ascii(static_cast<unsigned char>(a[i])) != to_lower_ascii(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

void append_lower(std::string& out, std::string_view s) {
  for (char ch : s) out += static_cast<char>(to_lower_ascii(static_cast<unsigned char>(ch)));
}

std::string lookup_key(std::string_view section, std::string_view key) {
  std::string k;
  k.reserve(section.size() + key.size() + 1);
  append_lower(k, section);
  // Lines are split at LF, so no name from a file contains one. The separator therefore keeps
  // section "ab" with key "c" apart from section "a" with key "bc".
  k += '\n';
  append_lower(k, key);
  return k;
}

// Splits text into lines without their LF; a last line without LF counts.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    if (nl == std::string_view::npos) {
      lines.push_back(text);
      break;
    }
    lines.push_back(text.substr(0, nl));
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// Reads the file's text: 1 read, 0 missing, -1 unreadable or too large.
int load_text(const std::string& path, std::string& text) {
  text.clear();
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : -1;
  // Only a regular file: opening a FIFO or a device could block for ever.
  if (!S_ISREG(st.st_mode)) return -1;
  if (read_text_file(path.c_str(), text, kProfileMaxBytes)) return 1;
  // A file removed between the first stat and the read counts as missing, not as unreadable.
  if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) return 0;
  return -1;
}

bool has_line_end(const char* s) { return std::strpbrk(s, "\r\n") != nullptr; }

bool is_empty(const char* s) { return s == nullptr || s[0] == '\0'; }

// A write must not change the file's structure beyond its one key.
bool writable_names(const char* section, const char* key, const char* value) {
  if (is_empty(section) || is_empty(key)) return false;
  // A section "S]" would be written as "[S]]" and read back as "S".
  if (has_line_end(section) || std::strchr(section, ']') != nullptr) return false;
  // Key "K=1" with value "x" would be written as "K=1=x" and read back as key "K" with value
  // "1=x".
  if (has_line_end(key) || std::strchr(key, '=') != nullptr) return false;
  // classify trims before it looks at the first character, so the check has to do the same: "  ;K"
  // would read back as a comment.
  std::string_view k = trim(key);
  if (k.empty() || k.front() == ';' || k.front() == '[') return false;
  if (trim(section).empty()) return false;
  return value == nullptr || !has_line_end(value);
}

// The text of the file after writing key=value (value "" deletes). Returns
// false when nothing changes.
bool rewrite(std::string_view text, const char* section, const char* key, const char* value,
             std::string& out) {
  std::vector<std::string_view> lines = split_lines(text);
  bool deleting = is_empty(value);
  std::string key_line = std::string(key) + "=" + (value ? value : "");
  // Find the first matching key in any matching section, and the line after
  // the last key of the first matching section.
  size_t found = SIZE_MAX, insert_at = SIZE_MAX;
  bool in_section = false, first_section_open = false;
  for (size_t i = 0; i < lines.size() && found == SIZE_MAX; ++i) {
    ProfileLine line = classify(lines[i]);
    if (line.kind == LineKind::kSection) {
      in_section = same_name(line.name, section);
      // Any header ends the first matching section, even one of the same name. Later sections are
      // still searched for the key, but no longer move insert_at.
      if (first_section_open) first_section_open = false;
      if (in_section && insert_at == SIZE_MAX) {
        insert_at = i + 1;
        first_section_open = true;
      }
    } else if (in_section && line.kind == LineKind::kKey) {
      if (same_name(line.name, key)) found = i;
      else if (first_section_open) insert_at = i + 1;
    }
  }
  std::vector<std::string_view> result;
  result.reserve(lines.size() + 2);
  // Declared out here because result holds views: section_line and key_line must live until out is
  // built.
  std::string section_line;
  if (found != SIZE_MAX) {
    // Only the line at found is replaced or dropped; later keys of the same name stay as they are.
    for (size_t i = 0; i < lines.size(); ++i) {
      if (i != found) result.push_back(lines[i]);
      else if (!deleting) result.push_back(key_line);
    }
  } else if (deleting) {
    return false;
  } else if (insert_at != SIZE_MAX) {
    result.assign(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(insert_at));
    result.push_back(key_line);
    result.insert(result.end(), lines.begin() + static_cast<std::ptrdiff_t>(insert_at), lines.end());
  } else {
    result = lines;
    section_line = std::string("[") + section + "]";
    result.push_back(section_line);
    result.push_back(key_line);
  }
  out.clear();
  // Each line gets an LF, so a last line that had none cannot run into a section appended after
  // it.
  for (std::string_view line : result) {
    out.append(line);
    out += '\n';
  }
  return true;
}

// Writes text to a new file beside path and renames it over path.
int replace_file(const std::string& path, const std::string& text) {
  struct stat st;
  mode_t mode = 0600;
  // The fallback 0600 holds for a new file. stat follows a symbolic link, so a link's replacement
  // takes the mode of the link's target.
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode & 07777;
  // The temporary file sits in the same folder because rename cannot cross file systems.
  std::string tmp = path + ".zrnxXXXXXX";
  // mkostemp writes the chosen name over the X characters, so it needs a writable, terminated
  // buffer.
  std::vector<char> name(tmp.begin(), tmp.end());
  name.push_back('\0');
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return 0;
  bool ok = ::fchmod(fd, mode) == 0;
  size_t done = 0;
  while (ok && done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes counts as a failure too, or the loop could spin without progress.
    if (n <= 0) ok = false;
    else done += static_cast<size_t>(n);
  }
  // The data must reach the disk before the rename, or a crash could leave the new name on
  // incomplete contents.
  if (ok && ::fsync(fd) != 0) ok = false;
  if (::close(fd) != 0) ok = false;
  if (ok && ::rename(name.data(), path.c_str()) != 0) ok = false;
  if (!ok) ::unlink(name.data());
  return ok ? 1 : 0;
}

}  // namespace

void profile_parse(std::string_view text, ProfileFile& out) {
  out.values.clear();
  std::string_view section;
  bool have_section = false;
  for (std::string_view raw : split_lines(text)) {
    ProfileLine line = classify(raw);
    if (line.kind == LineKind::kSection) {
      section = line.name;
      have_section = true;
    } else if (line.kind == LineKind::kKey && have_section) {
      // emplace keeps an existing entry, even an empty one: after "K=" a later "K=2" is not seen.
      out.values.emplace(lookup_key(section, line.name), std::string(line.value));  // first wins
    }
  }
}

int profile_load(const char* path, ProfileFile& out) {
  out.values.clear();
  std::string text;
  int rc = load_text(os_path(path), text);
  if (rc == 1) profile_parse(text, out);
  return rc;
}

const std::string* profile_find(const ProfileFile& file, const char* section, const char* key) {
  if (section == nullptr || key == nullptr) return nullptr;
  auto it = file.values.find(lookup_key(section, key));
  if (it == file.values.end() || it->second.empty()) return nullptr;
  return &it->second;
}

int32_t profile_get_string(const ProfileFile& file, const char* section, const char* key,
                           const char* default_text, char* buffer, int32_t size) {
  // This must come first: with size 0, size - 1 would turn into a huge size_t below.
  if (size <= 0) return 0;
  const std::string* value = profile_find(file, section, key);
  const char* text = value ? value->c_str() : (default_text ? default_text : "");
  // With size 10 the value "abcdefghij" gives n = 9, which leaves the tenth byte for the
  // terminator.
  size_t n = ::strnlen(text, static_cast<size_t>(size - 1));
  std::memcpy(buffer, text, n);
  buffer[n] = '\0';
  return static_cast<int32_t>(n);
}

int parse_decimal(const char* text, int32_t* out) {
  if (text == nullptr) return 0;
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (!is_digit_char(*p)) return 0;
  int64_t value = 0;
  for (; is_digit_char(*p); ++p) {
    value = value * 10 + (*p - '0');
    // The limit is one above INT32_MAX so that the digits of "-2147483648" pass and are judged
    // after the sign is applied. Stopping here also keeps value far from the int64_t range,
    // however many digits follow.
    if (value > static_cast<int64_t>(INT32_MAX) + 1) return -1;
  }
  if (negative) value = -value;
  if (value > INT32_MAX || value < INT32_MIN) return -1;
  *out = static_cast<int32_t>(value);
  return 1;
}

int32_t read_profile_string(const char* path, const char* section, const char* key,
                            const char* default_text, char* buffer, int32_t size) {
  ProfileFile file;
  // The result can be ignored: a failed load leaves file empty, and the look-up then gives the
  // default.
  profile_load(path, file);
  return profile_get_string(file, section, key, default_text, buffer, size);
}

int32_t read_profile_int(const char* path, const char* section, const char* key,
                         int32_t default_value) {
  ProfileFile file;
  profile_load(path, file);
  const std::string* value = profile_find(file, section, key);
  int32_t n = default_value;
  // A number outside 32 bits gives the default as well, not a clipped value.
  if (value != nullptr && parse_decimal(value->c_str(), &n) == 1) return n;
  return default_value;
}

int write_profile_string(const char* path, const char* section, const char* key, const char* value) {
  if (is_empty(path) || !writable_names(section, key, value)) return 0;
  std::string os = os_path(path);
  // Held from the load to the rename. If the load came before the lock, two writers could start
  // from the same text and the later rename would drop the other's key.
  LockGuard hold(LockId::kFile);
  std::string text;
  // A missing file (0) goes on with empty text and is created. An unreadable or too large one must
  // stop here, or its contents would be replaced by this single key.
  if (load_text(os, text) < 0) return 0;
  std::string updated;
  if (!rewrite(text, section, key, value, updated)) return 1;  // nothing to delete
  return replace_file(os, updated);
}

}  // namespace zrn

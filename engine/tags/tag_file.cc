/*
 * Carries out the template tags that open, read, write, close, delete, copy and rename files, and
 * those that read or write one value of a profile file. An executor reads its attributes into
 * local buffers with read_tag_head, expands the ones that hold values and has resolve_file_path
 * turn a logical path into a physical one under the permission rules before touching the disk.
 * Opened files live as records in the request's OpenFiles list; later tags find them by their As
 * name. The outcome reaches the template through the Ret variable, so many failures are reported
 * there without stopping the template.
 */
#include "engine/tags/tag_file.h"

#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>

#include "base/number.h"
#include "engine/core/compute.h"
#include "engine/core/context.h"
#include "engine/core/error_codes.h"
#include "engine/core/error_page.h"
#include "engine/core/file_path.h"
#include "engine/core/tag_head.h"
#include "engine/core/tag_result.h"
#include "engine/core/variables.h"
#include "platform/locks.h"
#include "platform/profile.h"
#include "runtime/log.h"

namespace zrn {
namespace {

// Expands `file` and finds its record; 0 when a given name has no record.
int look_up_record(RequestContext& ctx, TagKeyword& file, OpenFileRecord** record) {
  *record = nullptr;
  // Without a File attribute the call succeeds with a null record. Callers have to test for that:
  // reading and writing answer with an error page, closing treats it as nothing to do.
  if (!file.given) return 1;
  if (!expand_keyword(ctx, file)) return 0;
  *record = find_file_record(ctx, file.value);
  if (*record == nullptr) ctx_log(ctx, kLogError, "Error: No open file named ", file.value, "\n");
  if (*record != nullptr) flush_before_wait(ctx.reply);  // the tag reads or writes the file
  return *record != nullptr;
}

// The result serves both as the permission asked of resolve_file_path and as the mode of the open,
// so the two cannot disagree. An absent or unknown Mode falls back to reading.
const char* stream_mode(const char* mode) {
  if (mode == nullptr) return "r";
  if (text_compare_nocase(mode, "write") == 0) return "w";
  if (text_compare_nocase(mode, "append") == 0 || text_compare_nocase(mode, "insert") == 0) return "a+";
  return "r";
}

// The Lock text names what other openers are denied, not what this one may do: "Write" lets others
// read but not write. An absent or unknown text denies nothing.
ShareMode share_mode(const char* lock) {
  if (lock == nullptr) return ShareMode::kDenyNone;
  if (text_compare_nocase(lock, "Read") == 0) return ShareMode::kDenyRead;
  if (text_compare_nocase(lock, "Write") == 0) return ShareMode::kDenyWrite;
  if (text_compare_nocase(lock, "Read Write") == 0) return ShareMode::kDenyReadWrite;
  return ShareMode::kDenyNone;
}

bool has_line_break(const char* text) { return std::strpbrk(text, "\r\n") != nullptr; }

// An "a+" stream turns between reading and writing only through a seek.
void turn_to_writing(OpenFileRecord& record) {
  // C requires a seek between reading and writing on an update stream. Writing starts at 0 after
  // an open, so the first write goes through this seek as well; later writes in a row need none.
  if (!record.writing) guarded_fseek(record.file, 0, SEEK_END);
  record.writing = 1;
}

void turn_to_reading(OpenFileRecord& record) {
  // A seek by 0 from the current place satisfies the same rule without moving, so reading goes on
  // where the last write ended.
  if (record.writing) guarded_fseek(record.file, 0, SEEK_CUR);
  record.writing = 0;
}

// 1 when the Ret variable of the record does not say the file is unread.
int ret_allows_reading(RequestContext& ctx, const OpenFileRecord& record) {
  // Without a Ret name there is no variable to consult, and nothing stands in the way of reading.
  if (record.ret.is_null()) return 1;
  char name[kFileKeywordSize];
  text_copy_bounded(name, sizeof name, record.ret.c_str());
  // Ret may be written as name or #name#. The marks are taken off here and one pair put back
  // below, so both spellings look up the same variable.
  strip_enclosing_char(name, '#');
  // The variable (an element when the name has an index) is looked up; its
  // value ("EOF", "NOEOF", "1") is taken as it is, never read as an
  // expression of its own.
  std::string lookup = std::string("#") + name + "#";
  auto value = std::make_unique<char[]>(kValueBufferSize);
  if (compute_exp(ctx, lookup.c_str(), value.get(), kValueBufferSize, kNoRow) != ComputeResult::kOk) return 0;
  if (text_compare_nocase(value.get(), "False") == 0) {
    ctx_log(ctx, kLogError, "Error: File can not be read as it is not opened\n");
    return 0;
  }
  return 1;
}

// Logs the outcome of a delete, copy or rename and sets its Ret variable.
int finish_file_operation(RequestContext& ctx, const TagKeyword& ret, bool done) {
  ctx_log(ctx, kLogTrace, done ? " succeeded\n" : " failed\n");
  set_result_variable(ctx, ret, done ? "1" : "0");
  return kTagGoOn;
}

bool same_file(const char* a, const char* b) {
  // Equal names are caught without touching the disk. Otherwise device and inode are compared,
  // which also finds one file reached through two names, such as a hard or symbolic link. A target
  // that does not exist yet fails stat and counts as a different file.
  if (std::strcmp(a, b) == 0) return true;
  struct stat sa, sb;
  return ::stat(a, &sa) == 0 && ::stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Closes a stream when it goes out of scope (guarded close).
struct StreamCloser {
  void operator()(FILE* file) const { guarded_fclose(file); }
};
using Stream = std::unique_ptr<FILE, StreamCloser>;

// Shared by the line and character tags. Result is the name of the variable to fill, so unlike
// File it is not expanded here.
int read_into(RequestContext& ctx, Parser& p, const char* text, FileUnit unit) {
  char file_name[kFileKeywordSize] = "", result[kFileKeywordSize] = "";
  TagKeyword keys[] = {{"file", file_name, kFileKeywordSize}, {"result", result, kFileKeywordSize}};
  if (!read_tag_head(ctx, p, text, file_get_keywords(), keys, std::size(keys))) return kTagStop;
  OpenFileRecord* record = nullptr;
  if (!look_up_record(ctx, keys[0], &record)) return kTagStop;
  if (record == nullptr || !keys[1].given || result[0] == '\0') return fail_with_error_page(ctx, kErrFileNotOpen);
  return file_read_into_var(ctx, *record, unit, result);
}

}  // namespace

// Covers records destroyed with their stream still open. close_file_record sets file to null after
// closing, so a stream is not closed twice.
OpenFileRecord::~OpenFileRecord() {
  if (file != nullptr) guarded_fclose(file);
}

void OpenFiles::end(RequestContext& ctx) { close_all_files(ctx); }

int close_file_record(RequestContext& ctx, OpenFileRecord* record) {
  if (record == nullptr) return 1;
  if (record->file != nullptr) {
    guarded_fclose(record->file);
    record->file = nullptr;
  }
  // Has to come before the erase below: the list owns the record, and erasing it destroys the name
  // used here.
  ctx_log(ctx, kLogTrace, "Close File: ", record->name.c_str(), "\n");
  std::vector<std::unique_ptr<OpenFileRecord>>& records = open_files(ctx).records;
  for (auto it = records.begin(); it != records.end(); ++it) {
    if (it->get() == record) {
      // Destroys the record, so the caller's pointer is dead from here on. The iterator is invalid
      // as well, which is why the loop is left at once.
      records.erase(it);
      break;
    }
  }
  return 1;
}

// Each round removes the front record, so the loop ends when the list is empty. Going through
// close_file_record gives every file the same trace line as an explicit close.
void close_all_files(RequestContext& ctx) {
  std::vector<std::unique_ptr<OpenFileRecord>>& records = open_files(ctx).records;
  while (!records.empty()) close_file_record(ctx, records.front().get());
}

OpenFileRecord* new_file_record(RequestContext& ctx) {
  std::vector<std::unique_ptr<OpenFileRecord>>& records = open_files(ctx).records;
  // The list holds pointers to the records and not the records themselves, so the address returned
  // stays valid while the list grows. It ends when the record is closed.
  records.push_back(std::make_unique<OpenFileRecord>());
  return records.back().get();
}

OpenFileRecord* find_file_record(RequestContext& ctx, const char* name) {
  // Records are searched in the order they were opened and names compared without case, so of two
  // records with the same As name the older one is found until it is closed.
  for (const auto& record : open_files(ctx).records) {
    if (!record->as.is_null() && text_compare_nocase(record->as.get(), name) == 0) return record.get();
  }
  return nullptr;
}

// Returns 0 only without a name or when the path is refused. A file that passes the rules but
// cannot be opened still gives 1 with a null stream, and the template learns of it from "0" in
// Ret.
int open_file_record(RequestContext& ctx, OpenFileRecord& record, const char* password, OutsideMark name_outside) {
  if (record.name.is_null()) return 0;
  const char* mode = stream_mode(record.mode.get());
  char physical[kFilePathSize];
  if (!resolve_file_path(ctx, record.name.get(), physical, sizeof physical, mode, password, name_outside)) return 0;
  std::string name = record.name.get();
  // Done after the path is resolved, so the rules see the name as the template gave it. The record
  // keeps the logical name with backslashes, and that is the name the log messages use.
  for (char& ch : name) {
    if (ch == '/') ch = '\\';
  }
  text_assign(record.name, name.c_str());
  ctx_log(ctx, kLogTrace, "File Name=", physical, "\n");
  // The check comes first because opening some kinds of file could block or have effects of its
  // own. The deny mode from Lock is applied by the open itself.
  record.file = openable_file(physical) ? guarded_fsopen(physical, mode, share_mode(record.lock.get())) : nullptr;
  record.writing = 0;
  if (!record.ret.is_null()) {
    assign_variable(ctx, record.ret.get(), record.file != nullptr ? "1" : "0", kNoRow);
    if (record.file == nullptr) ctx_log(ctx, kLogWarning, "Warning: File open on ", record.name.get(), " failed!\n");
  }
  return 1;
}

int file_read_into_var(RequestContext& ctx, OpenFileRecord& record, FileUnit unit, const char* result) {
  if (record.file == nullptr) return 0;
  // Asked before the stream is turned or read, so a refused read leaves the position where it was.
  if (!ret_allows_reading(ctx, record)) return 0;
  turn_to_reading(record);
  // A longer line is handed out in pieces: reading stops at the limit and the next call goes on
  // from there. In character mode the limit is 1, and a line break gives an empty result, so "a",
  // a line feed and "b" are read as "a", "" and "b".
  int32_t limit = unit == FileUnit::kLine ? kMaxLineChars : 1;
  std::string line;
  bool at_end = false;
  for (;;) {
    // The request's own stream: read without the file lock.
    int ch = std::getc(record.file);
    if (ch == EOF) {
      // Set only when this call itself met the end. A last line "abc" without a line break arrives
      // together with "EOF"; with one, it arrives with "NOEOF" and the next call gives an empty
      // text with "EOF".
      at_end = true;
      break;
    }
    if (ch == '\n' || ch == '\r') break;
    line += static_cast<char>(ch);
    if (static_cast<int32_t>(line.size()) >= limit) break;
  }
  // The text is marked as an outside value, since it comes from a file and not from the template.
  // Ret is updated only after this succeeds, so a failed assignment leaves its old state.
  if (!assign_variable(ctx, result, line.c_str(), kNoRow, kOutsideValue)) return 0;
  if (!record.ret.is_null()) assign_variable(ctx, record.ret.get(), at_end ? "EOF" : "NOEOF", kNoRow);
  ctx_log(ctx, kLogTrace, "File Read Result=", line.c_str(), "\n");
  return 1;
}

int file_write_text(RequestContext& ctx, OpenFileRecord& record, FileUnit unit, const char* text) {
  if (record.file == nullptr) return 0;
  // A length of 0 passes the test below, because writing nothing returns 0: an empty text counts
  // as written, and a line write then adds just the line break.
  size_t length = static_cast<size_t>(text_len(text));
  bool written;
  {
    // Held over the seek, the text and the line break together, so that another holder of the file
    // lock cannot come in between them. The log calls come after it is released.
    LockGuard hold(LockId::kFile);
    turn_to_writing(record);
    written = guarded_fwrite(text, 1, length, record.file) == length;
    if (written && unit == FileUnit::kLine) written = guarded_fwrite("\n", 1, 1, record.file) == 1;
  }
  ctx_log(ctx, kLogTrace, "Write to file with: ", text, "\n");
  if (!written) {
    ctx_log(ctx, kLogError, "Error: Write to file failed: ", record.name.c_str(), "\n");
    return 0;
  }
  return 1;
}

int copy_file(RequestContext& ctx, const char* from, const char* to) {
  // Must come before the target is opened: "wb" empties the file at once, and a file copied onto
  // itself would lose its contents before the first read.
  if (same_file(from, to)) {
    ctx_log(ctx, kLogError, "Error: A file can not be copied onto itself\n");
    return 0;
  }
  if (!openable_file(from) || !openable_file(to)) return 0;
  Stream source(guarded_fopen(from, "rb"));
  if (!source) return 0;
  Stream target(guarded_fopen(to, "wb"));
  if (!target) return 0;
  char block[kCopyBlockSize];
  for (;;) {
    size_t n = guarded_fread(block, 1, sizeof block, source.get());
    if (n > 0 && guarded_fwrite(block, 1, n, target.get()) != n) return 0;
    // A short block means the end of the file or a read error; the ferror test below tells them
    // apart. With a size that is an exact multiple of the block, one more read returns 0 and ends
    // the loop.
    if (n < sizeof block) break;
  }
  if (std::ferror(source.get())) return 0;
  // Buffered data may be written only on closing, so a full disk can show up here and has to count
  // as a failed copy. release() takes the stream from its owner first, or it would be closed a
  // second time.
  return guarded_fclose(target.release()) == 0 ? 1 : 0;
}

// zrnFileOpen [Name | Mode | Lock | As | Password | Ret = value]... >
int tag_file_open(RequestContext& ctx, Parser& p, const char* text) {
  OpenFileRecord* record = new_file_record(ctx);
  char name[kFileKeywordSize] = "", mode[kFileKeywordSize] = "", lock[kFileKeywordSize] = "";
  char as[kFileKeywordSize] = "", password[kFileKeywordSize] = "", ret[kFileKeywordSize] = "";
  TagKeyword keys[] = {{"name", name, kFileKeywordSize},         {"mode", mode, kFileKeywordSize},
                       {"lock", lock, kFileKeywordSize},         {"as", as, kFileKeywordSize},
                       {"Password", password, kFileKeywordSize}, {"ret", ret, kFileKeywordSize}};
  int ok = read_tag_head(ctx, p, text, file_open_keywords(), keys, std::size(keys));
  // Expands the first five attributes. Ret, the sixth, stays as written because it names the
  // variable to set; expanding it would put its value in place of its name.
  for (size_t i = 0; ok && i < 5; ++i) ok = expand_keyword(ctx, keys[i]);
  if (ok) {
    // Runs in step with keys, so both have to change together. The null entry is the password: it
    // is used for this open and not kept in the record.
    HeapText* slots[] = {&record->name, &record->mode, &record->lock, &record->as, nullptr, &record->ret};
    for (size_t i = 0; i < std::size(keys); ++i) {
      if (slots[i] != nullptr && keys[i].given) text_assign(*slots[i], keys[i].value);
    }
    ok = open_file_record(ctx, *record, password, keys[0].outside);
  }
  // Reached on success and failure alike, since the steps above only set ok and do not return
  // early.
  explicit_bzero(password, sizeof password);
  return ok;
}

// zrnFileGetLine [File | Result = value]... >
int tag_file_get_line(RequestContext& ctx, Parser& p, const char* text) {
  return read_into(ctx, p, text, FileUnit::kLine);
}

// zrnFileGetChar [File | Result = value]... >
int tag_file_get_char(RequestContext& ctx, Parser& p, const char* text) {
  return read_into(ctx, p, text, FileUnit::kChar);
}

// zrnFilePutLine | zrnFilePutChar [File | Value = value]... >
int tag_file_put(RequestContext& ctx, Parser& p, const char* text, FileUnit unit) {
  char file_name[kFileKeywordSize] = "";
  auto value = std::make_unique<char[]>(kFileValueSize);
  value[0] = '\0';
  TagKeyword keys[] = {{"file", file_name, kFileKeywordSize}, {"value", value.get(), kFileValueSize}};
  if (!read_tag_head(ctx, p, text, file_put_keywords(), keys, std::size(keys))) return kTagStop;
  OpenFileRecord* record = nullptr;
  if (!look_up_record(ctx, keys[0], &record)) return kTagStop;
  // Tests the attribute as written, before it is expanded. Value="" gives the error page, while a
  // variable that turns out to be empty passes and is written as an empty text.
  if (record == nullptr || value[0] == '\0') return fail_with_error_page(ctx, kErrFileNotOpen);
  if (!expand_keyword(ctx, keys[1])) return kTagStop;
  return file_write_text(ctx, *record, unit, value.get());
}

// zrnFileClose [File = value] >
int tag_file_close(RequestContext& ctx, Parser& p, const char* text) {
  char file_name[kFileKeywordSize] = "";
  TagKeyword keys[] = {{"file", file_name, kFileKeywordSize}};
  if (!read_tag_head(ctx, p, text, file_close_keywords(), keys, std::size(keys))) return kTagStop;
  OpenFileRecord* record = nullptr;
  if (!look_up_record(ctx, keys[0], &record)) return kTagStop;
  // Closing without a File attribute passes a null record, which counts as done.
  return close_file_record(ctx, record);
}

// zrnFileDelete [Name | Password | Ret = value]... >
int tag_file_delete(RequestContext& ctx, Parser& p, const char* text) {
  char name[kFileKeywordSize] = "", password[kFileKeywordSize] = "", ret[kFileKeywordSize] = "";
  TagKeyword keys[] = {{"name", name, kFileKeywordSize},
                       {"Password", password, kFileKeywordSize},
                       {"ret", ret, kFileKeywordSize}};
  // The chain stops at the first failing step. Ret is left unexpanded because it is a variable
  // name.
  int ok = read_tag_head(ctx, p, text, file_delete_keywords(), keys, std::size(keys)) && expand_keyword(ctx, keys[0]) &&
           expand_keyword(ctx, keys[1]);
  char physical[kShortFilePathSize];
  if (ok) {
    ctx_log(ctx, kLogTrace, "Delete File: ", name);
    ok = resolve_file_path(ctx, name, physical, sizeof physical, "w", password, keys[0].outside);
  }
  explicit_bzero(password, sizeof password);
  // physical is filled only when the path was resolved, so this return has to stay ahead of the
  // removal.
  if (!ok) return kTagStop;
  return finish_file_operation(ctx, keys[2], guarded_remove(physical) == 0);
}

namespace {

enum class FileMove : uint8_t { kCopy, kRename };

// zrnFileCopy and zrnFileRename.
int copy_or_rename(RequestContext& ctx, Parser& p, const char* text, FileMove move) {
  const bool rename = move == FileMove::kRename;
  char from[kFileKeywordSize] = "", to[kFileKeywordSize] = "", ret[kFileKeywordSize] = "";
  char from_password[kFileKeywordSize] = "", to_password[kFileKeywordSize] = "";
  TagKeyword keys[] = {{"from", from, kFileKeywordSize},
                       {"to", to, kFileKeywordSize},
                       {"fromPassword", from_password, kFileKeywordSize},
                       {"toPassword", to_password, kFileKeywordSize},
                       {"ret", ret, kFileKeywordSize}};
  int ok = read_tag_head(ctx, p, text, file_move_keywords(), keys, std::size(keys));
  // Both paths and both passwords are expanded; Ret, the fifth, is left as the name of a variable.
  for (size_t i = 0; ok && i < 4; ++i) ok = expand_keyword(ctx, keys[i]);
  char from_physical[kShortFilePathSize], to_physical[kShortFilePathSize];
  if (ok) {
    ctx_log(ctx, kLogTrace, rename ? "Rename File: " : "Copy File: ", from);
    ctx_log(ctx, kLogTrace, "To File: ", to);
    // Renaming takes the file away from its old name: that needs write
    // access to the source as well.
    ok = resolve_file_path(ctx, from, from_physical, sizeof from_physical, rename ? "r+" : "r", from_password,
                           keys[0].outside) &&
         resolve_file_path(ctx, to, to_physical, sizeof to_physical, "w", to_password, keys[1].outside);
  }
  // Both passwords are wiped before the early return below, so a refused path clears them too.
  explicit_bzero(from_password, sizeof from_password);
  explicit_bzero(to_password, sizeof to_password);
  if (!ok) return kTagStop;
  // The two calls report differently: rename gives 0 for success, copy_file gives 1.
  bool done = rename ? guarded_rename(from_physical, to_physical) == 0 : copy_file(ctx, from_physical, to_physical) == 1;
  return finish_file_operation(ctx, keys[4], done);
}

}  // namespace

// zrnFileCopy [From | To | FromPassword | ToPassword | Ret = value]... >
int tag_file_copy(RequestContext& ctx, Parser& p, const char* text) {
  return copy_or_rename(ctx, p, text, FileMove::kCopy);
}

// zrnFileRename [From | To | FromPassword | ToPassword | Ret = value]... >
int tag_file_rename(RequestContext& ctx, Parser& p, const char* text) {
  return copy_or_rename(ctx, p, text, FileMove::kRename);
}

namespace {

// The Size of zrnGetProfile: absent, 0 or outside 1 to 1,024 is 1,024.
int32_t profile_size(RequestContext& ctx, const TagKeyword& size, const RowContext& row, int* ok) {
  *ok = 1;
  if (!size.given) return kProfileValueSize;
  char value[kValueBufferSize];
  if (compute_exp(ctx, size.value, value, sizeof value, row) != ComputeResult::kOk) {
    *ok = 0;
    return 0;
  }
  // Starting at 0 puts a value without a leading number under n < 1 and so at the full size. A
  // Size of 20 is kept, 0 or 1500 becomes 1,024.
  int32_t n = 0;
  read_int_prefix(value, &n);
  return n < 1 || n > kProfileValueSize ? kProfileValueSize : n;
}

int profile_get(RequestContext& ctx, const char* physical, const char* section, const char* key,
                const TagKeyword& result, int32_t size) {
  char value[kProfileValueSize];
  read_profile_string(physical, section, key, "", value, size);
  // The default is an empty text, so a missing key and a key with an empty value look alike here.
  // Both log the warning and set the result variable to an empty text, and the template goes on.
  if (value[0] == '\0') {
    std::string warning = std::string("Warning: value not found for ") + key + " in section " + section + "\n";
    ctx_log(ctx, kLogWarning, warning.c_str());
  }
  set_result_variable(ctx, result, value, kOutsideValue);
  return kTagGoOn;
}

int profile_put(RequestContext& ctx, const char* physical, const char* section, const char* key,
                const char* value) {
  // A profile is read line by line, so a break inside one of these texts would end its entry early
  // and the rest would stand as a line of its own, perhaps as another key or section. Such a write
  // is refused before the file is touched.
  if (has_line_break(section) || has_line_break(key) || has_line_break(value)) {
    ctx_log(ctx, kLogError, "Error: Line break in a profile section, key or value\n");
    return kTagStop;
  }
  if (!write_profile_string(physical, section, key, value)) {
    ctx_log(ctx, kLogError, "Error: Profile write failed on file: ", physical, "\n");
    return kTagStop;
  }
  return kTagGoOn;
}

}  // namespace

// zrnGetProfile | zrnPutProfile [Section | Key | File | Password | Size | Result | Value = value]... >
int tag_profile(RequestContext& ctx, Parser& p, const char* text, ProfileAccess access) {
  return tag_profile_row(ctx, p, text, access, kNoRow);
}

int tag_profile_row(RequestContext& ctx, Parser& p, const char* text, ProfileAccess access,
                    const RowContext& row) {
  const bool put = access == ProfileAccess::kPut;
  char section[kFileKeywordSize] = "", key[kFileKeywordSize] = "", file[kFileKeywordSize] = "";
  char password[kFileKeywordSize] = "", size[kFileKeywordSize] = "";
  // Kept on the heap because kFileValueSize is meant for whole values. For zrnGetProfile only the
  // first kFileKeywordSize bytes are offered, as the buffer then holds just a variable name.
  auto result = std::make_unique<char[]>(kFileValueSize);
  result[0] = '\0';
  TagKeyword keys[] = {{"section", section, kFileKeywordSize},
                       {"key", key, kFileKeywordSize},
                       {"file", file, kFileKeywordSize},
                       {"Password", password, kFileKeywordSize},
                       {"size", size, kFileKeywordSize},
                       // `result` and `value` are one keyword: the result
                       // variable of zrnGetProfile, the value of zrnPutProfile.
                       {"result", result.get(), put ? kFileValueSize : kFileKeywordSize},
                       {"value", result.get(), put ? kFileValueSize : kFileKeywordSize}};
  int ok = read_tag_head(ctx, p, text, profile_keywords(), keys, std::size(keys));
  // Result and Value share one buffer, so their given flags are merged into keys[5], and the code
  // below looks at that entry alone.
  keys[5].given = keys[5].given || keys[6].given;
  // Section, key, file and password are expanded against the row. Size is left out because
  // profile_size computes it as a number.
  for (size_t i = 0; ok && i < 4; ++i) ok = expand_keyword(ctx, keys[i], row);
  // Only for a write is the shared buffer a value to expand; for a read it names the variable that
  // receives the result.
  if (ok && put) ok = expand_keyword(ctx, keys[5], row);
  int32_t limit = ok ? profile_size(ctx, keys[4], row, &ok) : 0;
  // Tested after expansion, so an attribute whose variable is empty is refused like a missing one.
  if (ok && (section[0] == '\0' || key[0] == '\0' || file[0] == '\0')) {
    ok = fail_with_error_page(ctx, kErrProfileFields,
                              "Error: section, key, and fname fields should have values\n");
  }
  // A profile path keeps at most 255 characters; a longer one is refused
  // like a path outside every entry.
  char physical[kFilePathSize];
  // The length tested is that of the expanded File text, not of the physical path: a short logical
  // name may resolve to a path that uses the whole buffer.
  int32_t room = text_len(file) < kShortFilePathSize ? kFilePathSize : kShortFilePathSize;
  if (ok) ok = resolve_file_path(ctx, file, physical, room, put ? "w" : "r", password, keys[2].outside);
  explicit_bzero(password, sizeof password);
  if (!ok) return kTagStop;
  if (put) return profile_put(ctx, physical, section, key, result.get());
  return profile_get(ctx, physical, section, key, keys[5], limit);
}

}  // namespace zrn

// The file and profile tags: zrnFileOpen, zrnFileGetLine, zrnFileGetChar,
// zrnFilePutLine, zrnFilePutChar, zrnFileClose, zrnFileDelete, zrnFileCopy,
// zrnFileRename, zrnGetProfile and zrnPutProfile.
//
// Every path goes through resolve_file_path (engine/core/file_path.h). The tags
// read their keywords ("keyword = value", in any order, ignoring case) up to
// ">"; a keyword without "=" or a value too long for its field fails the
// tag. Values have their #...# expressions expanded (a result that would not
// fit fails the tag); result and Ret keywords name variables and are not
// expanded. A password keyword not given counts as ""; its evaluation
// leaves no trace in the log.
//
// zrnFileOpen appends an open-file record to the request's list; the others
// find it by its `as` name. Files are text files (CR LF read as a line end,
// lines written with LF), opened with the share mode of `lock` ("Read",
// "Write", "Read Write"). Modes: none or "read" reads, "write" creates or
// truncates, "append" and "insert" append and also read.
//
// Results of the tags: 1 go on, 0 the template stops. A failing open,
// delete, copy or rename of an allowed path only sets Ret ("1"/"0") and
// logs; reads set Ret to "EOF" or "NOEOF". zrnFileCopy copies bytes and
// never onto the file itself; zrnFileRename never replaces a file and needs
// write access to its source as well as to its target. zrnPutProfile
// refuses a section, key or value holding a line end.
//
// The open-file records are the file tags' part of the request context
// (OpenFiles, made on first use by open_files; engine/core/role_slot.h):
// end_request closes every file still open, each with its "Close File: "
// log line, after the request's end line.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "base/text.h"
#include "engine/core/context.h"
#include "engine/core/role_slot.h"
#include "engine/core/variable_list.h"
#include "lang/parser.h"

namespace zrn {

struct RowContext;

// One file a template opened with zrnFileOpen.
struct OpenFileRecord {
  HeapText name;   // the path as the template gave it
  HeapText mode;
  HeapText lock;
  HeapText as;     // handle name the other file tags find it by
  HeapText ret;    // result variable name (not expanded)
  FILE* file = nullptr;  // null when the open failed
  uint8_t writing = 0;   // the last operation on file was a write

  OpenFileRecord() = default;
  ~OpenFileRecord();  // closes a file still open (guarded close)
  OpenFileRecord(const OpenFileRecord&) = delete;
  OpenFileRecord& operator=(const OpenFileRecord&) = delete;
};

// The files the request's template opened, in the order of their opens.
struct OpenFiles : RoleState {
  std::vector<std::unique_ptr<OpenFileRecord>> records;

  // Closes every file (close_all_files).
  void end(RequestContext& ctx) override;
};

// The request's open files, made empty on first use.
inline OpenFiles& open_files(RequestContext& ctx) { return ctx.files.get_or_make(); }

// Closes and unlinks one open-file record: its file is closed when open and
// the log gets "Close File: " and its Name. A null record does nothing.
// Always 1.
int close_file_record(RequestContext& ctx, OpenFileRecord* record);
// close_file_record on the first record until none is left.
void close_all_files(RequestContext& ctx);

constexpr int32_t kFileKeywordSize = 1024;     // a keyword value: 1,023 characters
constexpr int32_t kFileValueSize = 8192;       // the value of the put tags and zrnPutProfile
constexpr int32_t kMaxLineChars = 16383;       // one zrnFileGetLine
constexpr int32_t kCopyBlockSize = 1024;       // zrnFileCopy moves blocks of this size
constexpr int32_t kProfileValueSize = 1024;    // zrnGetProfile's largest Size

// Appends an empty record to the request's open-file list.
OpenFileRecord* new_file_record(RequestContext& ctx);
// Opens the record's file (Name, Mode, Lock, Ret set; name_outside: the
// outside marks read to build the Name). 1 whether or not the file opened
// (Ret tells); 0 when the record has no Name or the path is refused.
int open_file_record(RequestContext& ctx, OpenFileRecord& record, const char* password, OutsideMark name_outside);
// The first record whose `as` equals the name ignoring case, or null.
OpenFileRecord* find_file_record(RequestContext& ctx, const char* name);
// What a file tag reads or writes: a line (zrnFileGetLine, zrnFilePutLine)
// or a character (zrnFileGetChar, zrnFilePutChar).
enum class FileUnit : uint8_t { kChar, kLine };
// Reads a line or one character into the result variable.
int file_read_into_var(RequestContext& ctx, OpenFileRecord& record, FileUnit unit, const char* result);
// Writes the text, with a line end for kLine. 0 when the file is not open
// or the write fails.
int file_write_text(RequestContext& ctx, OpenFileRecord& record, FileUnit unit, const char* text);
// Copies the bytes of one resolved file to another. 1 or 0.
int copy_file(RequestContext& ctx, const char* from, const char* to);

int tag_file_open(RequestContext& ctx, Parser& p, const char* text);
int tag_file_get_line(RequestContext& ctx, Parser& p, const char* text);
int tag_file_get_char(RequestContext& ctx, Parser& p, const char* text);
int tag_file_put(RequestContext& ctx, Parser& p, const char* text, FileUnit unit);
int tag_file_close(RequestContext& ctx, Parser& p, const char* text);
int tag_file_delete(RequestContext& ctx, Parser& p, const char* text);
int tag_file_copy(RequestContext& ctx, Parser& p, const char* text);
int tag_file_rename(RequestContext& ctx, Parser& p, const char* text);
// The profile tags: zrnGetProfile reads a key, zrnPutProfile writes one.
enum class ProfileAccess : uint8_t { kGet, kPut };
int tag_profile(RequestContext& ctx, Parser& p, const char* text, ProfileAccess access);
// The same inside a printed row (a table cell): the values and Size see the
// row's column names too.
int tag_profile_row(RequestContext& ctx, Parser& p, const char* text, ProfileAccess access,
                    const RowContext& row);

}  // namespace zrn

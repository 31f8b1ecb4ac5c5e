#include "engine/tags/tag_run.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/text.h"
#include "engine/core/builtin.h"
#include "engine/core/context.h"
#include "engine/core/error_codes.h"
#include "engine/core/error_page.h"
#include "engine/core/substitute.h"
#include "engine/core/tag_head.h"
#include "engine/core/tag_result.h"
#include "engine/core/variables.h"
#include "platform/clock.h"
#include "platform/locks.h"
#include "platform/process.h"
#include "platform/textfile.h"
#include "runtime/config.h"
#include "runtime/log.h"
#include "runtime/tempname.h"

namespace zrn {
namespace {

constexpr int32_t kSize = kRunKeywordSize;

// A descriptor closed when it goes.
class OwnedFd {
 public:
  explicit OwnedFd(int fd = -1) : fd_(fd) {}
  ~OwnedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  int get() const { return fd_; }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// A temporary file removed when it goes, on every path.
class TempFile {
 public:
  TempFile() = default;
  ~TempFile() {
    if (!path_.empty()) guarded_remove(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  int make() {
    char name[kTempNameSize];
    if (!make_temp_name(name)) return 0;
    path_ = name;
    return 1;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

int refuse(RequestContext& ctx, const char* why) {
  ctx_log(ctx, kLogError, "Error: ", why, "\n");
  return kTagStop;
}

// zrnRun is enabled and the request may run programs; otherwise 10610.
int run_allowed(RequestContext& ctx, const Settings& settings) {
  if (settings.zrn_run_enabled != 0 && ctx.perms.perm_run) return 1;
  return fail_with_error_page(ctx, kErrRunDisabled, "Error: ZrnRun is disabled\n");
}

// The password given matches ZrnRunPassword when that is set; otherwise
// 10620 (the password given is not logged).
int password_accepted(RequestContext& ctx, const Settings& settings, const char* given) {
  const char* stored = settings.zrn_run_password.get();
  if (text_is_empty(stored) || text_same_secret(given, stored, false)) return 1;
  return fail_with_error_page(ctx, kErrWrongRunPassword, "Error: Wrong password: ",
                              ", you provide the wrong Password to execute zrnRun\n");
}

// The wait in milliseconds: kWaitForever without timeout or for INFINITE,
// else a whole number of seconds, 0 or more. 0 when the value is neither.
int read_timeout(RequestContext& ctx, const TagKeyword& timeout, int64_t* wait_ms) {
  *wait_ms = kWaitForever;
  if (!timeout.given) return 1;
  char value[kValueBufferSize];
  if (compute_exp(ctx, timeout.value, value, sizeof value, kNoRow) != ComputeResult::kOk) return 0;
  if (text_compare_nocase(value, "INFINITE") == 0) return 1;
  int32_t seconds = 0;
  if (!read_whole_int(value, &seconds) || seconds < 0) {
    return refuse(ctx, "The timeout of zrnRun is no whole number of seconds");
  }
  *wait_ms = static_cast<int64_t>(seconds) * 1000;
  return 1;
}

// How the output path passed its check (check_output_path).
enum class OutputPathCheck { kOwn, kClientName, kLeavesFolder };

// Whether the characters of the output path that came from outside values
// name nothing but file names: none is "/", "\\" or NUL, and no component
// that holds one is "." or "..". kOwn when none of its characters came
// from outside.
OutputPathCheck check_output_path(const CommandLine& output) {
  const std::string& path = output.text;
  bool outside = false;
  size_t start = 0;
  for (size_t at = 0; at <= path.size(); ++at) {
    if (at < path.size() && output.as_is[at]) {
      outside = true;
      char ch = path[at];
      if (ch == '/' || ch == '\\' || ch == '\0') return OutputPathCheck::kLeavesFolder;
    }
    if (at < path.size() && path[at] != '/') continue;
    // The component [start, at) ends here.
    size_t length = at - start;
    bool marked = false;
    for (size_t i = start; i < at; ++i) marked = marked || output.as_is[i];
    if (marked && (length == 1 || length == 2) && path.compare(start, length, std::string(length, '.')) == 0) {
      return OutputPathCheck::kLeavesFolder;
    }
    start = at + 1;
  }
  return outside ? OutputPathCheck::kClientName : OutputPathCheck::kOwn;
}

// Opens the output path below its own folder without following a link:
// the folder before the first component that holds an outside value's
// characters is opened as the template names it, every component from
// there on with O_NOFOLLOW. -1 on failure (*link set when a component
// is a symbolic link).
int open_output_below(const CommandLine& output, bool* link) {
  *link = false;
  const std::string& path = output.text;
  size_t first_marked = 0;
  while (first_marked < path.size() && !output.as_is[first_marked]) ++first_marked;
  size_t slash = path.rfind('/', first_marked);  // npos: the folder is the working folder
  OwnedFd folder(slash == std::string::npos
                     ? -1
                     : ::open(slash == 0 ? "/" : path.substr(0, slash).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (slash != std::string::npos && folder.get() < 0) return -1;
  int at = slash == std::string::npos ? AT_FDCWD : folder.get();
  OwnedFd walked;
  size_t start = slash == std::string::npos ? 0 : slash + 1;
  for (size_t end = path.find('/', start); end != std::string::npos; end = path.find('/', start)) {
    std::string name = path.substr(start, end - start);
    start = end + 1;
    if (name.empty()) continue;
    int next = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      struct stat st;
      *link = ::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
      return -1;
    }
    walked.reset(next);
    at = next;
  }
  int fd = ::openat(at, path.c_str() + start, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  *link = fd < 0 && errno == ELOOP;
  return fd;
}

// The file that receives the program's output: the temporary file made for
// outvar, or the path after ">" (created or emptied). -1 on failure.
// *link is set when an outside value named a symbolic link.
int open_output(const CommandLine& output, bool temporary, OutputPathCheck check, bool* link) {
  *link = false;
  if (check == OutputPathCheck::kClientName) return open_output_below(output, link);
  int flags = O_WRONLY | O_TRUNC | O_CLOEXEC | (temporary ? O_NOFOLLOW : O_CREAT);
  return ::open(output.text.c_str(), flags, 0666);
}

// Fails the tag for an output path that an outside value would take out of
// its folder or onto a link, naming the template.
int refuse_output_path(RequestContext& ctx, const char* why) {
  ctx_log(ctx, kLogError, "Error: The output file of zrnRun in ", ctx.run.template_path.c_str(), why);
  return 0;
}

// The wait for the program, kept within the request's time limit: a
// worker never waits past it, with a time-out or without.
int64_t wait_within_time_limit(const RequestContext& ctx, int64_t wait_ms) {
  if (ctx.run.run_deadline_ms == 0) return wait_ms;
  int64_t left = ctx.run.run_deadline_ms - now_ms();
  if (left < 0) left = 0;
  return wait_ms == kWaitForever || wait_ms > left ? left : wait_ms;
}

// Starts the program and waits for it. 0 when it could not be started.
int start_and_wait(RequestContext& ctx, const CommandLine& command, int output_fd, int64_t wait_ms) {
  const std::string& line = command.text;
  ctx_log(ctx, kLogTrace, "Begin run: ", line.c_str(), "\n");
  flush_before_wait(ctx.reply);
  pid_t pid = 0;
  int error = start_program(split_command_line(line.c_str(), &command.as_is), output_fd, ErrorOutput::kServers, &pid);
  if (error != 0) {
    char number[16];
    std::snprintf(number, sizeof number, "%d", error);
    // The line holds outside text when a value that read some was put in it.
    const bool outside = std::find(command.as_is.begin(), command.as_is.end(), true) != command.as_is.end();
    set_variable(ctx, "EXEFile", line.c_str(), 0, outside ? kOutsideValue : kNotOutside);
    return fail_with_error_page(ctx, kErrStartFailed, "Error: CreateProcess: ", number, "\n");
  }
  if (wait_program(pid, wait_within_time_limit(ctx, wait_ms)) == 0) {
    ctx_log(ctx, kLogWarning, "Warning: Timeout for ZrnRUN\n");
    reap_later(pid);
  }
  return 1;
}

// Gives the output the program wrote into the temporary file to outvar.
int take_output(RequestContext& ctx, const std::string& path, const char* outvar) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    ctx_log(ctx, kLogError, "Error: Temporary file: ", path.c_str(), " does not exist\n");
    return 1;
  }
  std::string output;
  if (!read_text_file(path.c_str(), output, kMaxRunOutput)) {
    return refuse(ctx, "No enough space to hold the output of executable file's output");
  }
  return assign_variable(ctx, outvar, output.c_str(), kNoRow, kOutsideValue);
}

// Runs the command line with its output going to the path ("": nowhere),
// or to a temporary file for outvar.
int run_command(RequestContext& ctx, const CommandLine& command, CommandLine output, const char* outvar,
                int64_t wait_ms) {
  TempFile temp;
  if (outvar != nullptr) {
    if (!temp.make()) return refuse(ctx, "No temporary file for the output of zrnRun");
    output.text = temp.path();
    output.as_is.assign(output.text.size(), false);
  }
  OutputPathCheck check = check_output_path(output);
  if (check == OutputPathCheck::kLeavesFolder) {
    return refuse_output_path(ctx, " is refused: a client value in it names no file of its folder\n");
  }
  bool link = false;
  OwnedFd out(output.text.empty() ? -1 : open_output(output, outvar != nullptr, check, &link));
  if (!output.text.empty() && out.get() < 0) {
    if (link) {
      return refuse_output_path(ctx, " is refused: a client value in it names a link\n");
    }
    ctx_log(ctx, kLogError, "Error: The output file of zrnRun can not be created: ", output.text.c_str(), "\n");
    return 0;
  }
  if (!start_and_wait(ctx, command, out.get(), wait_ms)) return 0;
  if (outvar != nullptr && !take_output(ctx, temp.path(), outvar)) return 0;
  ctx_log(ctx, kLogTrace, "End run\n");
  return 1;
}

// Expands exe or inpara, marking the characters that came from client
// values.
int expand_command_part(RequestContext& ctx, TagKeyword& key, std::vector<bool>& client) {
  client.clear();
  return !key.given || expand_expressions_marked(ctx, key.value, key.size, client, kNoRow);
}

// Appends text with its marks (one for each character, or none: unmarked).
void append_part(CommandLine& command, const char* text, const std::vector<bool>& client) {
  size_t length = std::strlen(text);
  command.text.append(text, length);
  command.as_is.insert(command.as_is.end(), client.begin(), client.end());
  command.as_is.resize(command.text.size(), false);
}

}  // namespace

void split_output_redirect(CommandLine& command, CommandLine& output) {
  output.text.clear();
  output.as_is.clear();
  std::string& line = command.text;
  size_t cut = 0;
  while (cut < line.size() && (line[cut] != '>' || command.as_is[cut])) ++cut;
  if (cut == line.size()) return;
  // Blanks and enclosing quotes of the template's own text are trimmed.
  auto own = [&](size_t at, char ch) { return line[at] == ch && !command.as_is[at]; };
  auto blank = [&](size_t at) { return own(at, ' ') || own(at, '\t'); };
  size_t first = cut + 1, end = line.size();
  while (first < end && blank(first)) ++first;
  while (end > first && blank(end - 1)) --end;
  if (end - first >= 2 && own(first, '"') && own(end - 1, '"')) {
    ++first;
    --end;
  }
  output.text = line.substr(first, end - first);
  output.as_is.assign(command.as_is.begin() + first, command.as_is.begin() + end);
  line.erase(cut);
  command.as_is.resize(cut);
}

// zrnRun [Exe | Type | InPara | OutVar | TimeOut | Password = value]... >
int tag_run(RequestContext& ctx, Parser& p, const char* text) {
  Settings settings = copy_settings(ctx.config);
  if (!run_allowed(ctx, settings)) return kTagStop;
  char exe[kSize] = "", type[kSize] = "", inpara[kSize] = "", outvar[kSize] = "", timeout[kSize] = "";
  char password[kSize] = "";
  TagKeyword keys[] = {{"exe", exe, kSize},    {"type", type, kSize},
                       {"inpara", inpara, kSize}, {"outvar", outvar, kSize},
                       {"timeout", timeout, kSize, true}, {"password", password, kSize}};
  std::vector<bool> exe_client, inpara_client;
  int ok = read_tag_head(ctx, p, text, run_keywords(), keys, std::size(keys)) &&
           expand_command_part(ctx, keys[0], exe_client) && expand_keyword(ctx, keys[1]) &&
           expand_command_part(ctx, keys[2], inpara_client) && expand_keyword(ctx, keys[5]);
  bool accepted = ok && password_accepted(ctx, settings, password);
  explicit_bzero(password, sizeof password);
  int64_t wait_ms = kWaitForever;
  if (!accepted || !read_timeout(ctx, keys[4], &wait_ms)) return kTagStop;
  CommandLine command;
  append_part(command, exe, exe_client);
  if (inpara[0] != '\0') {
    append_part(command, " ", {});
    append_part(command, inpara, inpara_client);
  }
  if (command.text.size() > static_cast<size_t>(kMaxCommandLine)) {
    return refuse(ctx, "The command line of zrnRun is longer than 1023 characters");
  }
  CommandLine output;
  split_output_redirect(command, output);
  return run_command(ctx, command, output, outvar[0] != '\0' ? outvar : nullptr, wait_ms);
}

}  // namespace zrn

/*
 * Drives one request: the special form fields are applied first, then the request is answered as
 * an information page, a template run or a plain file copy, in that order of preference.
 * handle_request takes its start time and a copy of the settings at the top and uses both again
 * for the appendices at the end. State passes between the steps through the request context: the
 * form target holds the action and the executed statements, the database session its queries and
 * their time, and the reply collects the output. Appendices must be written before the reply is
 * ended, and the request may be ended only after that, since ending it frees the queries that the
 * appendices print.
 */
#include "host/driver.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <netdb.h>
#include <unistd.h>

#include "engine/core/context.h"
#include "engine/core/error_codes.h"
#include "engine/core/error_page.h"
#include "engine/core/interpreter.h"
#include "engine/db/db_session.h"
#include "engine/forms/form_target.h"
#include "engine/forms/forms.h"
#include "engine/forms/special_fields.h"
#include "lang/parser.h"
#include "platform/clock.h"
#include "platform/host_address.h"
#include "platform/profile.h"
#include "proto/request.h"
#include "runtime/config.h"
#include "runtime/log.h"

namespace zrn {
namespace {

// The settings the driver reads, copied once per request.
struct DriverSettings {
  // Here it only decides whether the starting time is logged; any value but 0 switches that on.
  int32_t log_level = 0;
  int32_t echo_time = 0;
  int32_t echo_time_sql = 0;
  int32_t echo_sql = 0;
  int32_t echo_cgi = 0;
  int32_t echo_form = 0;
  int32_t thread_timeout = 0;  // seconds a template may run; 0 or less: no limit
};

// The values are copied out while the ConfigRead is held, so nothing points into the configuration
// afterwards. The initializer is positional and the fields share one type: a new setting must take
// the same place in both lists, or two switches trade meanings without a compile error.
DriverSettings driver_settings(const ConfigStore& store) {
  ConfigRead config(store);
  const Settings& s = config->settings;
  return {s.log_level, s.echo_time, s.echo_time_sql, s.echo_sql, s.echo_cgi, s.echo_form,
          s.zrn_thread_timeout};
}

void emit_all(Reply& r, std::initializer_list<const char*> texts) {
  for (const char* t : texts) emit_text(r, t);
}

// Equal ignoring ASCII case, in a time that depends on the lengths only.
int same_password(const char* given, const char* configured) {
  return text_same_secret(given, configured, true) ? 1 : 0;
}

// The superuser page: the version when the password is right, a warning
// otherwise.
void superuser_page(RequestContext& ctx, const char* password) {
  Reply& r = ctx.reply;
  char ini[kPathSize];
  // Without the path nothing is written, yet handle_admin_request still reports the request as
  // answered.
  if (!get_server_ini_path(ini, sizeof ini)) return;
  ProfileFile file;
  profile_load(ini, file);
  char configured[kAdminPasswordReadSize];
  // The default "" makes a missing key look like an empty one, so the single test for an empty
  // first character below covers both cases.
  profile_get_string(file, "Admin", "AdminPassword", "", configured, sizeof configured);
  write_content_type_header(r, HeaderPlace::kLast);
  if (configured[0] == '\0' || !same_password(password, configured)) {
    emit_text(r,
              "<B>Warning: You enter the wrong superuser's password<BR>Use the correct password to invoke "
              "this function</B><BR>");
  } else {
    char version[kVersionReadSize];
    // The default is shown whole: with no Version key the page reads "Version=2.1", while a
    // configured "3.0 test" shows just that.
    profile_get_string(file, "Main", "Version", "Version=2.1", version, sizeof version);
    emit_all(r, {"<B>", version, "<BR>", "<BR></B>"});
  }
  // explicit_bzero is used because a plain memset of a buffer that is not read again may be
  // optimized away.
  explicit_bzero(configured, sizeof configured);
  write_html_footer(r);
}

void write_appendices(RequestContext& ctx, const DriverSettings& s, int64_t started) {
  Reply& r = ctx.reply;
  char line[kAppendixLineSize];
  if (s.echo_time) {
    // The time runs from the start the caller passes up to this point, so the appendices that
    // follow are not counted.
    std::snprintf(line, sizeof line, "<HR><BR><B>Execution Time:</B><BR> %ld milliseconds<BR>\n",
                  static_cast<long>(now_ms() - started));
    emit_text(r, line);
  }
  if (s.echo_time_sql) {
    std::snprintf(line, sizeof line, "<HR><BR><B>SQL Execution Time:</B><BR> %ld milliseconds<BR>\n",
                  static_cast<long>(db_session(ctx).sql_time));
    emit_text(r, line);
  }
  // The heading appears when either list has an entry. It can stand alone, because entries without
  // text are skipped below.
  if (s.echo_sql && (!form_target(ctx).executed_dml.empty() || !db_session(ctx).queries.empty())) {
    emit_text(r, "<HR><BR><B>Query SQL Statements:</B><BR>");
    auto statement = [&r](const HeapText& sql) {
      if (sql.is_null()) return;
      emit_text(r, "<PRE>");
      // Statements can hold markup characters; escaped, they show as text inside the PRE block
      // instead of changing the page.
      emit_escaped(r, sql.get());
      emit_text(r, "</PRE><BR>\n");
    };
    // Grouped by kind, not by time: all executed form statements come first, then all queries.
    for (const HeapText& sql : form_target(ctx).executed_dml) statement(sql);
    for (const auto& query : db_session(ctx).queries) statement(query->sql);
  }
  // One heading serves both switches, so it is written once even when CGI and form variables are
  // both shown.
  if (s.echo_cgi || s.echo_form) {
    emit_text(r, "<HR><BR><B>Parameters</B><BR>\n");
    if (s.echo_cgi) dump_cgi_variables(ctx.request, r);
    if (s.echo_form) {
      dump_form_variables(ctx.request, r);
      dump_cookie_variables(ctx.request, r);
    }
  }
}

// A template request: validation, then the insert, update or template run.
void run_template_request(RequestContext& ctx) {
  FormTarget& form = form_target(ctx);
  Reply& r = ctx.reply;
  // While this is 1, output collects in the reply's chunks. Messages written during validation are
  // therefore held back, and the content type header can still go out before them.
  r.buffering = 1;
  int valid = validate_form_fields(ctx);
  r.buffering = 0;
  if (!valid) {
    write_content_type_header(r, HeaderPlace::kLast);
    // Sends the messages held during validation, now that the header has been written.
    chunk_flush(r);
    write_html_footer(r);
    ctx_log(ctx, kLogError, "Error: Form variable's Semantic Checking Failed\n");
    return;
  }
  ctx_log(ctx, kLogTrace, "Form variable's Semantic Checking Finished\n");
  if (form.action == FormAction::kInsert || form.action == FormAction::kUpdate) {
    write_content_type_header(r, HeaderPlace::kLast);
    // The header is already out by then, so whatever form_dml reports lands in a page. The done
    // page follows only when form_dml returns nonzero.
    if (form_dml(ctx, form.action)) dml_done_page(ctx);
  } else if (form.action == FormAction::kQuery || form.action == FormAction::kNone) {
    // A request that named no known action has kNone and runs its template just as a query does.
    run_request_template(ctx);
  }
  ctx_log(ctx, kLogTrace, "CGI ending time=");
  log_time(ctx.thread_id);
}

// The local host's first IPv4 address and its official name, "" each when
// unknown.
void local_host(char (&address)[kDottedSize], char (&name)[kHostNameSize]) {
  // Both are emptied first, so every early return below leaves them as valid empty strings.
  address[0] = name[0] = '\0';
  char host[kHostNameSize] = "";
  // A name that is cut may come back without a terminator. The array starts zeroed and its last
  // byte is withheld from the call, so the string always ends.
  if (::gethostname(host, sizeof host - 1) != 0) return;
  addrinfo hints{};
  // Restricting the lookup to IPv4 is what makes the cast to sockaddr_in below valid.
  hints.ai_family = AF_INET;
  hints.ai_flags = AI_CANONNAME;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) return;
  const auto* in = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  ::inet_ntop(AF_INET, &in->sin_addr, address, sizeof address);
  // The canonical name belongs to the lookup result, so it is copied before the list is freed.
  // Without one, the name from gethostname is used.
  text_copy_bounded(name, sizeof name, found->ai_canonname != nullptr ? found->ai_canonname : host);
  ::freeaddrinfo(found);
}

}  // namespace

void write_debug_appendices(RequestContext& ctx, int64_t started_ms) {
  // Reads the settings as they are now, while handle_request passes the copy it took at its start.
  write_appendices(ctx, driver_settings(ctx.config), started_ms);
}

int display_info(RequestContext& ctx) {
  char ini[kPathSize];
  // The path is only a condition for showing the page; the file itself is not read here.
  if (!get_server_ini_path(ini, sizeof ini)) return 0;
  char address[kDottedSize], name[kHostNameSize];
  local_host(address, name);
  Reply& r = ctx.reply;
  write_content_type_header(r, HeaderPlace::kLast);
  emit_all(r, {"<html>\n<head>\n <title>Halvicor Zarnex&#153 Product Information</title>\n",
               " <meta name=\"Description\" content=\"Halvicor Zarnex&#153 Product Information\">\n",
               "</head><body>\n\n<CENTER><table Border=5 CELLPADDING=10 WIDTH=\"90%\">\n<tr>\n<td>\n<h1 "
               "align=center><FONT COLOR=\"#0000FF\">About Halvicor Zarnex&#153</FONT></H1>\n\n",
               "<P>Halvicor Zarnex&#153 is an application server for dynamic HTML pages. It runs templates "
               "that mix page text with tags and expressions, queries and updates databases through ODBC, "
               "reads and writes files, and sends mail, answering each request that the web server's "
               "front end hands over.</P>\n",
               "<CENTER><P>\n", "<HR width=\"100%\"><B><FONT COLOR=\"#0000FF\">PRODUCT \n",
               "INFORMATION</FONT></B></P></CENTER>\n", "<center><p><b>Version</b>: ", kProductVersion,
               "<br><b>Compile Number</b>: ", kProductCompileNumber, "<br><b>Release Date</b>: ",
               kProductReleaseDate, "<br><b>Operating System</b>: ", kProductOperatingSystem,
               "<br><b>Web Server IP Address</b>: "});
  // The label is already written, so an unknown address leaves the line blank instead of dropping
  // it.
  if (address[0] != '\0') emit_all(r, {address, "\n"});
  emit_text(r, "<br><b>Web Server Domain Name</b>: ");
  if (name[0] != '\0') emit_all(r, {name, "\n"});
  emit_all(r, {"</TD>\n", "</TR>\n", "</TABLE></CENTER>\n\n", "</BODY>\n", "</HTML>\n"});
  return 1;
}

int handle_admin_request(RequestContext& ctx, const char* requested_template) {
  if (requested_template == nullptr) {
    ctx_log(ctx, kLogTrace, "Call display_info\n");
    display_info(ctx);
    return 1;
  }
  Parser p;
  Source src = Source::of_text(requested_template);
  char token[kTokenBufferSize];
  // The words may stand anywhere in the text: in "/tools/superuser = sEcReT7" the scan passes over
  // the leading tokens, then takes "=" as the first token after the word and "sEcReT7" as the
  // password.
  while (next_token(p, src, token) != kTokEnd) {
    if (text_compare_nocase(token, "superuser") == 0) {
      char password[kTokenBufferSize];
      // The first token read is only skipped. With fewer than two tokens left, as in a bare
      // "superuser", this is an ordinary request.
      if (next_token(p, src, token) == kTokEnd || next_token(p, src, password) == kTokEnd) return 0;
      superuser_page(ctx, password);
      explicit_bzero(password, sizeof password);
      return 1;
    }
    if (token[0] == '?') {
      // This consumes the token after "?", so in "/x?superuser=Secret7" the word is compared with
      // "info" alone and never reaches the superuser test. After any other word the scan goes on.
      if (next_token(p, src, token) == kTokEnd) return 0;
      if (text_compare_nocase(token, "info") == 0) {
        ctx_log(ctx, kLogTrace, "Call display_info\n");
        display_info(ctx);
        return 1;
      }
    }
  }
  return 0;
}

int handle_request(RequestContext& ctx) {
  Reply& r = ctx.reply;
  int64_t started = now_ms();
  DriverSettings settings = driver_settings(ctx.config);
  // Widened before multiplying: 3000000 seconds make 3000000000 ms, more than an int32_t holds.
  // With 0 or less the deadline is left untouched.
  if (settings.thread_timeout > 0) ctx.run.run_deadline_ms = started + int64_t{settings.thread_timeout} * 1000;
  if (settings.log_level != 0) {
    ctx_log(ctx, kLogTrace, "CGI starting time=");
    log_time(ctx.thread_id);
  }
  HeapText requested;
  // Must come first: it fills the form target and the template path, and hands back the template
  // text as submitted, which the information requests are read from.
  apply_special_form_fields(ctx, &requested);
  ctx_log(ctx, kLogTrace, "Form variable's Instantiation Finished\n");

  bool appendices = true;
  // Tested before the path, so a template text that asks for information gets it even when its
  // file exists.
  if (handle_admin_request(ctx, requested.get())) {
    // answered
  } else if (text_find_nocase(ctx.run.template_path.c_str(), ".zrm") != nullptr) {
    // The search finds ".zrm" anywhere in the path, not only at its end.
    run_template_request(ctx);
  } else {
    r.buffering = 0;
    if (!send_file_as_is(ctx, ctx.run.template_path.c_str())) {
      write_content_type_header(r, HeaderPlace::kLast);
      error_page(ctx, kErrTemplateNotFound);
      write_html_footer(r);
      // The error page closes the document by itself, and nothing may follow it.
      appendices = false;
    }
  }
  // Uses the settings copied at the start, so a configuration change during the run does not
  // affect this request's appendices.
  if (appendices) write_appendices(ctx, settings, started);
  end_reply(r);
  end_request(ctx, "---End All---\n");
  return 1;
}

}  // namespace zrn

#include "host/status_ui.h"

#include <curses.h>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/text.h"
#include "engine/db/pool_table.h"
#include "host/driver.h"
#include "host/server_program.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "runtime/config.h"
#include "runtime/status.h"

namespace zrn {
namespace {

// Menu commands, as the window's menu numbers them.
constexpr int kCmdHelpTopics = 40002;
constexpr int kCmdAbout = 40004;
constexpr int kCmdOpenIni = 40005;
constexpr int kCmdRefreshIni = 40006;
constexpr int kCmdExit = 40007;

constexpr const char* kBoxTitle = "Halvicor Zarnex Server";
constexpr const char* kExitQuestion =
    "Closing Zarnex Server will disable all access to Zarnex scripts.  Are you sure that you want to close "
    "Zarnex Server?";
constexpr const char* kHelpText =
    "No online help is available at this time. Please refer to the Zarnex user documentation, or visit the "
    "Zarnex technical support web page at http://support.zarnex.example/.";
constexpr const char* kAboutFurther = "Application server for dynamic HTML pages.";
constexpr const char* kMenuHint = " F10 Menu   Alt+F File   Alt+H Help";
constexpr const char* kRefreshBusy = " Refreshing ZrnXsvr.ini ...";

constexpr int kEscape = 27;
constexpr int kCtrlC = 3;
constexpr int kAltBase = 0x10000;  // Alt with a letter: kAltBase + the lower-case letter
constexpr int kMaxBoxWidth = 60;

int g_wake[2] = {-1, -1};
int g_signals = -1;

// The interface repaints the title at most once in this time: a server
// under load changes its count with every connection, and a wake-up of this
// thread for each change would cost more than the request itself. A change
// within the time is picked up when it ends, so the title shown is always
// the count's (at most this late).
constexpr int64_t kTitleRepaintMs = 100;

// Whether the interface wants to be woken by the next title change; it is
// not between a wake-up and the end of its repaint time.
std::atomic<bool> g_wake_armed{true};
// When the repaint time ends (now_ms); 0: the interface is armed.
int64_t g_rearm_at_ms = 0;

// Told by the server after each change of the status title ("mutex2" held):
// a byte in the pipe wakes the interface when it is armed. A full pipe
// already wakes it.
void title_changed() {
  if (g_wake[1] >= 0 && g_wake_armed.exchange(false)) {
    ssize_t ignored = write(g_wake[1], "t", 1);
    (void)ignored;
  }
}

void drain_wake_pipe() {
  char bytes[64];
  while (read(g_wake[0], bytes, sizeof bytes) > 0) {
  }
}

// The poll time-out: until a pending count is due or the repaint time ends,
// whichever is first; -1 for neither.
int wait_time_ms() {
  int wait = show_pending_title();
  if (g_rearm_at_ms == 0) return wait;
  const int64_t left = std::max<int64_t>(0, g_rearm_at_ms - now_ms());
  return wait < 0 ? static_cast<int>(left) : std::min(wait, static_cast<int>(left));
}

// The end of the server: the terminal is given back, then the server stops
// in order and the process ends with status 0.
[[noreturn]] void end_process(int curses_on) {
  if (curses_on) endwin();
  end_server_process(0);
}

enum class Wait { kTerminate, kRefresh, kResize, kTitle, kInput };

// The signal that arrived: SIGTERM ends the server, SIGHUP refreshes the
// configuration, SIGWINCH tells of a new terminal size.
Wait read_signal() {
  signalfd_siginfo info{};
  if (read(g_signals, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) return Wait::kTitle;
  if (info.ssi_signo == SIGHUP) return Wait::kRefresh;
  if (info.ssi_signo == SIGWINCH) return Wait::kResize;
  return Wait::kTerminate;
}

// Whether wait_for_event also waits for a key.
enum class KeyWatch : uint8_t { kIgnore, kWatch };

// Waits for a signal, a title change or (with KeyWatch::kWatch) a key.
Wait wait_for_event(KeyWatch keys) {
  const bool watch_input = keys == KeyWatch::kWatch;
  for (;;) {
    pollfd fds[3] = {{g_signals, POLLIN, 0}, {g_wake[0], POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    int n = poll(fds, watch_input ? 3 : 2, wait_time_ms());
    if (n < 0) continue;  // interrupted
    if (n == 0) {
      if (g_rearm_at_ms != 0 && now_ms() >= g_rearm_at_ms) {
        // The repaint time is over: armed again before the title is read, so
        // a change after the read wakes the interface.
        g_rearm_at_ms = 0;
        g_wake_armed.store(true);
      }
      show_pending_title();  // a pending count that is due is shown now
      return Wait::kTitle;
    }
    if (fds[0].revents) return read_signal();
    if (fds[1].revents) {
      drain_wake_pipe();
      g_rearm_at_ms = now_ms() + kTitleRepaintMs;
      return Wait::kTitle;
    }
    if (watch_input && (fds[2].revents & (POLLHUP | POLLERR | POLLNVAL))) {
      return Wait::kTerminate;  // the terminal is gone: so is the status window
    }
    if (watch_input && fds[2].revents) return Wait::kInput;
  }
}

// ---- Without a terminal: title changes as lines on standard output.

int run_plain() {
  char last[kStatusTitleSize] = "";
  for (;;) {
    char title[kStatusTitleSize];
    copy_status_title(title, sizeof title);
    if (std::strcmp(title, last) != 0) {
      std::printf("%s\n", title);
      std::fflush(stdout);
      text_copy_bounded(last, sizeof last, title);
    }
    Wait event = wait_for_event(KeyWatch::kIgnore);  // a new terminal size means nothing here
    if (event == Wait::kTerminate) end_process(0);
    if (event == Wait::kRefresh) refresh_configuration_and_pools();
  }
}

// ---- On a terminal.

enum ColorPair : short { kPairTitleBar = 1, kPairMenu, kPairClient, kPairNotice, kPairBox };

struct MenuItem {
  const char* label;  // '&' marks the accelerator letter; null: a separator
  int command;
};

struct Menu {
  const char* label;
  int column;
  std::vector<MenuItem> items;
};

const std::vector<Menu>& menus() {
  static const std::vector<Menu> all = {
      {"&File",
       1,
       {{"&Open ZrnxSvr.ini", kCmdOpenIni}, {"&Refresh ZrnXsvr.ini", kCmdRefreshIni}, {nullptr, 0}, {"&Exit", kCmdExit}}},
      {"&Help", 7, {{"&Help Topics", kCmdHelpTopics}, {nullptr, 0}, {"&About Halvicor Zarnex", kCmdAbout}}},
  };
  return all;
}

// The accelerator letter of a label, lower case.
int accelerator(const char* label) {
  const char* mark = std::strchr(label, '&');
  return mark && mark[1] ? to_lower_ascii(static_cast<unsigned char>(mark[1])) : 0;
}

// The shown width of a label (without its '&').
int label_width(const char* label) { return text_len(label) - (std::strchr(label, '&') ? 1 : 0); }

// Draws a label with its accelerator letter underlined.
void draw_label(int y, int x, const char* label, attr_t attributes) {
  move(y, x);
  for (const char* p = label; *p; ++p) {
    if (*p == '&' && p[1]) {
      ++p;
      attron(A_UNDERLINE);
      addch(static_cast<unsigned char>(*p) | attributes);
      attroff(A_UNDERLINE);
    } else {
      addch(static_cast<unsigned char>(*p) | attributes);
    }
  }
}

// Whether update_title draws a title that has not changed.
enum class TitleDraw : uint8_t { kIfChanged, kAlways };
// The buttons of a message box.
enum class BoxButtons : uint8_t { kOk, kYesNo };

class TerminalUi {
 public:
  int run();

 private:
  int read_key();
  int wait_key();
  void update_title(TitleDraw draw);
  void draw_base(int open_menu);
  void draw_title_bar();
  void draw_menu_bar(int open_menu);
  void draw_notice();
  void draw_status_line();
  void fill_row(int y, short pair);
  int run_menu(int which);
  void draw_popup(const Menu& menu, int selected);
  int message_box(const char* text, const char* mark, BoxButtons buttons);
  void draw_box(const std::vector<std::string>& lines, const char* mark, BoxButtons buttons, int selected);
  int do_command(int command);
  void refresh_ini();

  char title_[kStatusTitleSize] = "";
  const char* trade_mark_ = "TM";
  int trade_mark_width_ = 2;
  const char* busy_ = nullptr;
};

void set_terminal_title(const char* title) {
  std::printf("\033]0;%s\007", title);
  std::fflush(stdout);
}

void TerminalUi::update_title(TitleDraw draw) {
  char title[kStatusTitleSize];
  copy_status_title(title, sizeof title);
  if (draw == TitleDraw::kIfChanged && std::strcmp(title, title_) == 0) return;
  text_copy_bounded(title_, sizeof title_, title);
  draw_title_bar();
  refresh();
  set_terminal_title(title_);
}

int TerminalUi::read_key() {
  int key = getch();
  if (key != kEscape) return key;
  nodelay(stdscr, TRUE);
  int next = getch();
  nodelay(stdscr, FALSE);
  if (next != ERR && next < 128 && is_alpha_char(next)) return kAltBase + to_lower_ascii(next);
  if (next != ERR) ungetch(next);
  return kEscape;
}

// The next key; keeps the title current meanwhile and ends the process on
// SIGTERM.
int TerminalUi::wait_key() {
  for (;;) {
    switch (wait_for_event(KeyWatch::kWatch)) {
      case Wait::kTerminate:
        end_process(1);
      case Wait::kRefresh:
        refresh_ini();
        draw_status_line();
        refresh();
        break;
      case Wait::kResize: {
        winsize size{};
        if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0)
          resize_term(size.ws_row, size.ws_col);
        clear();            // the next refresh repaints the whole terminal
        return KEY_RESIZE;  // and the caller draws everything again
      }
      case Wait::kTitle:
        update_title(TitleDraw::kIfChanged);
        break;
      case Wait::kInput: {
        int key = read_key();
        if (key != ERR) return key;
        break;
      }
    }
  }
}

void TerminalUi::fill_row(int y, short pair) {
  attrset(COLOR_PAIR(pair));
  mvhline(y, 0, ' ', COLS);
}

void TerminalUi::draw_title_bar() {
  fill_row(0, kPairTitleBar);
  attrset(COLOR_PAIR(kPairTitleBar) | A_BOLD);
  mvaddnstr(0, 1, title_, COLS > 2 ? COLS - 2 : 0);
  attrset(A_NORMAL);
}

void TerminalUi::draw_menu_bar(int open_menu) {
  fill_row(1, kPairMenu);
  for (size_t i = 0; i < menus().size(); ++i) {
    const Menu& menu = menus()[i];
    attr_t look = COLOR_PAIR(kPairMenu) | (static_cast<int>(i) == open_menu ? A_REVERSE : A_NORMAL);
    attrset(look);
    mvaddch(1, menu.column - 1, ' ');
    draw_label(1, menu.column, menu.label, look);
    addch(' ' | look);
  }
  attrset(A_NORMAL);
}

void TerminalUi::draw_status_line() {
  fill_row(LINES - 1, kPairMenu);
  attrset(COLOR_PAIR(kPairMenu));
  mvaddnstr(LINES - 1, 0, busy_ ? busy_ : kMenuHint, COLS);
  attrset(A_NORMAL);
}

// The notice, a block of lines in the middle of the client area; "TM" marks
// stand where the window drew them small.
void TerminalUi::draw_notice() {
  struct Line {
    std::vector<const char*> pieces;  // null: the trade mark
  };
  const std::vector<Line> text = {
      {{"In order to use Halvicor Zarnex", nullptr, ",  please leave this"}},
      {{"Zarnex", nullptr, " Server ( zrnxsvr.exe ) ", " running.  Closing the"}},
      {{"Zarnex", nullptr, "  Server  will  disable  all  access  to  Zarnex", nullptr}},
      {{"Scripts."}},
  };
  auto width = [&](const Line& line) {
    int w = 0;
    for (const char* piece : line.pieces) w += piece ? text_len(piece) : trade_mark_width_;
    return w;
  };
  auto draw_line = [&](int y, int x, const Line& line) {
    move(y, x);
    for (const char* piece : line.pieces) addstr(piece ? piece : trade_mark_);
  };
  int block = 0;
  for (const Line& line : text) block = std::max(block, width(line));
  int top = 2 + std::max(0, (LINES - 3 - 7) / 2);
  int left = std::max(0, (COLS - block) / 2);

  Line heading = {{"Halvicor Zarnex", nullptr, " Server"}};
  attrset(COLOR_PAIR(kPairNotice) | A_BOLD);
  draw_line(top, std::max(0, (COLS - width(heading)) / 2), heading);
  attrset(COLOR_PAIR(kPairClient));
  for (size_t i = 0; i < text.size(); ++i) draw_line(top + 2 + static_cast<int>(i), left, text[i]);
  attrset(A_NORMAL);
}

void TerminalUi::draw_base(int open_menu) {
  for (int y = 2; y < LINES - 1; ++y) fill_row(y, kPairClient);
  draw_title_bar();
  draw_menu_bar(open_menu);
  draw_notice();
  draw_status_line();
}

void TerminalUi::draw_popup(const Menu& menu, int selected) {
  int inner = 0;
  for (const MenuItem& item : menu.items)
    if (item.label) inner = std::max(inner, label_width(item.label));
  int width = inner + 4;
  int height = static_cast<int>(menu.items.size()) + 2;
  int x = menu.column - 1;
  attrset(COLOR_PAIR(kPairMenu));
  for (int y = 0; y < height; ++y) mvhline(2 + y, x, ' ', width);
  mvaddch(2, x, ACS_ULCORNER);
  mvhline(2, x + 1, ACS_HLINE, width - 2);
  mvaddch(2, x + width - 1, ACS_URCORNER);
  for (size_t i = 0; i < menu.items.size(); ++i) {
    int y = 3 + static_cast<int>(i);
    const MenuItem& item = menu.items[i];
    if (!item.label) {
      mvaddch(y, x, ACS_LTEE);
      mvhline(y, x + 1, ACS_HLINE, width - 2);
      mvaddch(y, x + width - 1, ACS_RTEE);
      continue;
    }
    mvaddch(y, x, ACS_VLINE);
    mvaddch(y, x + width - 1, ACS_VLINE);
    attr_t look = COLOR_PAIR(kPairMenu) | (static_cast<int>(i) == selected ? A_REVERSE : A_NORMAL);
    mvhline(y, x + 1, ' ' | look, width - 2);
    draw_label(y, x + 2, item.label, look);
  }
  mvaddch(2 + height - 1, x, ACS_LLCORNER);
  mvhline(2 + height - 1, x + 1, ACS_HLINE, width - 2);
  mvaddch(2 + height - 1, x + width - 1, ACS_LRCORNER);
  attrset(A_NORMAL);
}

int first_item(const Menu& menu) {
  for (size_t i = 0; i < menu.items.size(); ++i)
    if (menu.items[i].label) return static_cast<int>(i);
  return 0;
}

// Steps the selection by delta, skipping separators, wrapping around.
int step_item(const Menu& menu, int selected, int delta) {
  int count = static_cast<int>(menu.items.size());
  do {
    selected = (selected + delta + count) % count;
  } while (!menu.items[selected].label);
  return selected;
}

// A menu the operator walks; gives the chosen command, or 0 when closed.
int TerminalUi::run_menu(int which) {
  int count = static_cast<int>(menus().size());
  int selected = first_item(menus()[which]);
  for (;;) {
    const Menu& menu = menus()[which];
    draw_base(which);
    draw_popup(menu, selected);
    refresh();
    int key = wait_key();
    if (key == KEY_LEFT || key == KEY_RIGHT) {
      which = (which + (key == KEY_LEFT ? count - 1 : 1)) % count;
      selected = first_item(menus()[which]);
    } else if (key == KEY_UP || key == KEY_DOWN) {
      selected = step_item(menu, selected, key == KEY_UP ? -1 : 1);
    } else if (key == '\n' || key == '\r' || key == KEY_ENTER) {
      return menu.items[selected].command;
    } else if (key == kEscape || key == KEY_F(10)) {
      return 0;
    } else if (key >= kAltBase) {
      for (int i = 0; i < count; ++i)
        if (accelerator(menus()[i].label) == key - kAltBase) which = i, selected = first_item(menus()[i]);
    } else if (key > 0 && key < 128) {
      for (const MenuItem& item : menu.items)
        if (item.label && accelerator(item.label) == to_lower_ascii(key)) return item.command;
    }
  }
}

// Splits text into lines of at most width characters at blanks.
std::vector<std::string> wrap_text(const char* text, int width) {
  std::vector<std::string> lines;
  std::string rest = text;
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    if (end == std::string::npos && static_cast<int>(rest.size()) <= width) end = rest.size();
    if (end == std::string::npos || static_cast<int>(end) > width) {
      end = rest.rfind(' ', width);
      if (end == std::string::npos || end == 0) end = width;
    }
    lines.push_back(rest.substr(0, end));
    rest.erase(0, end);
    if (!rest.empty() && (rest[0] == ' ' || rest[0] == '\n')) rest.erase(0, 1);
  }
  return lines;
}

void TerminalUi::draw_box(const std::vector<std::string>& lines, const char* mark, BoxButtons shown, int selected) {
  const bool yes_no = shown == BoxButtons::kYesNo;
  int width = std::min(COLS, kMaxBoxWidth);
  int height = static_cast<int>(lines.size()) + 5;  // borders, blank lines, buttons
  int top = std::max(0, (LINES - height) / 2);
  int left = std::max(0, (COLS - width) / 2);
  attrset(COLOR_PAIR(kPairBox));
  for (int y = 0; y < height; ++y) mvhline(top + y, left, ' ', width);
  mvaddch(top, left, ACS_ULCORNER);
  mvhline(top, left + 1, ACS_HLINE, width - 2);
  mvaddch(top, left + width - 1, ACS_URCORNER);
  mvvline(top + 1, left, ACS_VLINE, height - 2);
  mvvline(top + 1, left + width - 1, ACS_VLINE, height - 2);
  mvaddch(top + height - 1, left, ACS_LLCORNER);
  mvhline(top + height - 1, left + 1, ACS_HLINE, width - 2);
  mvaddch(top + height - 1, left + width - 1, ACS_LRCORNER);
  attron(A_BOLD);
  mvprintw(top, left + std::max(1, (width - text_len(kBoxTitle) - 2) / 2), " %s ", kBoxTitle);
  attroff(A_BOLD);
  attron(A_BOLD);
  mvaddstr(top + 2, left + 2, mark);
  attroff(A_BOLD);
  for (size_t i = 0; i < lines.size(); ++i)
    mvaddnstr(top + 2 + static_cast<int>(i), left + 6, lines[i].c_str(), width - 8);
  const char* labels[] = {"&Yes", "&No"};
  int count = yes_no ? 2 : 1;
  const char* single[] = {"&OK"};
  const char** buttons = yes_no ? labels : single;
  int x = left + (width - count * 9) / 2;
  for (int i = 0; i < count; ++i) {
    attr_t look = COLOR_PAIR(kPairBox) | (i == selected ? A_REVERSE : A_NORMAL);
    mvaddstr(top + height - 2, x + i * 9, "[");
    mvhline(top + height - 2, x + i * 9 + 1, ' ' | look, 5);
    draw_label(top + height - 2, x + i * 9 + 2, buttons[i], look);
    mvaddstr(top + height - 2, x + i * 9 + 6, "]");
  }
  attrset(A_NORMAL);
}

// A centred message box. With Yes and No: 1 for Yes, 0 for No; else 1 (OK).
int TerminalUi::message_box(const char* text, const char* mark, BoxButtons buttons) {
  const bool yes_no = buttons == BoxButtons::kYesNo;
  int selected = 0;
  for (;;) {
    int width = std::min(COLS, kMaxBoxWidth);
    std::vector<std::string> lines = wrap_text(text, std::max(10, width - 8));
    draw_base(-1);
    draw_box(lines, mark, buttons, selected);
    refresh();
    int key = wait_key();
    if (key == '\n' || key == '\r' || key == KEY_ENTER || key == ' ') return yes_no ? selected == 0 : 1;
    if (key == kEscape) return yes_no ? 0 : 1;
    if (!yes_no) {
      if (key == 'o' || key == 'O') return 1;
      continue;
    }
    if (key == 'y' || key == 'Y' || key == kAltBase + 'y') return 1;
    if (key == 'n' || key == 'N' || key == kAltBase + 'n') return 0;
    if (key == KEY_LEFT || key == KEY_RIGHT || key == '\t' || key == KEY_BTAB) selected = 1 - selected;
  }
}

// Starts the editor on zrnxsvr.ini, detached, without waiting. A failure
// to start it is ignored.
void open_ini_in_editor() {
  char path[kPathSize];
  if (!get_server_ini_path(path, sizeof path)) return;
  const char* command = std::getenv("ZARNEX_EDITOR");
  std::vector<std::string> words;
  if (!text_is_empty(command)) {
    std::string word;
    for (const char* p = command;; ++p) {
      if (*p == ' ' || *p == '\t' || *p == '\0') {
        if (!word.empty()) words.push_back(word);
        word.clear();
        if (*p == '\0') break;
      } else {
        word += *p;
      }
    }
  }
  if (words.empty()) words.push_back("xdg-open");
  words.push_back(path);
  // The editor runs on its own, its output nowhere; the reaper takes it
  // when it ends.
  pid_t child = 0;
  if (start_program(words, -1, ErrorOutput::kNull, &child) == 0) reap_later(child);
}

void TerminalUi::refresh_ini() {
  // The busy line stands for the window's arrow-and-hourglass cursor.
  busy_ = kRefreshBusy;
  draw_status_line();
  refresh();
  refresh_configuration_and_pools();
  // A warning of the refresh went to standard error, onto this screen:
  // the next refresh draws the whole window again.
  clearok(curscr, TRUE);
  busy_ = nullptr;
}

// Runs a menu command; 1 when the server is to end.
int TerminalUi::do_command(int command) {
  switch (command) {
    case kCmdHelpTopics:
      message_box(kHelpText, "(!)", BoxButtons::kOk);
      return 0;
    case kCmdAbout: {
      std::string about = std::string(kBoxTitle) + "\n\nVersion: " + kProductVersion +
                          "Compile Number: " + kProductCompileNumber + "Release Date: " + kProductReleaseDate +
                          "Operating System: " + kProductOperatingSystem + "\n" + kAboutFurther;
      message_box(about.c_str(), "(i)", BoxButtons::kOk);
      return 0;
    }
    case kCmdOpenIni:
      open_ini_in_editor();
      return 0;
    case kCmdRefreshIni:
      refresh_ini();
      return 0;
    case kCmdExit:
      return message_box(kExitQuestion, "(X)", BoxButtons::kYesNo);
  }
  return 0;
}

int TerminalUi::run() {
  if (!newterm(nullptr, stdout, stdin)) return -1;
  raw();
  noecho();
  keypad(stdscr, TRUE);
  curs_set(0);
  set_escdelay(50);
  const char* codeset = nl_langinfo(CODESET);
  if (codeset && std::strcmp(codeset, "UTF-8") == 0) {
    trade_mark_ = "\xE2\x84\xA2";  // the trade mark sign
    trade_mark_width_ = 1;
  }
  if (has_colors()) {
    start_color();
    init_pair(kPairTitleBar, COLOR_WHITE, COLOR_BLUE);
    init_pair(kPairMenu, COLOR_BLACK, COLOR_WHITE);
    init_pair(kPairClient, COLOR_BLACK, COLOR_WHITE);
    init_pair(kPairNotice, COLOR_BLUE, COLOR_WHITE);
    init_pair(kPairBox, COLOR_BLACK, COLOR_WHITE);
  }
  update_title(TitleDraw::kAlways);
  for (;;) {
    draw_base(-1);
    refresh();
    int key = wait_key();
    int command = 0;
    if (key == KEY_F(10) || key == kAltBase + 'f') {
      command = run_menu(0);
    } else if (key == kAltBase + 'h') {
      command = run_menu(1);
    } else if (key == kCtrlC) {
      command = kCmdExit;
    }
    if (command && do_command(command)) end_process(1);
  }
}

}  // namespace

sigset_t status_ui_signals() {
  sigset_t taken;
  sigemptyset(&taken);
  sigaddset(&taken, SIGTERM);
  sigaddset(&taken, SIGHUP);
  sigaddset(&taken, SIGWINCH);
  return taken;
}

int status_ui_prepare() {
  if (pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) return 0;
  sigset_t taken = status_ui_signals();
  g_signals = signalfd(-1, &taken, SFD_CLOEXEC);
  if (g_signals < 0) return 0;
  set_title_observer(title_changed);
  return 1;
}

bool status_ui_on_terminal() {
  const char* term = std::getenv("TERM");
  return isatty(STDIN_FILENO) && isatty(STDOUT_FILENO) && !text_is_empty(term) && std::strcmp(term, "dumb") != 0;
}

int run_status_ui(bool on_terminal) {
  if (on_terminal) {
    // The terminal's character set for the screen; numbers, dates and the
    // rest keep the C locale's forms (a decimal comma would change what
    // expressions compute and print).
    std::setlocale(LC_CTYPE, "");
    TerminalUi ui;
    ui.run();  // returns only when the terminal cannot be used
  }
  return run_plain();
}

}  // namespace zrn

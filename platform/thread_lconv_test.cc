#include "platform/thread_lconv.h"

#include <dlfcn.h>
#include <locale.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace zrn {
namespace {

using Conventions = lconv* (*)();

// Every field of two conventions, as text for a readable failure.
std::string described(const lconv& c) {
  std::string out;
  for (const char* text : {c.decimal_point, c.thousands_sep, c.grouping, c.int_curr_symbol, c.currency_symbol,
                           c.mon_decimal_point, c.mon_thousands_sep, c.mon_grouping, c.positive_sign,
                           c.negative_sign}) {
    out += "[";
    out += text;
    out += "]";
  }
  for (char n : {c.int_frac_digits, c.frac_digits, c.p_cs_precedes, c.p_sep_by_space, c.n_cs_precedes,
                 c.n_sep_by_space, c.p_sign_posn, c.n_sign_posn, c.int_p_cs_precedes, c.int_p_sep_by_space,
                 c.int_n_cs_precedes, c.int_n_sep_by_space, c.int_p_sign_posn, c.int_n_sign_posn}) {
    out += std::to_string(static_cast<int>(n)) + ",";
  }
  return out;
}

// A locale with a decimal comma, compiled into a folder of the test's own
// (null when the system has no locale sources to compile it from).
locale_t comma_locale() {
  static const std::string folder = [] {
    std::string dir = std::filesystem::temp_directory_path() / ("zrnx-locale-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string command = "localedef -i de_DE -f UTF-8 " + dir + "/de_DE.UTF-8 >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return std::string();
    setenv("LOCPATH", dir.c_str(), 1);
    return dir;
  }();
  if (folder.empty()) return nullptr;
  return newlocale(LC_ALL_MASK, "de_DE.UTF-8", nullptr);
}

// The program's localeconv is this file's; it gives, field for field, what
// the C library's gives, in the thread's locale.
TEST(ThreadConventions, SameAsTheLibrarysInEveryLocale) {
  ASSERT_TRUE(own_lconv_linked());
  auto library = reinterpret_cast<Conventions>(dlsym(RTLD_NEXT, "localeconv"));
  ASSERT_NE(library, nullptr);
  std::vector<locale_t> locales = {newlocale(LC_ALL_MASK, "C", nullptr),
                                   newlocale(LC_ALL_MASK, "C.UTF-8", nullptr)};
  if (locale_t comma = comma_locale()) locales.push_back(comma);
  for (locale_t locale : locales) {
    ASSERT_NE(locale, nullptr);
    locale_t before = uselocale(locale);
    EXPECT_EQ(described(*localeconv()), described(*library()));
    uselocale(before);
    freelocale(locale);
  }
  if (locales.size() < 3) GTEST_SKIP() << "no locale with a decimal comma could be compiled";
}

// Threads in different locales read their own decimal point at the same
// time, over and over: nothing one thread fills is what another reads.
TEST(ThreadConventions, EachThreadReadsItsOwn) {
  locale_t comma = comma_locale();
  if (comma == nullptr) GTEST_SKIP() << "no locale with a decimal comma could be compiled";
  std::vector<std::thread> threads;
  std::vector<int> wrong(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      locale_t mine = t % 2 ? duplocale(comma) : newlocale(LC_ALL_MASK, "C", nullptr);
      uselocale(mine);
      const char expected = t % 2 ? ',' : '.';
      for (int i = 0; i < 20000; ++i) {
        if (localeconv()->decimal_point[0] != expected) ++wrong[t];
      }
      uselocale(LC_GLOBAL_LOCALE);
      freelocale(mine);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(8, 0));
  freelocale(comma);
}

}  // namespace
}  // namespace zrn

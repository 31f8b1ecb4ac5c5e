#include "platform/thread_lconv.h"

#include <climits>
#include <langinfo.h>
#include <locale.h>

namespace {

// A grouping the locale leaves unset reads as none.
char* grouping_of(nl_item item) {
  char* grouping = nl_langinfo(item);
  if (grouping[0] == '\177' || grouping[0] == '\377') return const_cast<char*>("");
  return grouping;
}

// A number the locale leaves unset reads as CHAR_MAX.
char char_of(nl_item item) {
  const char value = nl_langinfo(item)[0];
  return value == '\377' ? CHAR_MAX : value;
}

thread_local lconv thread_conventions;

}  // namespace

extern "C" lconv* localeconv() {
  lconv& c = thread_conventions;
  // A category's data never change once loaded: the same data as at the
  // last call mean the same conventions.
  char* numeric = nl_langinfo(RADIXCHAR);
  char* monetary = nl_langinfo(INT_CURR_SYMBOL);
  if (c.decimal_point == numeric && c.int_curr_symbol == monetary) return &c;
  c.decimal_point = numeric;
  c.thousands_sep = nl_langinfo(THOUSEP);
  c.grouping = grouping_of(GROUPING);
  c.int_curr_symbol = monetary;
  c.currency_symbol = nl_langinfo(CURRENCY_SYMBOL);
  c.mon_decimal_point = nl_langinfo(MON_DECIMAL_POINT);
  c.mon_thousands_sep = nl_langinfo(MON_THOUSANDS_SEP);
  c.mon_grouping = grouping_of(MON_GROUPING);
  c.positive_sign = nl_langinfo(POSITIVE_SIGN);
  c.negative_sign = nl_langinfo(NEGATIVE_SIGN);
  c.int_frac_digits = char_of(INT_FRAC_DIGITS);
  c.frac_digits = char_of(FRAC_DIGITS);
  c.p_cs_precedes = char_of(P_CS_PRECEDES);
  c.p_sep_by_space = char_of(P_SEP_BY_SPACE);
  c.n_cs_precedes = char_of(N_CS_PRECEDES);
  c.n_sep_by_space = char_of(N_SEP_BY_SPACE);
  c.p_sign_posn = char_of(P_SIGN_POSN);
  c.n_sign_posn = char_of(N_SIGN_POSN);
  c.int_p_cs_precedes = char_of(INT_P_CS_PRECEDES);
  c.int_p_sep_by_space = char_of(INT_P_SEP_BY_SPACE);
  c.int_n_cs_precedes = char_of(INT_N_CS_PRECEDES);
  c.int_n_sep_by_space = char_of(INT_N_SEP_BY_SPACE);
  c.int_p_sign_posn = char_of(INT_P_SIGN_POSN);
  c.int_n_sign_posn = char_of(INT_N_SIGN_POSN);
  return &c;
}

namespace zrn {

bool own_lconv_linked() { return localeconv() == &thread_conventions; }

}  // namespace zrn

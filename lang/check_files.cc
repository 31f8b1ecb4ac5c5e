// Checks of the file tags, the profile tags (silent keyword loops; only the
// Name of zrnFileOpen is reported) and the socket tags (reported keywords).
#include <iterator>

#include "lang/check_internal.h"

namespace zrn {
namespace {

constexpr int8_t kNoSlot = -1;

#define SILENT_ROW_SIZED(K, reader, size, slot) \
  {K, false, false, reader, size, ValueTest::kNone, nullptr, nullptr, nullptr, nullptr, slot}
#define SILENT_ROW(K) SILENT_ROW_SIZED(K, ReadAs::kValue, kTokenBufferSize, kNoSlot)

// A silent tag: tokens read one by one, unknown ones and "<" passed over.
#define SILENT_TAG(rows)                                                                     \
  {ReadAs::kToken, ReadAs::kToken, nullptr, OnLess::kUnknown, nullptr, OnUnknown::kSkip, nullptr, \
   rows, static_cast<int32_t>(std::size(rows)), 0, nullptr}

constexpr KeywordRow kFileOpenRows[] = {
    {"Name", false, true, ReadAs::kValue, kTokenBufferSize, ValueTest::kExpression,
     "%d: Missing = after Name in zrnFileOpen\n", "%d: Without = after keyword Name in zrnFileOpen\n",
     "%d: Missing Name parameter after = in zrnFileOpen\n",
     "%d: Syntax error with the Name parameter in zrnFileOpen\n", kNoSlot},
    SILENT_ROW("Mode"),
    SILENT_ROW("Lock"),
    SILENT_ROW("As"),
    SILENT_ROW("Ret"),
};
constexpr KeywordRow kFileGetRows[] = {SILENT_ROW("File"), SILENT_ROW("Result")};
constexpr KeywordRow kFilePutRows[] = {
    SILENT_ROW("File"),
    SILENT_ROW_SIZED("Value", ReadAs::kValue, kLongValueSize, kNoSlot),
};
constexpr KeywordRow kFileCloseRows[] = {SILENT_ROW("File")};
constexpr KeywordRow kFileDeleteRows[] = {SILENT_ROW("Name"), SILENT_ROW("Ret")};
constexpr KeywordRow kFileMoveRows[] = {SILENT_ROW("From"), SILENT_ROW("To"), SILENT_ROW("Ret")};
constexpr KeywordRow kProfileRows[] = {
    SILENT_ROW_SIZED("Section", ReadAs::kValue, kTokenBufferSize, 0),
    SILENT_ROW_SIZED("Key", ReadAs::kValue, kTokenBufferSize, 1),
    SILENT_ROW("Value"),
    SILENT_ROW("Result"),
    SILENT_ROW_SIZED("File", ReadAs::kValue, kTokenBufferSize, 2),
    SILENT_ROW_SIZED("Size", ReadAs::kSignedValue, kTokenBufferSize, kNoSlot),
};
#undef SILENT_ROW
#undef SILENT_ROW_SIZED

constexpr KeywordTag kFileOpenTag = SILENT_TAG(kFileOpenRows);
constexpr KeywordTag kFileGetTag = SILENT_TAG(kFileGetRows);
constexpr KeywordTag kFilePutTag = SILENT_TAG(kFilePutRows);
constexpr KeywordTag kFileCloseTag = SILENT_TAG(kFileCloseRows);
constexpr KeywordTag kFileDeleteTag = SILENT_TAG(kFileDeleteRows);
constexpr KeywordTag kFileMoveTag = SILENT_TAG(kFileMoveRows);
constexpr KeywordTag kProfileTag = {
    ReadAs::kToken, ReadAs::kToken, nullptr, OnLess::kUnknown, nullptr, OnUnknown::kSkip, nullptr,
    kProfileRows, static_cast<int32_t>(std::size(kProfileRows)),
    0x7,      // Section, Key and File
    nullptr,  // missing: the check fails without a message
};
#undef SILENT_TAG

// ---- Sockets -----------------------------------------------------------------

// Keyword K of the tag written T in the messages.
#define SOCKET_ROW(K, T, test, m4)                                                            \
  {K, false, true, ReadAs::kValue, kTokenBufferSize, test, "%d: Missing = after " K " in " T "\n", \
   "%d: Without = after keyword " K " in " T "\n", "%d: Missing " K " parameter after = in " T "\n", \
   m4, kNoSlot}
#define SOCKET_EXPRESSION(K, T) \
  SOCKET_ROW(K, T, ValueTest::kExpression, "%d: Syntax error with the " K " parameter in " T "\n")
#define SOCKET_VARIABLE(K, T) \
  SOCKET_ROW(K, T, ValueTest::kVariable, "%d: The " K " should be a variable in " T "\n")

constexpr KeywordRow kSocketOpenRows[] = {
    SOCKET_EXPRESSION("DomainName", "zrnSocketOpen"),
    SOCKET_EXPRESSION("IPAddress", "zrnSocketOpen"),
    SOCKET_EXPRESSION("PortNumber", "zrnSocketOpen"),
    SOCKET_VARIABLE("Handle", "zrnSocketOpen"),
    SOCKET_EXPRESSION("Timeout", "zrnSocketOpen"),
    SOCKET_VARIABLE("RetVar", "zrnSocketOpen"),
};
constexpr KeywordRow kSocketCloseRows[] = {
    SOCKET_VARIABLE("Handle", "zrnSocketClose"),
    SOCKET_VARIABLE("RetVar", "zrnSocketClose"),
};
constexpr KeywordRow kSocketSendRows[] = {
    SOCKET_VARIABLE("Handle", "zrnSocketSend"),
    SOCKET_VARIABLE("RetVar", "zrnSocketSend"),
    SOCKET_ROW("Text", "zrnSocketSend", ValueTest::kNone, nullptr),
};
constexpr KeywordRow kSocketRcvRows[] = {
    SOCKET_VARIABLE("Handle", "zrnSocketRcv"),
    SOCKET_VARIABLE("RetVar", "zrnSocketRcv"),
    SOCKET_ROW("Text", "zrnSocketRcv", ValueTest::kNone, nullptr),
};
#undef SOCKET_EXPRESSION
#undef SOCKET_VARIABLE
#undef SOCKET_ROW

// A socket tag: ">" ends it; "<" and unknown tokens are passed over.
#define SOCKET_TAG(T, rows)                                                          \
  {ReadAs::kToken, ReadAs::kToken, "%d: Inproper end of " T "\n", OnLess::kUnknown, nullptr, \
   OnUnknown::kSkip, nullptr, rows, static_cast<int32_t>(std::size(rows)), 0, nullptr}

constexpr KeywordTag kSocketOpenTag = SOCKET_TAG("zrnSocketOpen", kSocketOpenRows);
constexpr KeywordTag kSocketCloseTag = SOCKET_TAG("zrnSocketClose", kSocketCloseRows);
constexpr KeywordTag kSocketSendTag = SOCKET_TAG("zrnSocketSend", kSocketSendRows);
constexpr KeywordTag kSocketRcvTag = SOCKET_TAG("zrnSocketRcv", kSocketRcvRows);
#undef SOCKET_TAG

}  // namespace

bool check_tag_zrnfileopen(Scan& s) { return run_keyword_loop(s, kFileOpenTag, tag_name(TagId::kFileOpen)); }
bool check_tag_zrnfilegetline(Scan& s) { return run_keyword_loop(s, kFileGetTag, tag_name(TagId::kFileGetLine)); }
bool check_tag_zrnfilegetchar(Scan& s) { return run_keyword_loop(s, kFileGetTag, tag_name(TagId::kFileGetChar)); }
bool check_tag_zrnfileput(Scan& s) { return run_keyword_loop(s, kFilePutTag, tag_name(TagId::kFilePutLine)); }
bool check_tag_zrnfileclose(Scan& s) { return run_keyword_loop(s, kFileCloseTag, tag_name(TagId::kFileClose)); }
bool check_tag_zrnfiledelete(Scan& s) {
  return run_keyword_loop(s, kFileDeleteTag, tag_name(TagId::kFileDelete));
}
bool check_tag_zrnfilecopy(Scan& s) { return run_keyword_loop(s, kFileMoveTag, tag_name(TagId::kFileCopy)); }
bool check_tag_zrnfilerename(Scan& s) { return run_keyword_loop(s, kFileMoveTag, tag_name(TagId::kFileRename)); }
bool check_tag_zrnprofile(Scan& s) { return run_keyword_loop(s, kProfileTag, tag_name(TagId::kGetProfile)); }

bool check_tag_zrnsocketopen(Scan& s) {
  return run_keyword_loop(s, kSocketOpenTag, tag_name(TagId::kSocketOpen));
}
bool check_tag_zrnsocketclose(Scan& s) {
  return run_keyword_loop(s, kSocketCloseTag, tag_name(TagId::kSocketClose));
}
bool check_tag_zrnsocketsendtext(Scan& s) {
  return run_keyword_loop(s, kSocketSendTag, tag_name(TagId::kSocketSendText));
}
bool check_tag_zrnsocketrcvtext(Scan& s) {
  return run_keyword_loop(s, kSocketRcvTag, tag_name(TagId::kSocketRcvText));
}

}  // namespace zrn

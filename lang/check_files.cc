// Checks of the file tags, the profile tags (silent keyword loops; only the
// Name of zrnFileOpen is reported) and the socket tags (reported keywords).
#include <iterator>

#include "lang/check_internal.h"

namespace zrn {
namespace {

// Marks a keyword that has no bit in the mask of required keywords; only the profile rows below
// use real slots.
constexpr int8_t kNoSlot = -1;

// The third member is false and the four texts are null, so a faulty keyword in such a row is
// passed over without a message. size and slot are open for the few rows that need a long value or
// are required.
#define SILENT_ROW_SIZED(K, reader, size, slot, field) \
  {K, false, false, reader, size, ValueTest::kNone, nullptr, nullptr, nullptr, nullptr, slot, field_of(field)}
#define SILENT_ROW(K, field) SILENT_ROW_SIZED(K, ReadAs::kValue, kTokenBufferSize, kNoSlot, field)

// A silent tag: tokens read one by one, unknown ones and "<" passed over.
#define SILENT_TAG(rows)                                                                     \
  {ReadAs::kToken, ReadAs::kToken, nullptr, OnLess::kUnknown, nullptr, OnUnknown::kSkip, nullptr, \
   rows, static_cast<int32_t>(std::size(rows)), 0, nullptr}

// Only Name brings texts and a test. Its slot is kNoSlot and the tag's mask is 0, so a Name with a
// bad value is reported, but a head with no Name at all passes.
constexpr KeywordRow kFileOpenRows[] = {
    {"Name", false, true, ReadAs::kValue, kTokenBufferSize, ValueTest::kExpression,
     "%d: Missing = after Name in zrnFileOpen\n", "%d: Without = after keyword Name in zrnFileOpen\n",
     "%d: Missing Name parameter after = in zrnFileOpen\n",
     "%d: Syntax error with the Name parameter in zrnFileOpen\n", kNoSlot, field_of(FileOpenKeyword::kName)},
    SILENT_ROW("Mode", FileOpenKeyword::kMode),
    SILENT_ROW("Lock", FileOpenKeyword::kLock),
    SILENT_ROW("As", FileOpenKeyword::kAs),
    SILENT_ROW("Ret", FileOpenKeyword::kRet),
    SILENT_ROW("Password", FileOpenKeyword::kPassword),
};
// Shared by zrnFileGetLine and zrnFileGetChar, so a keyword added here is accepted in both.
constexpr KeywordRow kFileGetRows[] = {SILENT_ROW("File", FileGetKeyword::kFile),
                                       SILENT_ROW("Result", FileGetKeyword::kResult)};
// Value gets the long buffer, as it is the text to be written; File keeps the ordinary token size.
constexpr KeywordRow kFilePutRows[] = {
    SILENT_ROW("File", FilePutKeyword::kFile),
    SILENT_ROW_SIZED("Value", ReadAs::kValue, kLongValueSize, kNoSlot, FilePutKeyword::kValue),
};
constexpr KeywordRow kFileCloseRows[] = {SILENT_ROW("File", FileCloseKeyword::kFile)};
constexpr KeywordRow kFileDeleteRows[] = {
    SILENT_ROW("Name", FileDeleteKeyword::kName),
    SILENT_ROW("Ret", FileDeleteKeyword::kRet),
    SILENT_ROW("Password", FileDeleteKeyword::kPassword),
};
// Shared by the copy and the rename tag, so a change here alters both.
constexpr KeywordRow kFileMoveRows[] = {
    SILENT_ROW("From", FileMoveKeyword::kFrom),
    SILENT_ROW("To", FileMoveKeyword::kTo),
    SILENT_ROW("Ret", FileMoveKeyword::kRet),
    SILENT_ROW("FromPassword", FileMoveKeyword::kFromPassword),
    SILENT_ROW("ToPassword", FileMoveKeyword::kToPassword),
};
// Slots 0, 1 and 2 stand for the bits 1, 2 and 4, which make up the mask 0x7 in kProfileTag. A
// head with only Section and Key reaches 1 + 2 = 3 and fails. Renumbering a slot or requiring
// another keyword means changing the mask as well.
constexpr KeywordRow kProfileRows[] = {
    SILENT_ROW_SIZED("Section", ReadAs::kValue, kTokenBufferSize, 0, ProfileKeyword::kSection),
    SILENT_ROW_SIZED("Key", ReadAs::kValue, kTokenBufferSize, 1, ProfileKeyword::kKey),
    SILENT_ROW("Value", ProfileKeyword::kValue),
    SILENT_ROW("Result", ProfileKeyword::kResult),
    SILENT_ROW_SIZED("File", ReadAs::kValue, kTokenBufferSize, 2, ProfileKeyword::kFile),
    SILENT_ROW_SIZED("Size", ReadAs::kSignedValue, kTokenBufferSize, kNoSlot, ProfileKeyword::kSize),
    SILENT_ROW("Password", ProfileKeyword::kPassword),
};
#undef SILENT_ROW
#undef SILENT_ROW_SIZED

constexpr KeywordTag kFileOpenTag = SILENT_TAG(kFileOpenRows);
constexpr KeywordTag kFileGetTag = SILENT_TAG(kFileGetRows);
constexpr KeywordTag kFilePutTag = SILENT_TAG(kFilePutRows);
constexpr KeywordTag kFileCloseTag = SILENT_TAG(kFileCloseRows);
constexpr KeywordTag kFileDeleteTag = SILENT_TAG(kFileDeleteRows);
constexpr KeywordTag kFileMoveTag = SILENT_TAG(kFileMoveRows);
// Written out because SILENT_TAG sets the mask of required keywords to 0. Apart from the mask it
// matches the other silent tags.
constexpr KeywordTag kProfileTag = {
    ReadAs::kToken, ReadAs::kToken, nullptr, OnLess::kUnknown, nullptr, OnUnknown::kSkip, nullptr,
    kProfileRows, static_cast<int32_t>(std::size(kProfileRows)),
    0x7,      // Section, Key and File
    nullptr,  // missing: the check fails without a message
};
#undef SILENT_TAG

// ---- Sockets -----------------------------------------------------------------

// Keyword K of the tag written T in the messages.
#define SOCKET_ROW(K, T, test, m4, field)                                                      \
  {K, false, true, ReadAs::kValue, kTokenBufferSize, test, "%d: Missing = after " K " in " T "\n", \
   "%d: Without = after keyword " K " in " T "\n", "%d: Missing " K " parameter after = in " T "\n", \
   m4, kNoSlot, field_of(field)}
// For keywords whose value is only read: the value may be a variable or a longer expression.
// SOCKET_VARIABLE is stricter and takes a variable alone, so Handle=5 is reported there.
#define SOCKET_EXPRESSION(K, T, field) \
  SOCKET_ROW(K, T, ValueTest::kExpression, "%d: Syntax error with the " K " parameter in " T "\n", field)
#define SOCKET_VARIABLE(K, T, field) \
  SOCKET_ROW(K, T, ValueTest::kVariable, "%d: The " K " should be a variable in " T "\n", field)

constexpr KeywordRow kSocketOpenRows[] = {
    SOCKET_EXPRESSION("DomainName", "zrnSocketOpen", SocketOpenKeyword::kDomainName),
    SOCKET_EXPRESSION("IPAddress", "zrnSocketOpen", SocketOpenKeyword::kIpAddress),
    SOCKET_EXPRESSION("PortNumber", "zrnSocketOpen", SocketOpenKeyword::kPortNumber),
    SOCKET_VARIABLE("Handle", "zrnSocketOpen", SocketOpenKeyword::kHandle),
    SOCKET_EXPRESSION("Timeout", "zrnSocketOpen", SocketOpenKeyword::kTimeout),
    SOCKET_VARIABLE("RetVar", "zrnSocketOpen", SocketOpenKeyword::kRetVar),
};
constexpr KeywordRow kSocketCloseRows[] = {
    SOCKET_VARIABLE("Handle", "zrnSocketClose", SocketKeyword::kHandle),
    SOCKET_VARIABLE("RetVar", "zrnSocketClose", SocketKeyword::kRetVar),
};
// Text is not tested at all, so it passes a null fourth text; there is no test whose failure would
// need one. A missing "=" or value is still reported.
constexpr KeywordRow kSocketSendRows[] = {
    SOCKET_VARIABLE("Handle", "zrnSocketSend", SocketKeyword::kHandle),
    SOCKET_VARIABLE("RetVar", "zrnSocketSend", SocketKeyword::kRetVar),
    SOCKET_ROW("Text", "zrnSocketSend", ValueTest::kNone, nullptr, SocketKeyword::kText),
};
// The same keywords and tests as for sending. The rows are repeated because the tag name is built
// into the texts at compile time and not filled in through a %s.
constexpr KeywordRow kSocketRcvRows[] = {
    SOCKET_VARIABLE("Handle", "zrnSocketRcv", SocketKeyword::kHandle),
    SOCKET_VARIABLE("RetVar", "zrnSocketRcv", SocketKeyword::kRetVar),
    SOCKET_ROW("Text", "zrnSocketRcv", ValueTest::kNone, nullptr, SocketKeyword::kText),
};
#undef SOCKET_EXPRESSION
#undef SOCKET_VARIABLE
#undef SOCKET_ROW

// A socket tag: ">" ends it; "<" and unknown tokens are passed over.
#define SOCKET_TAG(T, rows)                                                          \
  {ReadAs::kToken, ReadAs::kToken, "%d: Inproper end of " T "\n", OnLess::kUnknown, nullptr, \
   OnUnknown::kSkip, nullptr, rows, static_cast<int32_t>(std::size(rows)), 0, nullptr}

// The name here must match the one in the rows, as both go into messages about the same tag. With
// the mask 0, leaving out a keyword such as Handle is not reported.
constexpr KeywordTag kSocketOpenTag = SOCKET_TAG("zrnSocketOpen", kSocketOpenRows);
constexpr KeywordTag kSocketCloseTag = SOCKET_TAG("zrnSocketClose", kSocketCloseRows);
constexpr KeywordTag kSocketSendTag = SOCKET_TAG("zrnSocketSend", kSocketSendRows);
constexpr KeywordTag kSocketRcvTag = SOCKET_TAG("zrnSocketRcv", kSocketRcvRows);
#undef SOCKET_TAG

// N is deduced from the array, so the count cannot fall out of step with the rows, and a plain
// pointer does not compile. The result only points at the static rows and owns nothing.
template <size_t N>
constexpr KeywordRows rows_of(const KeywordRow (&rows)[N]) {
  return {rows, static_cast<int32_t>(N)};
}

}  // namespace

KeywordRows file_open_keywords() { return rows_of(kFileOpenRows); }
KeywordRows file_get_keywords() { return rows_of(kFileGetRows); }
KeywordRows file_put_keywords() { return rows_of(kFilePutRows); }
KeywordRows file_close_keywords() { return rows_of(kFileCloseRows); }
KeywordRows file_delete_keywords() { return rows_of(kFileDeleteRows); }
KeywordRows file_move_keywords() { return rows_of(kFileMoveRows); }
KeywordRows profile_keywords() { return rows_of(kProfileRows); }
KeywordRows socket_open_keywords() { return rows_of(kSocketOpenRows); }
KeywordRows socket_close_keywords() { return rows_of(kSocketCloseRows); }
// Either choice gives the same keywords and SocketKeyword fields in the same order; only the tag
// name in the texts differs.
KeywordRows socket_text_keywords(bool receive) { return receive ? rows_of(kSocketRcvRows) : rows_of(kSocketSendRows); }

// As in the functions below, the tables hold all that is special to the tag, and run_keyword_loop
// does the reading. A new keyword therefore belongs in the rows, not here.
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
// False without a message when Section, Key or File is absent, so a caller must not take silence
// for success.
bool check_tag_zrnprofile(Scan& s) { return run_keyword_loop(s, kProfileTag, tag_name(TagId::kGetProfile)); }

// The socket checks pass over "<" and unknown tokens as the silent tags do, but they report a bad
// end of the tag and faulty keywords.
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

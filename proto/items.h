// The front-end protocol's numbers and markers, in one place for both ends:
// the server's receiver (proto/receive.cc) and the test client zrnxreq
// include this header, so neither writes a bare number or marker.
//
// Every exchange is a sequence of packets (proto/packet.h): a 4-byte
// little-endian signed length and that many payload bytes.
//
// A request is the packet kBeginRequestMarker, item packets "TYPE;VALUE"
// (TYPE in decimal) and the packet kEndRequestMarker. The value item of an
// uploaded file is followed by the file's data packets: a first byte
// kUploadDataMore carries the rest of the packet as the next part of the
// file; kUploadDataEnd (or an empty packet) ends the file.
//
// A reply is body pairs (kBodyMarker, then a piece of reply text) ended by
// the packet kEndReplyMarker.
//
// A preset registration (on the preset port) is three packets: the client's
// remote address, the variable name and its value.
#pragma once

#include <cstdint>

namespace zrn {

// ---- transport ----
constexpr int32_t kPacketHeaderSize = 4;
// The local request socket's name in the run folder.
constexpr const char* kPipeName = "zrnx_pipe";
constexpr int kDefaultRequestPort = 6018;
constexpr int kDefaultPresetPort = 6028;

// ---- packet markers ----
constexpr char kBeginRequestMarker[] = "__BeginCGI";
constexpr char kEndRequestMarker[] = "__EndCGI";
constexpr char kBodyMarker[] = "__Body";
constexpr char kEndReplyMarker[] = "__EndReply";

// ---- the first byte of an upload data packet ----
constexpr char kUploadDataEnd = '\0';
constexpr char kUploadDataMore = '\x01';  // any byte but kUploadDataEnd

// ---- item types: the CGI fields (texts but for the three integers) ----
constexpr int32_t kItemServerSoftware = 1;
constexpr int32_t kItemServerName = 2;
constexpr int32_t kItemServerPort = 3;  // integer
constexpr int32_t kItemServerProtocol = 4;
constexpr int32_t kItemRequestMethod = 7;
constexpr int32_t kItemQueryString = 11;
constexpr int32_t kItemReferer = 12;
constexpr int32_t kItemRemoteHost = 14;
constexpr int32_t kItemRemoteAddr = 15;
constexpr int32_t kItemAuthUser = 16;
constexpr int32_t kItemAuthType = 18;
constexpr int32_t kItemContentType = 20;
constexpr int32_t kItemHttpUserAgent = 21;
constexpr int32_t kItemHttpPragma = 22;
constexpr int32_t kItemHttpFrom = 23;
constexpr int32_t kItemRemoteUser = 24;
constexpr int32_t kItemRemoteIdent = 25;
constexpr int32_t kItemScriptName = 26;
constexpr int32_t kItemPathInfo = 27;
constexpr int32_t kItemPathTranslated = 28;
constexpr int32_t kItemGatewayInterface = 29;
constexpr int32_t kItemHttpAccept = 30;
constexpr int32_t kItemHttpConnection = 31;
constexpr int32_t kItemHttpHost = 32;
constexpr int32_t kItemServerPortSecure = 33;
constexpr int32_t kItemUserprofile = 34;
constexpr int32_t kItemNumberOfProcessors = 35;  // integer
// Item types 1 to 35 address the CGI fields; 36 slots so the type indexes.
constexpr int32_t kCgiItemSlots = 36;
constexpr int32_t kItemContentLength = 40;  // integer

// ---- item types: the counts ----
constexpr int32_t kItemUrlCount = 41;
constexpr int32_t kItemVariableCount = 42;  // URL and form variables together
constexpr int32_t kItemCookieCount = 43;
constexpr int32_t kItemUploadCount = 44;

// ---- item types: the tables, from their first type on in pairs ----
// Entry k of a table is carried by type first + 2k (its name) and
// first + 2k + 1 (its value); URL variables come before form variables.
constexpr int32_t kFirstVariableItem = 50;
constexpr int32_t kFirstCookieItem = 5000;
constexpr int32_t kFirstUploadItem = 10000;

}  // namespace zrn

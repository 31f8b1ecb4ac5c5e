// The five-digit error codes, each named once.
//
// A code selects the texts of an error page (section ErrorMsg of
// zrnx_msg.ini: code + "c", "e", "t") and is what last_error_code records.
// The codes are part of the messages file's format: a site's file keys its
// texts by them, so a code never changes its number or its meaning. Every
// unit that raises a page names its code here; tests compare the numbers
// themselves, as a site's messages file does.
#pragma once

namespace zrn {

// Forms.
constexpr const char* kErrFormEntries = "10010";  // form entries incomplete or invalid (fixed page)

// Databases.
constexpr const char* kErrNoDataSource = "10020";      // unknown, failed or unreachable data source
constexpr const char* kErrFetch = "10021";             // reading rows failed
constexpr const char* kErrDescribe = "10022";          // the result could not be described
constexpr const char* kErrExecute = "10023";           // the statement failed
constexpr const char* kErrSelectRefused = "10410";     // the data source refuses SELECT
constexpr const char* kErrInsertRefused = "10420";     // ... INSERT
constexpr const char* kErrUpdateRefused = "10430";     // ... UPDATE
constexpr const char* kErrDeleteRefused = "10440";     // ... DELETE
constexpr const char* kErrStatementRefused = "10450";  // ... every other statement
constexpr const char* kErrDatabaseDisabled = "10920";  // database use not permitted for the template
constexpr const char* kErrTooManyColumns = "12040";

// Programs, templates, mail, files.
constexpr const char* kErrStartFailed = "10210";      // a program could not be started
constexpr const char* kErrTemplateNotFound = "10220";  // the template or file was not found
constexpr const char* kErrMailSpool = "10230";         // the mail could not be queued
constexpr const char* kErrFileNotOpen = "10260";       // no open file, or it could not be opened
constexpr const char* kErrNoLogicalPath = "10510";
constexpr const char* kErrReadRefused = "10520";
constexpr const char* kErrWriteRefused = "10530";
constexpr const char* kErrRunDisabled = "10610";
constexpr const char* kErrWrongRunPassword = "10620";
constexpr const char* kErrWrongReadPassword = "10650";
constexpr const char* kErrWrongWritePassword = "10660";
constexpr const char* kErrProfileFields = "10910";    // a profile tag without section, key or file
constexpr const char* kErrMailDisabled = "10930";     // zrnMail not permitted for the template
constexpr const char* kErrNoTempPath = "11020";

// Settings.
constexpr const char* kErrRefreshRefused = "10710";  // wrong administrator password
constexpr const char* kErrIniGetRefused = "10720";
constexpr const char* kErrIniPutArguments = "10730";

// Expressions and values.
constexpr const char* kErrDivisionByZero = "10240";
constexpr const char* kErrUndefinedName = "10810";
constexpr const char* kErrSyntax = "11010";
constexpr const char* kErrInvalidValue = "12100";

// The request and the page as a whole.
constexpr const char* kErrRequestIncomplete = "12020";  // the request did not arrive whole
constexpr const char* kErrPageIncomplete = "12080";     // a tag failed without a page of its own

}  // namespace zrn

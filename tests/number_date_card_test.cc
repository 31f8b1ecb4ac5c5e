// The number, date and card-number built-ins through the real zrnxsvr,
// started with a time zone of the test's choosing.
#include <signal.h>
#include <stdlib.h>
#include <time.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "testing/server_process.h"

namespace zrn::test {
namespace {

// Sets TZ for the test and the server it starts; puts the old one back.
class TimeZone {
 public:
  // The old value is copied into a string before setenv runs, because the pointer from getenv may
  // not outlive the change. had_ keeps an unset TZ apart from an empty one, so the destructor
  // knows whether to restore or remove it.
  explicit TimeZone(const char* zone) {
    const char* old = getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("TZ", zone, 1);
    // localtime_r need not read TZ again by itself; tzset makes local_text follow the new zone.
    tzset();
  }
  ~TimeZone() {
    if (had_) setenv("TZ", old_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  bool had_ = false;
  std::string old_;
};

// The local date and time of TZ as CurrentDateTime writes it.
std::string local_text(time_t when) {
  struct tm local = {};
  localtime_r(&when, &local);
  char text[32];
  strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
  return text;
}

class BuiltinServer : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    // The zone is set before the server starts, so that the new process runs under the TZ being
    // tested. TearDown lets go of the two in the reverse order.
    zone_ = std::make_unique<TimeZone>(GetParam());
    server_ = std::make_unique<ServerProcess>();
    server_->write_file("config/zrnx_msg.ini", "[ErrorMsg]\n10810c=undefined #CurVarName__#\n12080c=tag failed\n");
    ASSERT_TRUE(server_->start());
  }
  void TearDown() override {
    EXPECT_EQ(server_->stop(SIGTERM), 0);
    if (HasFailure()) std::cerr << "The server's log:\n" << server_->read_log();
    server_.reset();
    zone_.reset();
  }

  // Returns the whole reply, headers included, so the tests search it rather than compare it. Each
  // call overwrites the same template.
  std::string page(const std::string& body) {
    server_->write_file("templates/p.zrm", body);
    Reply reply = server_->request_local(CgiRequest::for_template("/t/p"));
    EXPECT_TRUE(reply.ended) << reply.failure;
    return reply.text;
  }

  std::unique_ptr<TimeZone> zone_;
  std::unique_ptr<ServerProcess> server_;
};

// From March 28 to November 1 is 218 days, and 218 * 24 = 5232 is expected in each zone, so a
// daylight saving change must not add or drop an hour. 1900 was no leap year, hence the 0 from
// IsDate. October 3, 1996 was a Thursday, which is 5 when Sunday is 1.
TEST_P(BuiltinServer, EachFamilyAnswersInATemplate) {
  std::string reply = page(
      "<zrnPrint>N=#NumberFormat(1234.5678)#;#Format(-0.05, \"Scientific\")#;#DollarFormat(-1234.5)#;"
      "#Format(5, \"0,000\")#;#IncrementValue(41)#;#YesNoFormat(.5)#\n"
      "D=#DateFormat(\"2001-02-03\")#;#TimeFormat(\"0:30\")#;#IsDate(\"2/29/1900\")#;"
      "#WeekDay(\"October 3, 1996\")#;#DateDiff(\"h\", \"2020-03-28 12:00:00\", \"2020-11-01 12:00:00\")#\n"
      "C=#ValidateCC(4111111111111111)#;#ValidateCC(\"4111 1111 1111 1111\")#;"
      "<zrnSet code = \"SiKKKKKKKKKKKKKKKBC9\">#DecodeCC(code, ##ok##)#;#ok#;"
      "<zrnSet code = \"SiKKKKKKKKKKKKKKKBC8\">[#DecodeCC(code, ##ok##)#];#ok#</zrnPrint>");
  EXPECT_NE(reply.find("N=1,234.57;-5.00E-02;$(-1,234.50);0,005;42;No\n"), std::string::npos) << reply;
  EXPECT_NE(reply.find("D=03/02/01;12:30 AM;0;5;5232\n"), std::string::npos) << reply;
  // The first code is 4111111111111111 encoded with the pad k and the shift
  // 9; the second has its shift symbol changed.
  EXPECT_NE(reply.find("C=2;0;4111111111111111;1;[];0"), std::string::npos) << reply;
}

TEST_P(BuiltinServer, CurrentDateTimeIsTheLocalTimeOfTheServersZone) {
  time_t before = time(nullptr);
  std::string reply = page("<zrnPrint>[#CurrentDateTime#]</zrnPrint>");
  time_t after = time(nullptr);
  std::smatch found;
  ASSERT_TRUE(std::regex_search(reply, found, std::regex("\\[([0-9-]{10} [0-9:]{8})\\]"))) << reply;
  // Cutting to 16 characters drops the seconds. The minute may turn during the request, so the
  // time taken before it or after it is accepted.
  std::string shown = found[1].str().substr(0, 16);
  EXPECT_TRUE(shown == local_text(before) || shown == local_text(after))
      << shown << " in " << GetParam() << ", expected " << local_text(before);
}

TEST_P(BuiltinServer, RndTwiceInARowGivesTwoValues) {
  std::string reply = page("<zrnPrint>[#Rnd(5)#|#Rnd(5)#]</zrnPrint>");
  std::smatch found;
  ASSERT_TRUE(std::regex_search(reply, found, std::regex("\\[(0\\.[0-9]{5})\\|(0\\.[0-9]{5})\\]"))) << reply;
  EXPECT_NE(found[1].str(), found[2].str());
  // A second request draws on from the state the first one left.
  std::string again = page("<zrnPrint>[#Rnd(5)#|#Rnd(5)#]</zrnPrint>");
  // found[0] is the whole bracketed pair. It refers into reply, so the second page goes into a
  // string of its own.
  EXPECT_EQ(again.find(found[0].str()), std::string::npos) << again;
}

TEST_P(BuiltinServer, AnUnreadableDateIsLoggedAndFailsTheCall) {
  std::string reply = page("<zrnPrint>#DateDiff(\"d\", \"1899-12-31\", \"1996-01-01\")#</zrnPrint>");
  EXPECT_EQ(reply.find("1996"), std::string::npos) << reply;
  EXPECT_NE(server_->read_log().find("Error: Date format error of 1899-12-31\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Zones, BuiltinServer,
                         ::testing::Values("UTC0", "EST5EDT,M3.2.0,M11.1.0", "NZST-12NZDT,M9.5.0,M4.1.0/3"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           // Test names may hold only letters, digits and underscores, so the zone
                           // is cut at its first digit or hyphen: "NZST-12NZDT,..." becomes NZST
                           // and "EST5EDT,..." becomes EST.
                           return std::string(info.param).substr(0, std::string(info.param).find_first_of("0123456789-"));
                         });

}  // namespace
}  // namespace zrn::test

// The times of scan --json and --csv in another time zone than the tests' UTC: FAT stores local
// time and no zone, so its time stays as stored; NTFS stores UTC, which stays in the export
// while the list's local time shifts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "cli/cli_in_process.h"
#include "support/fixtures.h"

namespace kestrova {
namespace {

using testing::FixtureImage;
using testing::RunCliInProcess;

// TZ set for the scope, then given back.
class TimeZoneScope {
public:
    explicit TimeZoneScope(const char* zone) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~TimeZoneScope() {
        if (old_)
            ::setenv("TZ", old_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    TimeZoneScope(const TimeZoneScope&) = delete;
    TimeZoneScope& operator=(const TimeZoneScope&) = delete;

private:
    std::optional<std::string> old_;
};

std::string Scan(const char* fixture, const char* format, const char* find) {
    std::string out, err;
    EXPECT_EQ(RunCliInProcess({"scan", format, "--find", find, FixtureImage(fixture).string()}, &out, &err), 0) << err;
    return out;
}

TEST(CliTimes, FatTimesStayLocalAndNtfsTimesStayUtcInAnyZone) {
    struct Case {
        const char* zone;
        const char* ntfsTimeText;  // the list's local time of the NTFS row
    } cases[] = {{"UTC", "2026.12.15 17:02:45"}, {"Europe/Berlin", "2026.12.15 18:02:45"}};
    for (const Case& c : cases) {
        TimeZoneScope zone(c.zone);
        const std::string fat = Scan("fat32-features", "--json", "quarterly");
        EXPECT_NE(fat.find("\"timeText\":\"2021.03.04 05:06:08\""), std::string::npos) << c.zone << fat;
        EXPECT_NE(fat.find("\"modified\":\"2021-03-04T05:06:08\","), std::string::npos) << c.zone << fat;
        const std::string ntfs = Scan("ntfs-features", "--json", "summary report");
        EXPECT_NE(ntfs.find(std::string("\"timeText\":\"") + c.ntfsTimeText + "\""), std::string::npos)
            << c.zone << ntfs;
        EXPECT_NE(ntfs.find("\"modified\":\"2020-09-15T12:27:14Z\","), std::string::npos) << c.zone << ntfs;
        const std::string csv = Scan("fat32-features", "--csv", "quarterly");
        EXPECT_NE(csv.find(",2021-03-04T05:06:08,FAT32,"), std::string::npos) << c.zone << csv;
    }
}

}  // namespace
}  // namespace kestrova

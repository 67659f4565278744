// The run report: its JSON text, times, summary line and URLs without
// credentials; the collector on the fake clock; and what a whole run
// through fakes reports, checked against what the fakes saw.

#include "base/run_report.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "app/report_collector.h"
#include "app/sync_runner.h"
#include "formats/report_json.h"
#include "formats/sdat.h"
#include "platform/registry.h"
#include "settings/registry_key.h"
#include "support/edm_body.h"
#include "support/json_schema.h"
#include "support/test_platform.h"

namespace hhsync {
namespace {

using nlohmann::json;

TEST(ReportTimeTest, IsoTimesCarryTheOffsetAndOffsetsComeFromLocalTime) {
  EXPECT_EQ(IsoTime(0, 0), "1970-01-01T00:00:00+00:00");
  EXPECT_EQ(IsoTime(951782400, 0), "2000-02-29T00:00:00+00:00");  // a leap day
  EXPECT_EQ(IsoTime(1796000000, 60), "2026-11-30T01:53:20+01:00");
  EXPECT_EQ(IsoTime(1796000000, -210), "2026-11-29T21:23:20-03:30");
  EXPECT_EQ(IsoTime(10, -60), "1969-12-31T23:00:10-01:00");
  EXPECT_EQ(IsoTime(1796000000, 330), "2026-11-30T06:23:20+05:30");

  const time_t t = 1796000000;
  std::tm utc{};
  gmtime_r(&t, &utc);
  EXPECT_EQ(UtcOffsetMinutes(t, utc), 0);
  const time_t ahead = t + 5 * 3600 + 30 * 60;
  std::tm local{};
  gmtime_r(&ahead, &local);  // a zone 5:30 ahead
  EXPECT_EQ(UtcOffsetMinutes(t, local), 330);
  const time_t behind = t - 8 * 3600;
  gmtime_r(&behind, &local);
  EXPECT_EQ(UtcOffsetMinutes(t, local), -480);
}

TEST(ReportTextTest, UrlsLoseTheirCredentialsAndSizesReadForPeople) {
  EXPECT_EQ(UrlWithoutCredentials("http://user:secret@host:8080/a?b=c@d"),
            "http://host:8080/a?b=c@d");
  EXPECT_EQ(UrlWithoutCredentials("http://us@er:pw@host/x"), "http://host/x");
  EXPECT_EQ(UrlWithoutCredentials("http://host/p?mail=a@b"), "http://host/p?mail=a@b");
  EXPECT_EQ(UrlWithoutCredentials("http://u:p@host"), "http://host");
  EXPECT_EQ(UrlWithoutCredentials("no scheme @ all"), "no scheme @ all");

  EXPECT_EQ(SizeText(0), "0 B");
  EXPECT_EQ(SizeText(999), "999 B");
  EXPECT_EQ(SizeText(1000), "1.0 kB");
  EXPECT_EQ(SizeText(1234567), "1.2 MB");
  EXPECT_EQ(SizeText(999960), "1.0 MB");
  EXPECT_EQ(SizeText(3'000'000'000ull), "3.0 GB");

  RunReport report;
  report.outcome = RunOutcome::kComplete;
  report.elapsedMs = 3420;
  report.categories = {{"a", CategoryAction::kNew, 1, {}, 1, 2, 0, 5, false, true},
                       {"b", CategoryAction::kUpdated, 2, 1, 2, 1, 3, 2, false, true},
                       {"c", CategoryAction::kUnchanged, 3, 3, 3, 0, 0, 0, false, true},
                       {"d", CategoryAction::kNew, 4, {}, 0, 39, 0, 40, false, false}};
  report.requests = {{"GET", "http://h/", 200, 1'000'000, 1, 0, ""},
                     {"GET", "http://h/", 200, 200'000, 1, 0, ""}};
  EXPECT_EQ(ReportSummary(report), "complete: 2 categories updated, 42 items, 1.2 MB, 3.4 s");
  report.outcome = RunOutcome::kFailed;
  report.reason = "the volume could not be mounted";
  report.categories.clear();
  report.requests.clear();
  report.elapsedMs = 40;
  EXPECT_EQ(ReportSummary(report),
            "failed: 0 categories updated, 0 items, 0 B, 0.0 s; the volume could not be mounted");
}

// A report with every section filled.
RunReport FullReport() {
  RunReport report;
  report.mode = "first";
  report.startedAt = 1796000000;
  report.startedOffsetMinutes = 60;
  report.endedAt = 1796000003;
  report.endedOffsetMinutes = 60;
  report.elapsedMs = 3412;
  report.outcome = RunOutcome::kPartial;
  report.reason = "content: not every category could be synced";
  report.handheld = {true, "news.vol", true, "SD6-1"};
  report.lstWritten = 1796000003;
  report.requests = {{"GET", "http://u:p@h:81/p?q", 200, 10, 3, 0, ""},
                     {"POST", "http://h/keep?", {}, 0, 2000, 12029, "cannot connect"}};
  report.categories = {{"n\xE9ws", CategoryAction::kNew, 3, {}, 0, 1, 0, 7, false, false}};
  report.keep = KeepFacts{2, false, true, true, "no", 2, true, true, "http://login/p?m=no"};
  ResourcesFacts resources;
  resources.result = ResourcesResult::kUpdated;
  resources.listed = 2;
  resources.items = {{"1", "INI", "r1", "s.ini", true, 7, true, true, ""},
                     {"2", "PRC", "r1", "p", false, 0, false, false, "not kept"}};
  resources.appManagerCommand = "/usr/bin/mgr /tmp/s.ini";
  report.resources = resources;
  report.messages = {{"Unable to write\ncategory", "ok", "ok"}};
  return report;
}

TEST(ReportJsonTest, EverySectionIsWrittenAndTheReportValidates) {
  const json report = json::parse(ReportJson(FullReport()));
  EXPECT_EQ(test::ValidateJson(test::ReportSchema(), report), std::vector<std::string>{});
  EXPECT_EQ(report["program"], "hhsync");
  EXPECT_EQ(report["version"], "2.86 build 67");
  EXPECT_EQ(report["started"], "2026-11-30T01:53:20+01:00");
  EXPECT_EQ(report["seconds"], 3.412);
  EXPECT_EQ(report["outcome"], "partial");
  EXPECT_EQ(report["lst"], 1796000003);
  EXPECT_EQ(report["requests"][0]["url"], "http://h:81/p?q") << "no credentials";
  EXPECT_EQ(report["requests"][1]["status"], nullptr);
  EXPECT_EQ(report["requests"][1]["error"], (json{{"code", 12029}, {"text", "cannot connect"}}));
  EXPECT_EQ(report["categories"][0]["key"], "n\xC3\xA9ws") << "Windows-1252 becomes UTF-8";
  EXPECT_EQ(report["categories"][0]["version_before"], nullptr);
  EXPECT_EQ(report["keep"]["page_url"], "http://login/p?m=no");
  EXPECT_EQ(report["resources"]["items"][1]["note"], "not kept");
  EXPECT_EQ(report["messages"][0]["text"], "Unable to write\ncategory");
}

TEST(ReportCollectorTest, TimesTheRunAndItsRequestsOnTheClock) {
  FakeClock clock;
  ReportCollector collector(clock, RunMode::kFirstSync);
  clock.Advance(1500);
  const int first = collector.RequestStarted("GET", "http://a:b@h/x");
  clock.Advance(250);
  collector.RequestEnded(first, {200, 12, 0, ""});
  collector.RequestEnded(7, {500, 1, 0, ""});  // no such request: ignored
  collector.KeepPage("http://u:p@login/page", true);
  collector.LastSyncWritten(99);
  clock.Advance(250);
  RunReport report = collector.Finish();
  EXPECT_EQ(report.mode, "first");
  EXPECT_EQ(report.elapsedMs, 2000);
  EXPECT_EQ(report.endedAt - report.startedAt, 2);
  EXPECT_EQ(report.outcome, RunOutcome::kFailed) << "until the run says how it ended";
  EXPECT_FALSE(report.reason.empty());
  ASSERT_EQ(report.requests.size(), 1u);
  EXPECT_EQ(report.requests[0].url, "http://h/x");
  EXPECT_EQ(report.requests[0].ms, 250);
  EXPECT_EQ(report.requests[0].status, 200);
  EXPECT_EQ(report.requests[0].bytesReceived, 12u);
  ASSERT_TRUE(report.keep.has_value());
  EXPECT_EQ(report.keep->pageUrl, "http://login/page");
  EXPECT_EQ(report.lstWritten, 99u);
  collector.Outcome(RunOutcome::kComplete, "");
  EXPECT_EQ(test::ValidateJson(test::ReportSchema(), json::parse(ReportJson(collector.Finish()))),
            std::vector<std::string>{});
}

// A whole sync through the fakes, the collector in the ports.
class ReportedRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::WriteSdat(p_.dir().File("S.DAT"),
                    "name=Acme\nregistry=R\\\nexname=a.exe\npartner=acme\n");
    std::string err;
    ASSERT_TRUE(p_.handheld().CreateVolume("v.vol", &err));
    p_.SetDevice("R\\dbp", "v.vol");
    p_.SetDevice("R\\ni", "NO");
    p_.SetDevice("R\\baseurl", "http://srv:8080/zavrik");
    p_.SetDevice("R\\loginurl", "http://login/page");
    p_.AddRecord("v.vol", "keep",
                 {CePropVal::Ui4(0x00640013, 7), CePropVal::Text(0x0065001F, u"x"),
                  CePropVal::Text(0x0067001F, u"t"), CePropVal::Text(0x0068001F, u"u"),
                  CePropVal::Text(0x0069001F, u"v")});
    p_.registry().CreateKey(RegRoot::kLocalMachine, "R");
    http_.Serve("/zavrik/update/profile", kProfile);
    http_.Serve("/zavrik/update/data/101/1.edm", test::EdmBody(1, {test::Bytes(10, 'a')}));
    http_.Serve("/zavrik/update/data/102/2.edm",
                test::EdmBody(2, {test::SplitRecord(8, 20, 'b'), test::SplitRecord(9, 12, 'c')}));
    http_.Serve("/zavrik/update/data/201/5.edm", test::EdmBody(1, {test::Bytes(6, 'd')}));
    http_.Serve("/zavrik/update/resource", kResources);
    http_.Serve("/zavrik/update/keep", "OK\nhello\n");
    p_.SetHttp(&http_);
  }
  // One run of the mode, reported by a collector of its own.
  RunReport Run(RunMode mode = RunMode::kSync) {
    ReportCollector collector(p_.clock(), mode);
    Ports ports = p_.ports();
    ports.recorder = &collector;
    if (mode == RunMode::kConfiguration) {
      SyncRunner(ports).RunConfiguration();
    } else {
      SyncRunner(ports).RunSync(SyncKind::kOrdinary);
    }
    return collector.Finish();
  }

  static constexpr const char* kProfile =
      "OK\n2\nnews|3|0\nsport|1|0\n3\nA|101|a|a|1|news|a\nB|102|b|b|2|news|b\n"
      "M|201|m|m|5|sport|m\n";
  static constexpr const char* kResources = "OK\nlist\n1|DAT|r1|x\n2|PRC|r1|p\n";
  test::TestPlatform p_;
  MemoryHttp http_;
};

TEST_F(ReportedRunTest, AFullSyncReportsWhatTheFakesSaw) {
  const RunReport report = Run();
  EXPECT_EQ(report.outcome, RunOutcome::kComplete) << report.reason;
  EXPECT_EQ(report.reason, "");
  EXPECT_EQ(report.handheld.connected, true);
  EXPECT_EQ(report.handheld.volume, "v.vol");
  EXPECT_TRUE(report.handheld.mounted);

  // One report entry per request the client saw, in order.
  ASSERT_EQ(report.requests.size(), http_.requests().size());
  for (std::size_t i = 0; i < report.requests.size(); ++i) {
    const MemoryRequestRecord& seen = http_.requests()[i];
    EXPECT_EQ(report.requests[i].method, seen.verb);
    EXPECT_EQ(report.requests[i].url, "http://srv:8080" + seen.object);
    EXPECT_EQ(report.requests[i].status, 200) << seen.object;
  }
  ASSERT_GE(report.requests.size(), 2u);
  EXPECT_EQ(report.requests[0].bytesReceived, std::string(kProfile).size());
  EXPECT_EQ(report.requests[1].method, "POST");
  EXPECT_EQ(report.requests[1].bytesReceived, std::string("OK\nhello\n").size());

  // Records in the content databases, against what the handheld holds.
  const HandheldDump dump = p_.Dump();
  std::map<std::string, int> records;
  for (const auto& db : dump.volumes.at(0).databases) {
    records[db.name] = static_cast<int>(db.records.size());
  }
  ASSERT_EQ(report.categories.size(), 2u);
  const CategoryFacts& news = report.categories[0];
  EXPECT_EQ(news.key, "news");
  EXPECT_EQ(news.action, CategoryAction::kNew);
  EXPECT_EQ(news.profileVersion, 3u);
  EXPECT_EQ(news.versionBefore, std::nullopt);
  EXPECT_EQ(news.versionAfter, 3u);
  EXPECT_EQ(news.itemsFetched, 2);
  EXPECT_EQ(news.recordsWritten, records["c_news"] + records["J102"] + records["JJ102"]);
  EXPECT_EQ(news.recordsWritten, 6);
  EXPECT_TRUE(news.completed);
  EXPECT_EQ(report.categories[1].recordsWritten, records["c_sport"]);

  ASSERT_TRUE(report.keep.has_value());
  EXPECT_EQ(report.keep->entriesRead, 1);
  EXPECT_TRUE(report.keep->accepted);
  EXPECT_EQ(report.keep->reply, "hello");
  EXPECT_EQ(report.keep->entriesDeleted, 1);
  EXPECT_TRUE(report.keep->databaseDeleted);
  EXPECT_EQ(records.count("keep"), 0u);
  EXPECT_TRUE(report.keep->pageOpened);
  EXPECT_EQ(report.keep->pageUrl, "http://login/page?m=hello");
  EXPECT_EQ(p_.shell().Opened(), (std::vector<std::string>{"http://login/page?m=hello"}));

  ASSERT_TRUE(report.resources.has_value());
  EXPECT_EQ(report.resources->result, ResourcesResult::kUpdated);
  EXPECT_EQ(report.resources->listed, 2);
  ASSERT_EQ(report.resources->items.size(), 2u);
  EXPECT_TRUE(report.resources->items[0].stored);
  EXPECT_TRUE(report.resources->items[0].installed);
  EXPECT_EQ(report.resources->items[0].bytes, std::string(kResources).size());
  EXPECT_EQ(report.resources->items[1].type, "PRC");
  EXPECT_FALSE(report.resources->items[1].installed);
  EXPECT_EQ(records["zavRes"], 1);
  EXPECT_EQ(records["zavResA"], 1);

  const auto lst = p_.registry().Query(RegRoot::kLocalMachine, "R", "lst");
  ASSERT_TRUE(lst.has_value());
  EXPECT_EQ(report.lstWritten, lst->AsDword());
  EXPECT_TRUE(report.messages.empty());
  EXPECT_EQ(test::ValidateJson(test::ReportSchema(), json::parse(ReportJson(report))),
            std::vector<std::string>{});

  // Nothing changed (a PRC, never recorded, would count as a change each
  // time): the next run fetches no content, finds the resources unchanged,
  // and is complete without stamping lst.
  http_.Serve("/zavrik/update/resource", "OK\nlist\n1|DAT|r1|x\n");
  const RunReport second = Run();
  EXPECT_EQ(second.outcome, RunOutcome::kComplete) << second.reason;
  EXPECT_FALSE(second.lstWritten.has_value());
  EXPECT_EQ(second.resources->result, ResourcesResult::kUnchanged);
  for (const CategoryFacts& category : second.categories) {
    EXPECT_EQ(category.action, CategoryAction::kUnchanged) << category.key;
    EXPECT_EQ(category.versionBefore, category.versionAfter);
  }
}

TEST_F(ReportedRunTest, AFailedWriteIsPartialAndItsMessageBoxIsReported) {
  // The resource records go in; every handheld write after them fails.
  p_.AddFault("CeWriteRecordProps", 3, true, 87);
  p_.SetDevice("R\\ni", "YES");
  const RunReport report = Run();
  EXPECT_EQ(report.outcome, RunOutcome::kPartial);
  EXPECT_NE(report.reason.find("content"), std::string::npos) << report.reason;
  ASSERT_FALSE(report.messages.empty());
  EXPECT_EQ(report.messages[0].text, "Unable to write category, please sync again.");
  EXPECT_EQ(report.messages[0].buttons, "ok");
  EXPECT_EQ(report.messages[0].answer, "ok");
  EXPECT_EQ(p_.ui().Texts().size(), report.messages.size());
  EXPECT_FALSE(report.lstWritten.has_value());
  EXPECT_EQ(p_.Device("R\\ni"), "YES") << "only a complete sync clears it";
  for (const CategoryFacts& category : report.categories) EXPECT_FALSE(category.completed);
}

TEST_F(ReportedRunTest, ARunThatLeftAHoleIsPartialAndNamesItWhateverItStamped) {
  // An item the server no longer has, and a CAB the program will not save
  // (it names the program's own S.DAT): the sync still stamps lst as it
  // always did, but it is not complete.
  http_.Serve("/zavrik/update/data/102/2.edm", MemoryReply{404, "", -1});
  http_.Serve("/zavrik/update/resource", "OK\nlist\n1|DAT|r1|x\n3|CAB|r1|S.DAT\n");
  RunReport report = Run();
  EXPECT_EQ(report.outcome, RunOutcome::kPartial);
  EXPECT_EQ(report.reason, "content: categories not whole: news; resources not current: 3");
  EXPECT_TRUE(report.lstWritten.has_value());

  // Once the server has both again, the next sync is whole.
  http_.Serve("/zavrik/update/data/102/2.edm",
              test::EdmBody(2, {test::SplitRecord(8, 20, 'b'), test::SplitRecord(9, 12, 'c')}));
  http_.Serve("/zavrik/update/resource", "OK\nlist\n1|DAT|r1|x\n");
  report = Run();
  EXPECT_EQ(report.outcome, RunOutcome::kComplete) << report.reason;
}

TEST_F(ReportedRunTest, AnSdatWithoutTheProductsPropertiesIsNamedInTheReason) {
  std::vector<uint8_t> image;
  std::string err;
  ASSERT_TRUE(BuildSdat({{"notes", kSdatText, {'x'}}}, &image, &err)) << err;
  test::WriteFile(p_.dir().File("S.DAT"), std::string(image.begin(), image.end()));
  const RunReport report = Run();
  EXPECT_EQ(
      report.reason.rfind("S.DAT at " + p_.dir().File("S.DAT") + " holds no sync.properties", 0),
      0u)
      << report.reason;
  std::filesystem::remove(p_.dir().File("S.DAT"));
  EXPECT_EQ(Run().outcome, RunOutcome::kNoConfiguration);
}

TEST_F(ReportedRunTest, EarlyWaysOutSayHowTheRunEnded) {
  http_.Serve("/zavrik/update/profile", "REDIRECT\n?x=1\nupdate\n");
  RunReport report = Run();
  EXPECT_EQ(report.outcome, RunOutcome::kRedirect);
  EXPECT_NE(report.reason.find("http://login/page?x=1"), std::string::npos) << report.reason;
  EXPECT_TRUE(report.categories.empty());

  http_.Serve("/zavrik/update/profile", "BUSY\n");
  report = Run();
  EXPECT_EQ(report.outcome, RunOutcome::kFailed);
  EXPECT_EQ(report.reason, "the profile reply began with \"BUSY\"");

  // The server refusing the profile: its status is the cause.
  http_.Serve("/zavrik/update/profile", MemoryReply{503, "", -1});
  report = Run();
  EXPECT_EQ(report.outcome, RunOutcome::kFailed);
  EXPECT_EQ(report.reason,
            "no profile came back from http://srv:8080/zavrik/update/profile: HTTP status 503");

  p_.SetDevice("R\\dbp", "missing.vol");
  report = Run();
  EXPECT_EQ(report.outcome, RunOutcome::kFailed);
  EXPECT_EQ(report.handheld.volume, "missing.vol");
  EXPECT_FALSE(report.handheld.mounted);

  std::string err;
  ASSERT_TRUE(p_.handheld().SetConnected(false, &err));
  report = Run();
  EXPECT_EQ(report.outcome, RunOutcome::kNoHandheld);
  EXPECT_EQ(report.handheld.connected, false);
  // What the handheld's side knows of why it did not answer.
  EXPECT_NE(report.reason.find("is disconnected"), std::string::npos) << report.reason;
}

TEST_F(ReportedRunTest, ANotDueRunWithAnUnreadableKeepListSaysSoNotThatItIsEmpty) {
  RegistryKey(p_.registry(), "R\\").Set("tu", "24");
  p_.registry().SetValue(RegRoot::kLocalMachine, "R\\", "lst",
                         RegValue::Dword(static_cast<uint32_t>(p_.clock().Now() - 3600)));
  p_.AddFault("CeOpenDatabaseEx", 1, true, 87);
  const RunReport report = Run();
  EXPECT_EQ(report.outcome, RunOutcome::kNotDue);
  EXPECT_EQ(report.reason,
            "the last sync was 1 hours ago, syncs are due every 24 hours, and its keep database "
            "could not be read");
  EXPECT_TRUE(http_.requests().empty());
  EXPECT_EQ(p_.ui().ProgressWindowsCreated(), 0) << "nothing to do, nothing shown";
}

TEST_F(ReportedRunTest, ACancelledProgressDialogEndsCancelled) {
  p_.shell().SetOnOpen([this] { p_.ui().LastProgressDialog()->OnCancel(); });
  const RunReport report = Run();
  EXPECT_EQ(report.outcome, RunOutcome::kCancelled);
  EXPECT_FALSE(report.lstWritten.has_value());
}

TEST_F(ReportedRunTest, TheConfigurationModeReportsWhetherTheDialogWasConfirmed) {
  RunReport report = Run(RunMode::kConfiguration);
  EXPECT_EQ(report.outcome, RunOutcome::kCancelled) << "closed without OK";
  EXPECT_TRUE(report.lstWritten.has_value()) << "the frequency is stored all the same";

  p_.ui().SetFrequencyChoice(true, 1);
  report = Run(RunMode::kConfiguration);
  EXPECT_EQ(report.outcome, RunOutcome::kComplete);
  EXPECT_EQ(report.handheld.connected, std::nullopt) << "the mode never connects";
}

}  // namespace
}  // namespace hhsync

#include "settings/sync_settings.h"

#include <gtest/gtest.h>

#include "app/report_collector.h"
#include "formats/sdat.h"
#include "settings/registry_key.h"
#include "support/test_platform.h"

namespace hhsync {
namespace {

using test::TestPlatform;

constexpr const char* kPath = "Software\\Acme\\News\\";

class SyncSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    p_.Connect();
    props_.Set("registry", kPath);
    props_.Set("partner", "acme partner");
    props_.Set("product", "news&more");
  }
  std::optional<std::string> Device(const std::string& name) { return p_.Device(kPath + name); }
  void SetDevice(const std::string& name, const std::string& value) {
    p_.SetDevice(kPath + name, value);
  }

  TestPlatform p_;
  PropertySet props_;
};

TEST_F(SyncSettingsTest, DefaultsAreReadAndNonEmptyOnesCreated) {
  SyncSettings s(p_.ports(), &props_);
  EXPECT_EQ(s.baseUrl(), kDefaultBaseUrl);
  EXPECT_FALSE(s.useProxy());
  EXPECT_FALSE(s.logEnabled());
  EXPECT_FALSE(s.ni());
  EXPECT_EQ(s.proxyport(), "0");

  EXPECT_EQ(Device("baseurl"), kDefaultBaseUrl);
  for (const char* no : {"useproxy", "log", "sra", "ni"}) EXPECT_EQ(Device(no), "NO") << no;
  EXPECT_EQ(Device("pv"), "2.87");
  EXPECT_EQ(Device("nu"), "0");
  for (const char* absent : {"proxy", "proxyport", "loginurl", "pu", "sd6", "username", "password",
                             "dt", "dbp", "furl"}) {
    EXPECT_EQ(Device(absent), std::nullopt) << absent << " must not be created by a read";
  }
  // The desktop's update frequency reads 0 and is created.
  EXPECT_EQ(s.desktop().GetUpdateFrequency(), 0);
  EXPECT_EQ(RegistryKey(p_.registry(), kPath).Get("tu", ""), "0");
  EXPECT_EQ(s.desktop().GetLastSync(), 0u);
}

TEST_F(SyncSettingsTest, SettingsThatFailAreNamedAndAnUnreadLogSwitchMeansLog) {
  SetDevice("useproxy", "NO");
  SetDevice("loginurl", "x");
  SetDevice("baseurl", "http://b");
  // Both tries of the fourth read, "log", fail; every write fails.
  p_.AddFault("CeRegOpenKeyEx", 4, false, 5);
  p_.AddFault("CeRegOpenKeyEx", 5, false, 5);
  p_.AddFault("CeRegSetValueEx", 1, true, 5);
  SyncSettings s(p_.ports(), &props_);
  EXPECT_EQ(s.unreadSettings(), std::vector<std::string>{"log"});
  EXPECT_TRUE(s.logEnabled());
  EXPECT_EQ(Device("log"), std::nullopt) << "not written after a failed read";
  EXPECT_EQ(s.unwrittenSettings(), (std::vector<std::string>{"pv", "sra", "ni", "nu"}));
}

TEST_F(SyncSettingsTest, StoredValuesAndProxy) {
  SetDevice("useproxy", "yes");
  SetDevice("proxy", "127.0.0.1");
  SetDevice("proxyport", "8080x");
  SetDevice("username", "Aladdin");
  SetDevice("password", "open sesame");
  SetDevice("log", "Yes");
  SetDevice("ni", "YES");
  SetDevice("sra", "no");
  SetDevice("baseurl", "http://127.0.0.1:9/zavrik");
  {
    SyncSettings s(p_.ports(), &props_);
    EXPECT_TRUE(s.useProxy());
    EXPECT_EQ(s.proxyport(), "8080");
    EXPECT_TRUE(s.logEnabled());
    EXPECT_TRUE(s.ni());
    EXPECT_FALSE(s.sra());
    EXPECT_EQ(s.baseUrl(), "http://127.0.0.1:9/zavrik");
    EXPECT_EQ(s.proxyHeaders(),
              "Accept: */*\r\nUser-Agent: Tessary Conduit\r\n"
              "Proxy-authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n\r\n");
  }
  SetDevice("proxyport", "x8080");
  SyncSettings s(p_.ports(), &props_);
  EXPECT_EQ(s.proxyport(), "0");
  EXPECT_FALSE(s.useProxy()) << "a port that is not a number turns the proxy off";
  EXPECT_EQ(s.proxyHeaders(), "");
}

TEST_F(SyncSettingsTest, TheProxyPortIsItsLeadingDigitsOnly) {
  SetDevice("useproxy", "YES");
  SetDevice("proxy", "127.0.0.1");
  struct Case {
    const char* text;
    const char* port;
  } cases[] = {
      {"3128", "3128"}, {"3128 x", "3128"},           {" 3128", "0"}, {"+3128", "0"}, {"-1", "0"},
      {"", "0"},        {"99999999999", "2147483647"}};
  for (const auto& c : cases) {
    SetDevice("proxyport", c.text);
    SyncSettings s(p_.ports(), &props_);
    EXPECT_EQ(s.proxyport(), c.port) << c.text;
    EXPECT_EQ(s.useProxy(), std::string(c.port) != "0") << c.text;
  }
}

TEST_F(SyncSettingsTest, Base64AndProxyHeaderBlock) {
  EXPECT_EQ(Base64Encode(""), "");
  EXPECT_EQ(Base64Encode("f"), "Zg==");
  EXPECT_EQ(Base64Encode("fo"), "Zm8=");
  EXPECT_EQ(Base64Encode("foo"), "Zm9v");
  EXPECT_EQ(Base64Encode("\xff\xfe\xfd\xfc"), "//79/A==");
  EXPECT_EQ(SyncSettings::BuildProxyHeaders("", "secret"),
            "Accept: */*\r\nUser-Agent: Tessary Conduit\r\n\r\n");
}

TEST_F(SyncSettingsTest, InternetSettingsAreSwitchedOffAndRestoredByTheirOwner) {
  auto& reg = p_.registry();
  ASSERT_TRUE(reg.CreateKey(RegRoot::kCurrentUser, kInternetSettingsPath));
  reg.SetValue(RegRoot::kCurrentUser, kInternetSettingsPath, "ProxyHttp1.1", RegValue::Dword(1));
  reg.SetValue(RegRoot::kCurrentUser, kInternetSettingsPath, "EnableHttp1_1", RegValue::Dword(0));
  auto dword = [&](const char* name) {
    return reg.Query(RegRoot::kCurrentUser, kInternetSettingsPath, name)->AsDword();
  };
  {
    SyncSettings first(p_.ports(), &props_);
    EXPECT_EQ(dword("ProxyHttp1.1"), 0u);
    EXPECT_EQ(dword("EnableHttp1_1"), 0u);
    { SyncSettings second(p_.ports(), &props_); }
    EXPECT_EQ(dword("ProxyHttp1.1"), 0u) << "the second object found it off and leaves it";
  }
  EXPECT_EQ(dword("ProxyHttp1.1"), 1u);
  EXPECT_EQ(dword("EnableHttp1_1"), 0u) << "a setting that was off stays off";
}

TEST_F(SyncSettingsTest, UpdateFrequencyLastSyncAndDwordsNeverCreateKeys) {
  SyncSettings s(p_.ports(), &props_);
  p_.clock().Set(1'800'000'000);
  s.desktop().SetUpdateFrequency(24);
  EXPECT_EQ(s.desktop().GetUpdateFrequency(), 24);
  EXPECT_EQ(s.desktop().GetLastSync(), 1'800'000'000u);
  RegistryKey(p_.registry(), kPath).Set("tu", "abc");
  EXPECT_EQ(s.desktop().GetUpdateFrequency(), 0);

  s.desktop().WriteMachineDword("Software\\Nowhere", "lst", 5);
  EXPECT_FALSE(p_.registry().KeyExists(RegRoot::kLocalMachine, "Software\\Nowhere"));
  EXPECT_EQ(s.desktop().ReadMachineDword("Software\\Nowhere", "lst"), 0u);

  // A sync time the desktop has no key to hold is not reported as written.
  ReportCollector report(p_.clock(), RunMode::kSync);
  Ports ports = p_.ports();
  ports.recorder = &report;
  PropertySet elsewhere;
  elsewhere.Set("registry", "Software\\Gone\\");
  SyncSettings gone(ports, &elsewhere);
  ASSERT_FALSE(p_.registry().KeyExists(RegRoot::kLocalMachine, "Software\\Gone\\"));
  gone.desktop().StampLastSync();
  EXPECT_FALSE(report.Finish().lstWritten.has_value());
}

TEST_F(SyncSettingsTest, StatusHandOver) {
  SyncSettings s(p_.ports(), &props_);
  SetDevice("dbpok", "ok");
  EXPECT_TRUE(s.CheckDbpOk());
  EXPECT_EQ(Device("dbpok"), "DONE");
  EXPECT_FALSE(s.CheckDbpOk()) << "OK is consumed once";
  EXPECT_FALSE(s.CheckDllOk());
  EXPECT_EQ(Device("dllok"), std::nullopt);

  EXPECT_EQ(s.GetSd6(), "");
  SetDevice("sd6", "A1");
  EXPECT_EQ(s.GetSd6(), "") << "without refresh the handheld is not read";
  EXPECT_EQ(s.RefreshSd6(), "A1");

  SetDevice("ni", "YES");
  SetDevice("sra", "YES");
  SyncSettings t(p_.ports(), &props_);
  EXPECT_TRUE(t.ni());
  t.ClearNi();
  EXPECT_TRUE(t.ni()) << "the field keeps its value";
  EXPECT_EQ(Device("ni"), "NO");
}

TEST_F(SyncSettingsTest, EmptyRegistryPathAndDisconnectedHandheld) {
  PropertySet none;
  { SyncSettings s(p_.ports(), &none); }
  EXPECT_EQ(p_.Device("baseurl"), kDefaultBaseUrl) << "bare names under HKLM";
  {
    // The last-sync stamp then lives on the registry root, which always
    // exists, so the configuration mode and a due check work there too.
    SyncSettings s(p_.ports(), &none);
    p_.clock().Set(1'800'000'000);
    s.desktop().SetUpdateFrequency(24);
    EXPECT_EQ(s.desktop().GetLastSync(), 1'800'000'000u);
    EXPECT_EQ(s.desktop().GetUpdateFrequency(), 24);
  }

  // Without a connection every setting is its default and nothing is
  // written.
  test::TestPlatform q;
  SyncSettings s(q.ports(), &props_);
  EXPECT_EQ(s.baseUrl(), kDefaultBaseUrl);
  EXPECT_FALSE(s.CheckDllOk());
  EXPECT_EQ(q.Device(kPath + std::string("baseurl")), std::nullopt);
}

TEST(RegistryKeyTest, GetSetFlagsAndLimits) {
  TestPlatform p;
  RegistryKey key(p.registry(), "Software\\Acme\\");
  EXPECT_FALSE(key.GetFlag("log"));
  EXPECT_EQ(key.Get("log", "x"), "NO") << "GetFlag created the key with its default";
  key.SetYes("log");
  EXPECT_TRUE(key.GetFlag("log"));
  key.SetNo("log");
  EXPECT_FALSE(key.GetFlag("log"));
  EXPECT_EQ(key.GetInt("n", 7), 7);
  EXPECT_EQ(key.Get("n", ""), "7");
  key.SetInt("n", -3);
  EXPECT_EQ(key.GetInt("n", 0), -3);
  EXPECT_EQ(key.Get("empty", ""), "");
  EXPECT_FALSE(p.registry().KeyExists(RegRoot::kLocalMachine, "Software\\Acme\\empty"));
  // Key paths ignore case.
  EXPECT_EQ(RegistryKey(p.registry(), "SOFTWARE\\acme\\").Get("N", "0"), "-3");
  // Text up to the first zero byte; a value that needs more than 1024 bytes
  // with its terminating zero is unreadable.
  p.registry().SetValue(RegRoot::kLocalMachine, "Software\\Acme\\n", "",
                        RegValue::String(std::string("ab\0cd", 5)));
  EXPECT_EQ(key.Get("n", "d"), "ab");
  p.registry().SetValue(RegRoot::kLocalMachine, "Software\\Acme\\n", "",
                        RegValue::String(std::string(1023, 'x')));
  EXPECT_EQ(key.Get("n", "d"), std::string(1023, 'x'));
  p.registry().SetValue(RegRoot::kLocalMachine, "Software\\Acme\\n", "",
                        RegValue::String(std::string(1024, 'x')));
  EXPECT_EQ(key.Get("n", "d"), "d");
}

}  // namespace
}  // namespace hhsync

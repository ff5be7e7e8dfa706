/*
 * Runs the host syntax predicates and the parser of Internet flags through tables of inputs and
 * expected results. parseInternetFlags turns a flag list and a system name into one InternetReach;
 * endpointOf, internetText and internetJson then read that value, so the later tests look at the
 * same parse through three outlets. The tests share no state. The loops use EXPECT macros and
 * stream the input text, so a wrong row is named and the rows after it still run.
 */
#include "compile/internet_flags.h"

#include <gtest/gtest.h>

#include <string>

namespace korvane {
namespace {

TEST(InternetFlags, HostSyntax) {
  struct Case {
    const char* text;
    bool domain, ipv4, ipv6;
  };
  const Case cases[] = {
      {"f1042.example.org", true, false, false},
      {"The.Geek2-Grotto.de", true, false, false},
      {"xn--80aighkbzclf7a.net", true, false, false},
      {"a.b", true, false, false},
      {"localhost", false, false, false},  // no dot: not a host of the internet
      {"exa_mple.org", false, false, false},
      {"exa mple.org", false, false, false},
      {"-bad.org", false, false, false},
      {"bad-.org", false, false, false},
      {"host.org.", true, false, false},  // the root's dot
      {"host.org..", false, false, false},
      {".", false, false, false},
      {"a..b", false, false, false},
      {"1.2.3", false, false, false},  // the last label all digits: no domain name
      {"10.1.2.3", false, true, false},
      {"255.255.255.255", false, true, false},
      {"256.1.1.1", false, false, false},
      {"010.1.2.3", false, false, false},  // octal to some resolvers
      {"1.2.3.4.5", false, false, false},
      {"2001:db8::1", false, false, true},
      {"::", false, false, true},
      {"::ffff:10.1.2.3", false, false, true},
      {"1:2:3:4:5:6:7:8", false, false, true},
      {"1:2:3:4:5:6:7:8:9", false, false, false},
      {"1:2:3:4:5:6:7::8", false, false, false},
      {"1::2::3", false, false, false},
      {"12345::1", false, false, false},
      {"fe80::1%eth0", false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isDomainName(c.text), c.domain) << c.text;
    EXPECT_EQ(isIpv4Address(c.text), c.ipv4) << c.text;
    EXPECT_EQ(isIpv6Address(c.text), c.ipv6) << c.text;
  }
  // A label may hold 63 bytes and no more; the two names sit on either side of that limit.
  EXPECT_TRUE(isDomainName(std::string(63, 'a') + ".org"));
  EXPECT_FALSE(isDomainName(std::string(64, 'a') + ".org"));
  // 63 times "abc." is 252 characters and "org" makes 255, while no label is longer than 3. The
  // label limit cannot refuse this name, so the refusal has to come from the length of the whole.
  std::string longName;
  for (int i = 0; i < 63; ++i) longName += "abc.";
  EXPECT_FALSE(isDomainName(longName + "org"));  // 256 bytes
}

// The Internet line of korvane-lookup, case by case: flags as lists write
// them, and the system name field.
TEST(InternetFlags, TextOfFlagLists) {
  // A flag value may be a port, a host or host:port. IBN:24555 changes just the port and still
  // takes the host of INA, while IBN:f2.example.org keeps the default port and beats INA. When a
  // flag is repeated the later one counts: ITN,ITN:24 gives port 24, and a bad second IBN
  // displaces the good first one.
  struct Case {
    const char* flags;
    const char* system;
    const char* text;
  };
  const Case cases[] = {
      {"CM,XA,V34", "BBS", ""},
      {"CM,IBN", "BBS", "binkp port 24554 (no host)"},
      {"CM,IBN,INA:f1.example.org", "BBS", "binkp f1.example.org:24554"},
      {"IBN:24555,INA:f1.example.org", "BBS", "binkp f1.example.org:24555"},
      {"IBN:f2.example.org,INA:f1.example.org", "BBS", "binkp f2.example.org:24554"},
      {"IBN:f2.example.org:24556", "BBS", "binkp f2.example.org:24556"},
      {"IBN:[2001:db8::1]:24557", "BBS", "binkp [2001:db8::1]:24557"},
      {"IBN:10.1.2.3", "BBS", "binkp 10.1.2.3:24554"},
      // Every protocol with its own default port, in one order.
      {"IVM,ITN,IFC,IBN,INA:h.example.org", "BBS",
       "binkp h.example.org:24554, ifcico h.example.org:60179, telnet h.example.org:23, "
       "vmodem h.example.org:3141"},
      // The 2014 list: murphys.se carries its host in the system name.
      {"CM,XX,IFT,ITN,ITN:24,IFC:199,IBN:200", "murphys.se",
       "binkp murphys.se:200, ifcico murphys.se:199, telnet murphys.se:24"},
      {"CM,ibn,INA:irex.hdcbbs.com", "Hard_Drive_Cafe", "binkp irex.hdcbbs.com:24554"},
      {"IBN", "10.0.0.7", "binkp 10.0.0.7:24554"},
      {"IBN", "St.Petersburg_BBS", "binkp port 24554 (no host)"},
      // INA:host:port, which the 2014 list has eight times, each with IBN.
      {"INA:eoth2.dyndns.org:24552,IBN,ITN", "BBS",
       "binkp eoth2.dyndns.org:24552, telnet eoth2.dyndns.org:23"},
      // User flags count too.
      {"CM,U,ENC,IBN:u.example.org", "BBS", "binkp u.example.org:24554"},
      // Bad values.
      {"IBN:exa_mple.org", "BBS", "binkp (bad address \"exa_mple.org\")"},
      {"IBN:a:b:c", "BBS", "binkp (bad address \"a:b:c\")"},
      {"IBN:h.example.org:0", "BBS", "binkp (bad address \"h.example.org:0\")"},
      {"IBN:65536", "BBS", "binkp (bad address \"65536\")"},
      {"IBN,INA:bad host", "BBS", "binkp (bad address \"bad host\")"},
      {"IBN:[2001:db8::1", "BBS", "binkp (bad address \"[2001:db8::1\")"},
      {"IBN:good.example.org,IBN:bad_one", "BBS", "binkp (bad address \"bad_one\")"},
      {"IBN:h.example.org\x01", "BBS", "binkp (bad address \"h.example.org?\")"},
      // INA alone.
      {"CM,INA:only.example.org", "BBS", "address only.example.org (no protocol flag)"},
      // Names that only look like the flags.
      {"IBNX,XIBN,INAX:h.example.org,UIBN", "BBS", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(internetText(parseInternetFlags(c.flags, c.system)), c.text) << c.flags;
  }
}

TEST(InternetFlags, EndpointTellsWhereTheHostCameFrom) {
  struct Case {
    const char* flags;
    const char* system;
    // Where the host was taken from; for a bad value, the place that held it.
    HostSource source;
    bool portGiven;
  };
  const Case cases[] = {
      {"IBN:h.example.org", "BBS", HostSource::Flag, false},
      {"IBN,INA:h.example.org", "BBS", HostSource::InaFlag, false},
      {"IBN:24555", "h.example.org", HostSource::SystemName, true},
      {"IBN", "BBS", HostSource::None, false},
      // The first of these that is there decides, a bad one too.
      {"IBN,INA:bad_host", "h.example.org", HostSource::InaFlag, false},
  };
  for (const Case& c : cases) {
    const InternetEndpoint end = endpointOf(parseInternetFlags(c.flags, c.system), InternetProtocol::Binkp);
    // An endpoint is present as soon as its flag is there, so the rows with no host and with a bad
    // one expect true as well.
    EXPECT_TRUE(end.present) << c.flags;
    EXPECT_EQ(end.source, c.source) << c.flags;
    EXPECT_EQ(end.portGiven, c.portGiven) << c.flags;
  }
  // An INA port serves binkp alone.
  const InternetReach reach = parseInternetFlags("INA:h.example.org:24552,IBN,ITN", "BBS");
  EXPECT_EQ(endpointOf(reach, InternetProtocol::Binkp).port, 24552);
  // Telnet takes the host from INA but keeps its own default port, which is why portGiven is false
  // for it.
  EXPECT_EQ(endpointOf(reach, InternetProtocol::Telnet).port, 23);
  EXPECT_FALSE(endpointOf(reach, InternetProtocol::Telnet).portGiven);
  EXPECT_FALSE(endpointOf(reach, InternetProtocol::Vmodem).present);
}

TEST(InternetFlags, Json) {
  // Without a protocol flag the array is still written, empty, and address is null.
  EXPECT_EQ(internetJson(parseInternetFlags("CM,XA", "BBS")), "{\"protocols\":[],\"address\":null}");
  EXPECT_EQ(internetJson(parseInternetFlags("IBN:24555,ITN,INA:h.example.org", "BBS")),
            "{\"protocols\":["
            "{\"protocol\":\"binkp\",\"flag\":\"IBN\",\"host\":\"h.example.org\",\"port\":24555,"
            "\"portGiven\":true,\"hostFrom\":\"INA\"},"
            "{\"protocol\":\"telnet\",\"flag\":\"ITN\",\"host\":\"h.example.org\",\"port\":23,"
            "\"portGiven\":false,\"hostFrom\":\"INA\"}],"
            "\"address\":\"h.example.org\"}");
  // The top-level address is null here although binkp has a host: a host taken from the system
  // name does not count as an address given by INA.
  EXPECT_EQ(internetJson(parseInternetFlags("IBN", "f.example.org")),
            "{\"protocols\":[{\"protocol\":\"binkp\",\"flag\":\"IBN\",\"host\":\"f.example.org\","
            "\"port\":24554,\"portGiven\":false,\"hostFrom\":\"system\"}],\"address\":null}");
  // A bad value is escaped and shown in printable ASCII only.
  EXPECT_EQ(internetJson(parseInternetFlags("IVM:a\"b\\c\x80", "BBS")),
            "{\"protocols\":[{\"protocol\":\"vmodem\",\"flag\":\"IVM\",\"host\":null,\"port\":3141,"
            "\"portGiven\":false,\"hostFrom\":\"IVM\",\"badAddress\":\"a\\\"b\\\\c?\"}],"
            "\"address\":null}");
  // With no host anywhere hostFrom is null and there is no badAddress key. That tells this case
  // from the bad value above, where host is null too but hostFrom names the flag.
  EXPECT_EQ(internetJson(parseInternetFlags("IFC", "BBS")),
            "{\"protocols\":[{\"protocol\":\"ifcico\",\"flag\":\"IFC\",\"host\":null,\"port\":60179,"
            "\"portGiven\":false,\"hostFrom\":null}],\"address\":null}");
}

}  // namespace
}  // namespace korvane

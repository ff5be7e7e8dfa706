// How a nodelist entry is reached over the internet, from its flags.
//
// What this relies on (FTS-5001, the FidoNet nodelist flags document, and
// the lists as they are written):
//   - IBN (binkp), IFC (EMSI over raw TCP, "ifcico"), ITN (telnet) and IVM
//     (VModem) say that the system answers that protocol. Each may carry
//     an address and a port: IBN, IBN:port, IBN:host, IBN:host:port. A
//     value of digits alone is a port. An IPv6 address, which has colons
//     of its own, stands in brackets: IBN:[2001:db8::1]:24555.
//   - The default ports are binkp 24554, ifcico 60179, telnet 23 and
//     vmodem 3141.
//   - INA:host is the address of every protocol flag that names none.
//     Without INA, older lists put the host name (or an IPv4 address) in
//     the system name field; it is taken from there only when it is one.
//   - Flag names are matched whole and without regard to case (the 2014
//     FidoNet list has "ibn" once). Flags after the U flag (the user flags)
//     count as well: lists wrote the internet flags there before they were
//     system flags, and a user flag of that name means nothing else.
//   - A host is a domain name with at least one dot (labels of letters,
//     digits and inner hyphens, at most 63 bytes each, 253 in all, the last
//     not all digits; a last dot, the root's, allowed) or a dotted IPv4
//     address without leading zeros; the host text is kept as written.
//   - Several flags of one protocol ("ITN,ITN:24") give the protocol the
//     first host and the first port among them. A value that is no host,
//     port or host:port (a blank, an underscore, "a:b:c") makes the
//     protocol's address bad: nothing is made of it.
//   - INA:host:port is not in FTS-5001, but eight entries of the 2014 list
//     write it, every one of them with IBN and a binkp port: the port is
//     taken as binkp's when IBN gives none, and for no other protocol.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvane {

enum class InternetProtocol : uint8_t { Binkp, Ifcico, Telnet, Vmodem };
inline constexpr std::size_t kInternetProtocols = 4;

struct InternetProtocolInfo {
  const char* flag;      // "IBN"
  const char* name;      // "binkp"
  uint16_t defaultPort;  // 24554
};
const InternetProtocolInfo& protocolInfo(InternetProtocol protocol);

// Host syntax (see the top of this file). IPv6 is checked without brackets.
bool isDomainName(std::string_view text);
bool isIpv4Address(std::string_view text);
bool isIpv6Address(std::string_view text);

// What the flags of one kind (one protocol, or INA) say.
struct InternetFlag {
  bool present = false;
  std::string host;      // as written, an IPv6 address without brackets; "" when none
  bool ipv6 = false;     // host is an IPv6 address
  uint16_t port = 0;     // 0 when none is given
  std::string badValue;  // the first value that is no host, port or host:port

  bool bad() const { return !badValue.empty(); }
};

// One entry's internet reachability.
struct InternetReach {
  std::array<InternetFlag, kInternetProtocols> protocols;
  InternetFlag address;    // INA
  std::string systemHost;  // the system name, when it is a domain name or an IPv4 address

  const InternetFlag& flag(InternetProtocol p) const {
    return protocols[static_cast<std::size_t>(p)];
  }
  bool any() const;  // a protocol flag, or INA
};

// flagList: the entry's flags, comma-separated, as the line has them.
// systemName: the line's system name field.
InternetReach parseInternetFlags(std::string_view flagList, std::string_view systemName);

enum class HostSource : uint8_t { None, Flag, InaFlag, SystemName };

// Where one protocol of an entry is reached.
struct InternetEndpoint {
  bool present = false;   // the entry has the protocol's flag
  HostSource source = HostSource::None;
  std::string host;       // "" when none or bad
  bool ipv6 = false;
  uint16_t port = 0;      // the port in force: the given one, else the default
  bool portGiven = false; // the flags gave the port
  bool bad = false;       // the address in force is malformed (badValue tells it)
  std::string badValue;
};

// The host: the protocol flag's, else INA's, else the system name's; the
// first of these that is there decides, a bad one included.
InternetEndpoint endpointOf(const InternetReach& reach, InternetProtocol protocol);

// host, or [host] for IPv6, and ":port" when port is not 0.
std::string hostAndPort(std::string_view host, bool ipv6, uint16_t port);

// The "Internet" line of korvane-lookup, "" when the entry has no internet
// flag: "binkp f1042.example.org:24555, telnet f1042.example.org:23";
// "binkp port 24554 (no host)"; "telnet (bad address "a b")"; an INA
// without protocol flags: "address bbs.example.org (no protocol flag)".
std::string internetText(const InternetReach& reach);

// The same for --json, as one object:
//   {"protocols":[{"protocol":"binkp","flag":"IBN","host":"f1042.example.org",
//     "port":24555,"portGiven":true,"hostFrom":"IBN"}],"address":"h.example.org"}
// host null when there is none; "badAddress" holds a bad value; "address"
// (INA's host) null when there is none. Text outside printable ASCII is
// shown as "?".
std::string internetJson(const InternetReach& reach);

}  // namespace korvane

// Internet reachability from an entry's flags; the rules are at the top of
// the header.
#include "compile/internet_flags.h"

#include <cstdio>

namespace korvane {

namespace {

// Both limits count bytes. The check against 253 comes after a final root dot has been removed, so
// that dot does not count towards it.
constexpr std::size_t kMaxLabel = 63;
constexpr std::size_t kMaxDomainName = 253;

// Rows stand in the order of the InternetProtocol values, because protocolInfo indexes the table
// with the enum and InternetReach::protocols shares the same index. A row moved without its enum
// value would give a protocol another one's flag and port.
constexpr std::array<InternetProtocolInfo, kInternetProtocols> kProtocols = {{
    {"IBN", "binkp", 24554},
    {"IFC", "ifcico", 60179},
    {"ITN", "telnet", 23},
    {"IVM", "vmodem", 3141},
}};

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Empty text is refused, so a caller that gets true has at least one digit to convert.
bool allDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!isDigit(c)) return false;
  }
  return true;
}

// ASCII letters compared without regard to case.
bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Setting bit 0x20 folds case for letters but also makes other pairs equal, such as '@' and
    // '`'. The isLetter test rules those out, so a name holding a digit or sign never matches.
    if ((a[i] | 0x20) != (b[i] | 0x20) || !isLetter(a[i])) return false;
  }
  return true;
}

bool isLabel(std::string_view label) {
  if (label.empty() || label.size() > kMaxLabel) return false;
  // Hyphens may stand only inside a label. front() and back() need the empty check above.
  if (label.front() == '-' || label.back() == '-') return false;
  for (char c : label) {
    if (!isLetter(c) && !isDigit(c) && c != '-') return false;
  }
  return true;
}

// 1 to 65535, digits only.
bool parsePort(std::string_view text, uint16_t& port) {
  // Five digits at most keep the value below 100000, so the sum cannot overflow before the range
  // check. "70000" passes here and fails there; "00023" is accepted as 23.
  if (!allDigits(text) || text.size() > 5) return false;
  unsigned value = 0;
  for (char c : text) value = value * 10 + static_cast<unsigned>(c - '0');
  if (value == 0 || value > 0xFFFF) return false;
  port = static_cast<uint16_t>(value);
  return true;
}

// One 16-bit group of an IPv6 address: 1 to 4 hex digits.
bool isIpv6Group(std::string_view group) {
  if (group.empty() || group.size() > 4) return false;
  for (char c : group) {
    if (!isHexDigit(c)) return false;
  }
  return true;
}

// Whether the last group of a side of "::" may be an IPv4 address: only
// at the end of the whole address.
enum class Ipv4Tail { Refused, Allowed };

// The groups of one side of "::" (or of a whole address without it); the
// last may be an IPv4 address worth two groups when allowed.
bool countIpv6Groups(std::string_view side, Ipv4Tail tail, std::size_t& groups) {
  // An empty side counts zero groups and is valid, which lets "::" stand at the start or end of an
  // address. An empty group between single colons, or after a trailing one, still fails in
  // isIpv6Group.
  groups = 0;
  if (side.empty()) return true;
  while (true) {
    const std::size_t colon = side.find(':');
    const std::string_view group = side.substr(0, colon);
    if (colon == std::string_view::npos) {
      if (tail == Ipv4Tail::Allowed && isIpv4Address(group)) {
        // An IPv4 tail fills 32 bits, the room of two 16-bit groups.
        groups += 2;
        return true;
      }
      if (!isIpv6Group(group)) return false;
      ++groups;
      return true;
    }
    if (!isIpv6Group(group)) return false;
    ++groups;
    side.remove_prefix(colon + 1);
  }
}

// A value of IBN, IFC, ITN, IVM or INA: "", port, host, host:port,
// [v6] or [v6]:port. False when it is none of these.
bool parseFlagValue(std::string_view value, std::string& host, bool& ipv6, uint16_t& port) {
  // The outputs are reset first, but a false return can leave host and ipv6 already filled, so
  // they count only when the result is true.
  host.clear();
  ipv6 = false;
  port = 0;
  if (value.empty()) return true;
  std::string_view rest;
  if (value.front() == '[') {
    const std::size_t close = value.find(']');
    if (close == std::string_view::npos) return false;
    // The brackets are stripped here and put back by hostAndPort. "[]" fails because an empty text
    // is no IPv6 address.
    const std::string_view inside = value.substr(1, close - 1);
    if (!isIpv6Address(inside)) return false;
    host.assign(inside);
    ipv6 = true;
    rest = value.substr(close + 1);
    if (rest.empty()) return true;
    // After the bracket only a colon and a valid port may follow; "[::1]x" and "[::1]:" are both
    // refused.
    return rest.front() == ':' && parsePort(rest.substr(1), port);
  }
  const std::size_t colon = value.find(':');
  const std::string_view first = value.substr(0, colon);
  // Digits alone are settled as a port before the host test, so "70000" is a bad value and is not
  // tried as a host.
  if (colon == std::string_view::npos && allDigits(first)) return parsePort(first, port);
  if (!isDomainName(first) && !isIpv4Address(first)) return false;
  host.assign(first);
  if (colon == std::string_view::npos) return true;
  // Everything after the first colon must be the port. "a.b:c:24" therefore fails on "c:24", and
  // "a.b:" fails on the empty rest.
  return parsePort(value.substr(colon + 1), port);
}

// The next flag of a kind adds what the earlier ones did not give.
void mergeFlag(InternetFlag& flag, std::string_view value) {
  // The flag counts as present even when its value is bad, so the protocol is still reported, with
  // its bad address.
  flag.present = true;
  std::string host;
  bool ipv6 = false;
  uint16_t port = 0;
  if (!parseFlagValue(value, host, ipv6, port)) {
    // Only the first bad value is kept. It cannot be empty, because parseFlagValue accepts the
    // empty value, and bad() relies on that.
    if (!flag.bad()) flag.badValue.assign(value);
    return;
  }
  // Host and port are filled separately, each by the first flag that has one.
  // "IBN:24555,IBN:a.example.org" gives a.example.org with port 24555, although neither flag names
  // both. The ipv6 mark moves together with its host.
  if (flag.host.empty() && !host.empty()) {
    flag.host = std::move(host);
    flag.ipv6 = ipv6;
  }
  if (flag.port == 0) flag.port = port;
}

// For HostSource::Flag the name depends on the protocol, such as "IBN" for binkp; the other
// sources ignore it.
const char* sourceName(HostSource source, InternetProtocol protocol) {
  switch (source) {
    case HostSource::Flag: return protocolInfo(protocol).flag;
    case HostSource::InaFlag: return "INA";
    case HostSource::SystemName: return "system";
    case HostSource::None: break;
  }
  return "";
}

// Printable ASCII as it is, anything else as "?".
std::string printable(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x7F) c = '?';
  }
  return out;
}

std::string jsonText(std::string_view text) {
  std::string out = "\"";
  // printable has already replaced the control characters that JSON forbids in strings, so the
  // quote and the backslash are all that is left to escape.
  for (char c : printable(text)) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

const InternetProtocolInfo& protocolInfo(InternetProtocol protocol) {
  return kProtocols[static_cast<std::size_t>(protocol)];
}

bool isDomainName(std::string_view text) {
  // A fully qualified name may end in the dot of the root ("evg33.ru.",
  // twice in the 2014 list).
  if (!text.empty() && text.back() == '.') text.remove_suffix(1);
  if (text.empty() || text.size() > kMaxDomainName) return false;
  std::size_t labels = 0;
  std::string_view last;
  while (true) {
    const std::size_t dot = text.find('.');
    last = text.substr(0, dot);
    if (!isLabel(last)) return false;
    ++labels;
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return labels >= 2 && !allDigits(last);
}

bool isIpv4Address(std::string_view text) {
  for (int part = 0; part < 4; ++part) {
    const std::size_t dot = text.find('.');
    // The first three parts must be followed by a dot and the fourth must not, which refuses both
    // "1.2.3" and "1.2.3.4.5".
    if ((part < 3) != (dot != std::string_view::npos)) return false;
    const std::string_view number = text.substr(0, dot);
    if (!allDigits(number) || number.size() > 3) return false;
    if (number.size() > 1 && number.front() == '0') return false;  // octal to some resolvers
    unsigned value = 0;
    for (char c : number) value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 255) return false;
    if (dot != std::string_view::npos) text.remove_prefix(dot + 1);
  }
  return true;
}

bool isIpv6Address(std::string_view text) {
  constexpr std::size_t kGroups = 8;
  const std::size_t gap = text.find("::");
  std::size_t groups = 0;
  if (gap == std::string_view::npos) {
    return countIpv6Groups(text, Ipv4Tail::Allowed, groups) && groups == kGroups &&
           !text.empty();
  }
  const std::string_view before = text.substr(0, gap);
  const std::string_view after = text.substr(gap + 2);
  // A second "::" would leave the length of both gaps open. Text such as ":::" passes this test
  // and fails later on its empty group.
  if (after.find("::") != std::string_view::npos) return false;
  std::size_t afterGroups = 0;
  if (!countIpv6Groups(before, Ipv4Tail::Refused, groups) ||
      !countIpv6Groups(after, Ipv4Tail::Allowed, afterGroups)) {
    return false;
  }
  // The gap has to stand for at least one group: "2001:db8::1" has 2 + 1 = 3 groups and passes,
  // while eight written groups plus "::" do not.
  return groups + afterGroups < kGroups;
}

bool InternetReach::any() const {
  if (address.present) return true;
  for (const InternetFlag& f : protocols) {
    if (f.present) return true;
  }
  return false;
}

// Flags are taken in list order, which decides the host and port that mergeFlag keeps. Empty flags
// and unknown names match nothing and are passed over.
InternetReach parseInternetFlags(std::string_view flagList, std::string_view systemName) {
  InternetReach reach;
  while (!flagList.empty()) {
    const std::size_t comma = flagList.find(',');
    const std::string_view flag = flagList.substr(0, comma);
    // Without a comma the whole rest is removed. npos + 1 would wrap to 0, remove nothing and keep
    // the loop running for ever.
    flagList.remove_prefix(comma == std::string_view::npos ? flagList.size() : comma + 1);
    // The split is at the first colon only, so "IBN:a.example.org:24555" passes
    // "a.example.org:24555" on as the value.
    const std::size_t colon = flag.find(':');
    const std::string_view name = flag.substr(0, colon);
    const std::string_view value =
        colon == std::string_view::npos ? std::string_view() : flag.substr(colon + 1);
    if (equalsIgnoreCase(name, "INA")) {
      mergeFlag(reach.address, value);
      continue;
    }
    for (std::size_t p = 0; p < kInternetProtocols; ++p) {
      if (equalsIgnoreCase(name, kProtocols[p].flag)) mergeFlag(reach.protocols[p], value);
    }
  }
  if (isDomainName(systemName) || isIpv4Address(systemName)) reach.systemHost.assign(systemName);
  return reach;
}

// Port and host are chosen independently. With "IBN:24555,INA:a.example.org" the binkp endpoint
// has the port from IBN and the host from INA.
InternetEndpoint endpointOf(const InternetReach& reach, InternetProtocol protocol) {
  InternetEndpoint end;
  const InternetFlag& own = reach.flag(protocol);
  if (!own.present) return end;
  end.present = true;
  const InternetFlag& ina = reach.address;
  end.port = own.port;
  if (end.port == 0 && protocol == InternetProtocol::Binkp && !ina.bad()) end.port = ina.port;
  // This has to be noted before the default is filled in, since afterwards the port is no longer
  // 0.
  end.portGiven = end.port != 0;
  if (end.port == 0) end.port = protocolInfo(protocol).defaultPort;

  const InternetFlag* from = nullptr;
  // A bad value is tested along with the host, so it stops the search: a malformed IBN is reported
  // as bad and does not fall back to INA or the system name.
  if (own.bad() || !own.host.empty()) {
    from = &own;
    end.source = HostSource::Flag;
  } else if (ina.bad() || !ina.host.empty()) {
    from = &ina;
    end.source = HostSource::InaFlag;
  }
  if (from && from->bad()) {
    // The host stays empty, while source still names the flag with the bad value and port keeps
    // the value found above.
    end.bad = true;
    end.badValue = from->badValue;
    return end;
  }
  if (from) {
    end.host = from->host;
    end.ipv6 = from->ipv6;
  } else if (!reach.systemHost.empty()) {
    end.host = reach.systemHost;
    end.source = HostSource::SystemName;
  }
  return end;
}

std::string hostAndPort(std::string_view host, bool ipv6, uint16_t port) {
  // Without the brackets the port could not be told from the last group of the IPv6 address.
  std::string out = ipv6 ? "[" + std::string(host) + "]" : std::string(host);
  if (port != 0) out += ":" + std::to_string(port);
  return out;
}

std::string internetText(const InternetReach& reach) {
  std::string out;
  for (std::size_t p = 0; p < kInternetProtocols; ++p) {
    const auto protocol = static_cast<InternetProtocol>(p);
    const InternetEndpoint end = endpointOf(reach, protocol);
    if (!end.present) continue;
    if (!out.empty()) out += ", ";
    out += protocolInfo(protocol).name;
    if (end.bad) {
      out += " (bad address \"" + printable(end.badValue) + "\")";
    } else if (end.host.empty()) {
      out += " port " + std::to_string(end.port) + " (no host)";
    } else {
      out += " " + hostAndPort(end.host, end.ipv6, end.port);
    }
  }
  // Reached with an empty text only when no protocol flag is present, as each present one adds its
  // name.
  if (out.empty() && !reach.address.host.empty()) {
    out = "address " + hostAndPort(reach.address.host, reach.address.ipv6, reach.address.port) +
          " (no protocol flag)";
  }
  return out;
}

std::string internetJson(const InternetReach& reach) {
  std::string out = "{\"protocols\":[";
  bool first = true;
  for (std::size_t p = 0; p < kInternetProtocols; ++p) {
    const auto protocol = static_cast<InternetProtocol>(p);
    const InternetEndpoint end = endpointOf(reach, protocol);
    if (!end.present) continue;
    out += first ? "{" : ",{";
    first = false;
    out += "\"protocol\":\"" + std::string(protocolInfo(protocol).name) + "\",\"flag\":\"" +
           protocolInfo(protocol).flag + "\",\"host\":";
    // A bad endpoint has no host either, so it shows null here and its text under "badAddress".
    out += end.host.empty() ? "null" : jsonText(end.host);
    out += ",\"port\":" + std::to_string(end.port);
    out += std::string(",\"portGiven\":") + (end.portGiven ? "true" : "false");
    out += ",\"hostFrom\":";
    // None becomes an unquoted null; the empty string sourceName returns for it is not written.
    out += end.source == HostSource::None ? "null"
                                          : "\"" + std::string(sourceName(end.source, protocol)) + "\"";
    if (end.bad) out += ",\"badAddress\":" + jsonText(end.badValue);
    out += "}";
  }
  out += "],\"address\":";
  out += reach.address.host.empty() ? "null" : jsonText(reach.address.host);
  return out + "}";
}

}  // namespace korvane

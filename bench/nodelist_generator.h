// Synthetic nodelists in the real FidoNet format for the benchmarks: zones,
// regions, hosts, hubs, nodes (some Pvt, Hold or Down), points, comment
// lines, CR LF line ends, a ";A" header with the body's CRC and a final
// 0x1A. The same seed gives the same list.
#pragma once

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>

#include "common/nodelist_crc.h"

namespace korvane::bench {

struct GeneratedList {
  uint64_t entries = 0;  // data lines
  uint64_t bytes = 0;
};

// The sysop names of a list: "Anna_Smith123" and the like, or, with
// kLongNames, double first and last names of 25 to 50 characters (the
// compiler keeps 41 of them), which sort and list without the shortcuts
// short names take.
enum class NameMix { kShortNames, kLongNames };

// Writes a list of about `entries` data lines to `path`; the CRC is taken
// while the body is written to a second file, then the header and the body
// are joined. Returns what was written.
inline GeneratedList generateNodelist(const std::string& path, uint64_t entries, unsigned seed = 1,
                                      NameMix names = NameMix::kShortNames) {
  static const char* const kFirst[] = {"John", "Anna", "Peter", "Maria", "Ulrich", "Kirill",
                                       "Ward", "Bjorn", "Paul", "Nina", "Alexander", "Sergey",
                                       "Michiel", "Janis", "Tommi", "Holger", "Wilfried", "Ed"};
  static const char* const kLast[] = {"Smith", "Mueller", "Petrov", "Dossche", "Felten", "Kafke",
                                      "Schroeter", "Gladkov", "van_der_Vlist", "Lindqvist",
                                      "Novak", "Rossi", "Garcia", "Kowalski", "Hansen", "Weiss"};
  static const char* const kFlags[] = {"CM,XA,V34", "CM,MO,IBN,INA:bbs.example.org", "XX,V32B,V42B",
                                       "CM,IBN,ITN,IFC", "MO,XW,U,ENC", "CM,XA,V90S,X75"};
  std::mt19937 rng(seed);
  std::string bodyPath = path + ".body";
  std::FILE* body = std::fopen(bodyPath.c_str(), "wb");
  if (!body) return {};
  uint16_t crc = 0;
  GeneratedList made;
  char line[256];
  auto emit = [&](const char* text, int length) {
    std::fwrite(text, 1, static_cast<std::size_t>(length), body);
    crc = korvane::updateNodelistCrc(std::string_view(text, static_cast<std::size_t>(length)), crc);
    made.bytes += static_cast<uint64_t>(length);
  };
  auto entry = [&](const char* keyword, int number, bool dialable) {
    char phone[40];
    if (dialable) {
      std::snprintf(phone, sizeof phone, "%u-%u-%u", unsigned(1 + rng() % 98),
                    unsigned(10 + rng() % 990), unsigned(100000 + rng() % 900000));
    } else {
      std::snprintf(phone, sizeof phone, "-Unpublished-");
    }
    // A sysop often runs more than one system: names repeat.
    unsigned who = static_cast<unsigned>(rng() % 250000);
    char sysop[96];
    if (names == NameMix::kLongNames) {
      std::snprintf(sysop, sizeof sysop, "%s_%s-%s_%s%u", kFirst[who % 18], kFirst[(who / 18) % 18],
                    kLast[(who / 324) % 16], kLast[(who / 5184) % 16], who % 97);
    } else {
      std::snprintf(sysop, sizeof sysop, "%s_%s%u", kFirst[who % 18], kLast[(who / 18) % 16],
                    who / 288);
    }
    int n = std::snprintf(line, sizeof line, "%s,%d,BBS_%u,Town_%u,%s,%s,%u,%s\r\n", keyword,
                          number, unsigned(rng() % 100000), unsigned(rng() % 5000), sysop, phone,
                          dialable ? 33600u : 300u, kFlags[rng() % 6]);
    emit(line, n);
    ++made.entries;
  };
  auto comment = [&](const char* text) { emit(text, static_cast<int>(std::char_traits<char>::length(text))); };

  for (int zone = 1; made.entries < entries && zone < 32000; ++zone) {
    comment(";S\r\n;S Zone coordinator\r\n");
    entry("Zone", zone, true);
    for (int region = 10; region < 90 && made.entries < entries; ++region) {
      entry("Region", region, true);
      for (int host = 0; host < 50 && made.entries < entries; ++host) {
        int net = region * 100 + host;
        entry("Host", net, rng() % 8 != 0);
        for (int hub = 100; hub <= 400 && made.entries < entries; hub += 100) {
          entry("Hub", hub, true);
          for (int node = hub + 1; node < hub + 24 && made.entries < entries; ++node) {
            unsigned kind = static_cast<unsigned>(rng() % 40);
            const char* keyword = kind == 0 ? "Pvt" : kind == 1 ? "Hold" : kind == 2 ? "Down" : "";
            entry(keyword, node, kind != 0);
            if (kind == 3) {
              for (int point = 1; point <= 3 && made.entries < entries; ++point) {
                entry("Point", point, true);
              }
            }
          }
        }
      }
    }
  }
  std::fputc(0x1A, body);  // the end-of-file mark is not part of the CRC
  ++made.bytes;
  std::fclose(body);

  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return {};
  int n = std::snprintf(line, sizeof line,
                        ";A Benchnet Nodelist for Friday, March 6, 2026 -- Day number 065 : %05u\r\n",
                        crc);
  std::fwrite(line, 1, static_cast<std::size_t>(n), out);
  made.bytes += static_cast<uint64_t>(n);
  std::FILE* in = std::fopen(bodyPath.c_str(), "rb");
  static char buffer[1 << 16];
  for (std::size_t got; in && (got = std::fread(buffer, 1, sizeof buffer, in)) > 0;) {
    std::fwrite(buffer, 1, got, out);
  }
  if (in) std::fclose(in);
  std::fclose(out);
  std::remove(bodyPath.c_str());
  return made;
}

}  // namespace korvane::bench

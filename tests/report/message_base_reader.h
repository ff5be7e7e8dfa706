// Test-side tools for message bases, written from the format description
// alone (none of the writer's code): a reader for Squish bases and *.MSG
// directories that checks every structural rule while it reads, the worked
// examples built byte by byte, and a platform with a pinned clock whose
// local time is UTC.
#pragma once

#include <sys/stat.h>
#include <time.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace korvane::test {

inline uint16_t le16(const std::string& b, std::size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b.at(at)) |
                               (static_cast<uint8_t>(b.at(at + 1)) << 8));
}
inline uint32_t le32(const std::string& b, std::size_t at) {
  return static_cast<uint32_t>(le16(b, at)) | (static_cast<uint32_t>(le16(b, at + 2)) << 16);
}
inline void put16(std::string& b, std::size_t at, uint16_t v) {
  b.at(at) = static_cast<char>(v & 0xFF);
  b.at(at + 1) = static_cast<char>(v >> 8);
}
inline void put32(std::string& b, std::size_t at, uint32_t v) {
  put16(b, at, static_cast<uint16_t>(v));
  put16(b, at + 2, static_cast<uint16_t>(v >> 16));
}
inline void putText(std::string& b, std::size_t at, const std::string& text) {
  b.replace(at, text.size(), text);
}
// Text of a NUL-padded field.
inline std::string fieldText(const std::string& b, std::size_t at, std::size_t width) {
  std::string f = b.substr(at, width);
  return f.substr(0, f.find('\0'));
}

// The index hash of a name as the format describes it (ASCII lower case,
// shift by four, OR the top nibble back in, bit 31 cleared).
inline uint32_t describedNameHash(const std::string& name) {
  uint32_t h = 0;
  for (unsigned char c : name) {
    if (c == 0) break;
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c + 32);
    h = (h << 4) + c;
    uint32_t g = h & 0xF0000000u;
    if (g) h = h | (g >> 24) | g;
  }
  return h & 0x7FFFFFFFu;
}

struct ReadMessage {
  uint32_t attr = 0;
  std::string from, to, subject;
  uint16_t orig[4] = {}, dest[4] = {};
  uint32_t written = 0, arrived = 0;
  uint32_t umsgid = 0;  // Squish
  unsigned number = 0;  // *.MSG file number
  std::string ftsDate;
  std::vector<std::string> kludges;  // without ^A, in order
  std::string text;                  // body without its terminating NUL
};

struct SquishRead {
  std::vector<std::string> problems;  // rules of the format that the files break
  uint32_t numMsg = 0, uid = 0, beginFrame = 0, lastFrame = 0, endFrame = 0;
  std::vector<ReadMessage> messages;  // in index order
};

inline SquishRead readSquishFiles(const std::string& sqdPath, const std::string& sqiPath) {
  SquishRead r;
  std::string sqd = readFile(sqdPath);
  std::string sqi = readFile(sqiPath);
  auto problem = [&](const std::string& p) { r.problems.push_back(p); };
  if (sqd.size() < 256) {
    problem("sqd shorter than its header");
    return r;
  }
  if (le16(sqd, 0) != 256) problem("header length");
  r.numMsg = le32(sqd, 4);
  if (le32(sqd, 8) != r.numMsg) problem("high_msg != num_msg");
  r.uid = le32(sqd, 20);
  r.beginFrame = le32(sqd, 104);
  r.lastFrame = le32(sqd, 108);
  r.endFrame = le32(sqd, 120);
  if (le16(sqd, 130) != 28) problem("sz_sqhdr");
  if (sqd.size() < r.endFrame) problem("sqd shorter than end_frame");
  if (sqi.size() != r.numMsg * 12u) problem("sqi size is not num_msg records");
  uint32_t lastId = 0;
  std::vector<uint32_t> indexOrder;
  for (uint32_t i = 0; i < r.numMsg && (i + 1) * 12u <= sqi.size(); ++i) {
    uint32_t ofs = le32(sqi, i * 12), id = le32(sqi, i * 12 + 4), hash = le32(sqi, i * 12 + 8);
    indexOrder.push_back(ofs);
    if (id <= lastId) problem("umsgids not increasing");
    lastId = id;
    if (ofs + 266u > sqd.size()) {
      problem("frame outside the file");
      continue;
    }
    if (le32(sqd, ofs) != 0xAFAE4453u) problem("frame id");
    if (le16(sqd, ofs + 24) != 0) problem("frame type");
    uint32_t frameLength = le32(sqd, ofs + 12), msgLength = le32(sqd, ofs + 16);
    uint32_t clen = le32(sqd, ofs + 20);
    if (msgLength > frameLength || msgLength < 238 + clen) problem("frame lengths");
    if (ofs + 28ull + frameLength > r.endFrame) problem("frame beyond end_frame");
    std::size_t x = ofs + 28;
    ReadMessage m;
    m.attr = le32(sqd, x);
    m.from = fieldText(sqd, x + 4, 36);
    m.to = fieldText(sqd, x + 40, 36);
    m.subject = fieldText(sqd, x + 76, 72);
    for (int k = 0; k < 4; ++k) {
      m.orig[k] = le16(sqd, x + 148 + 2 * k);
      m.dest[k] = le16(sqd, x + 156 + 2 * k);
    }
    m.written = le32(sqd, x + 164);
    m.arrived = le32(sqd, x + 168);
    m.umsgid = le32(sqd, x + 214);
    m.ftsDate = fieldText(sqd, x + 218, 20);
    if (!(m.attr & 0x00020000u) || m.umsgid != id) problem("umsgid of XMSG and index differ");
    if (id >= r.uid) problem("uid not above every umsgid");
    uint32_t expectHash = describedNameHash(m.to) | ((m.attr & 4) ? 0x80000000u : 0);
    if (hash != expectHash) problem("index hash");
    std::string control = sqd.substr(x + 238, clen);
    std::string text = sqd.substr(x + 238 + clen, msgLength - 238 - clen);
    if (control.empty() || control.back() != '\0') {
      if (!control.empty()) problem("control information without NUL");
    } else {
      control.pop_back();
      std::size_t p = 0;
      while ((p = control.find('\x01', p)) != std::string::npos) {
        std::size_t q = control.find('\x01', p + 1);
        m.kludges.push_back(control.substr(p + 1, q == std::string::npos ? q : q - p - 1));
        p = p + 1;
      }
      if (control.find('\r') != std::string::npos) problem("CR in control information");
    }
    if (text.empty() || text.back() != '\0') problem("text without NUL");
    else text.pop_back();
    if (text.find('\n') != std::string::npos) problem("LF in text");
    m.text = text;
    r.messages.push_back(m);
  }
  // The chain from begin_frame visits the index order, prev pointing back.
  std::vector<uint32_t> chain;
  uint32_t prev = 0;
  for (uint32_t f = r.beginFrame; f != 0 && chain.size() <= r.numMsg; f = le32(sqd, f + 4)) {
    if (f + 28u > sqd.size()) {
      problem("chain leaves the file");
      break;
    }
    if (le32(sqd, f + 8) != prev) problem("prev_frame");
    chain.push_back(f);
    prev = f;
  }
  if (chain != indexOrder) problem("chain and index disagree");
  if (prev != r.lastFrame) problem("last_frame is not the end of the chain");
  return r;
}

inline SquishRead readSquishBase(const std::string& base) {
  return readSquishFiles(base + ".sqd", base + ".sqi");
}

inline std::vector<ReadMessage> readStoredArea(const std::string& dir,
                                               std::vector<std::string>* problems = nullptr) {
  std::map<unsigned, std::string> files;
  for (const std::string& name : entryNames(dir)) {
    std::size_t dot = name.find('.');
    if (dot == std::string::npos || name.substr(dot) != ".msg") continue;
    files[static_cast<unsigned>(std::stoul(name.substr(0, dot)))] = dir + "/" + name;
  }
  std::vector<ReadMessage> out;
  for (const auto& file : files) {
    // Named copies: the lambda below captures the number, and clang before
    // version 16 cannot capture a structured binding.
    const unsigned number = file.first;
    std::string b = readFile(file.second);
    auto problem = [&](const std::string& p) {
      if (problems) problems->push_back(std::to_string(number) + ".msg: " + p);
    };
    if (b.size() < 191) {
      problem("shorter than header and NUL");
      continue;
    }
    ReadMessage m;
    m.number = number;
    m.from = fieldText(b, 0, 36);
    m.to = fieldText(b, 36, 36);
    m.subject = fieldText(b, 72, 72);
    m.ftsDate = fieldText(b, 144, 20);
    m.dest[2] = le16(b, 166);
    m.orig[2] = le16(b, 168);
    m.orig[1] = le16(b, 172);
    m.dest[1] = le16(b, 174);
    m.written = le32(b, 176);
    m.arrived = le32(b, 180);
    m.attr = le16(b, 186);
    if (le16(b, 164) != 0 || le16(b, 170) != 0) problem("timesRead/cost");
    std::string text = b.substr(190);
    if (text.back() != '\0' || text.find('\0') != text.size() - 1) problem("not one final NUL");
    text.pop_back();
    if (text.find('\n') != std::string::npos) problem("LF in text");
    // Leading lines that begin with ^A are kludges; the rest is the body.
    std::size_t p = 0;
    while (p < text.size() && text[p] == '\x01') {
      std::size_t cr = text.find('\r', p);
      if (cr == std::string::npos) break;
      m.kludges.push_back(text.substr(p + 1, cr - p - 1));
      p = cr + 1;
    }
    m.text = text.substr(p);
    out.push_back(m);
  }
  return out;
}

// ---- Worked examples --------------------------------------------------------

// The one-message Squish base of the format description, byte by byte.
inline std::string exampleSqd() {
  std::string b(0x23D, '\0');
  put16(b, 0x000, 256);
  put32(b, 0x004, 1);
  put32(b, 0x008, 1);
  put32(b, 0x014, 2);
  put32(b, 0x068, 0x100);
  put32(b, 0x06C, 0x100);
  put32(b, 0x078, 0x23D);
  put16(b, 0x082, 28);
  put32(b, 0x100, 0xAFAE4453);
  put32(b, 0x10C, 289);
  put32(b, 0x110, 289);
  put32(b, 0x114, 27);
  put32(b, 0x11C, 0x00020100);
  putText(b, 0x120, "Report Writer");
  putText(b, 0x144, "SysOp");
  putText(b, 0x168, "Test Report");
  const uint16_t words[8] = {2, 240, 5, 0, 2, 240, 1, 7};
  for (int k = 0; k < 8; ++k) put16(b, 0x1B0 + 2 * k, words[k]);
  put32(b, 0x1C0, 0x70F55865);
  put32(b, 0x1C4, 0x70F55865);
  put32(b, 0x1F2, 1);
  putText(b, 0x1F6, "05 Mar 24  14:07:42");
  putText(b, 0x20A, "\x01MSGID: 2:240/5.0 65E7264E");
  putText(b, 0x225, "Hello\r\r--- Writer 1.0 \r");
  return b;
}

inline std::string exampleSqi() { return std::string("\x00\x01\x00\x00\x01\x00\x00\x00\x60\x0A\x7B\x00", 12); }

// 1.msg of the format description (non-echo area, the same message).
inline std::string exampleStoredMessage() {
  std::string b(0xBE, '\0');
  putText(b, 0x00, "Report Writer");
  putText(b, 0x24, "SysOp");
  putText(b, 0x48, "Test Report");
  putText(b, 0x90, "05 Mar 24  14:07:42");
  put16(b, 0xA6, 1);
  put16(b, 0xA8, 5);
  put16(b, 0xAC, 240);
  put16(b, 0xAE, 240);
  put32(b, 0xB0, 0x70F55865);
  put32(b, 0xB4, 0x70F55865);
  put16(b, 0xBA, 0x0100);
  b += "\x01INTL 2:240/1 2:240/5\r";
  b += "\x01TOPT 7\r";
  b += "\x01MSGID: 2:240/5.0 65E7264E\r";
  b += "Hello\r\r--- Writer 1.0 \r";
  b += '\0';
  return b;
}

// A pinned clock whose local time is UTC, so that dates do not depend on
// the machine's zone.
class UtcPlatform : public FaultPlatform {
 public:
  std::tm localTime(uint32_t time) override {
    time_t t = static_cast<time_t>(time);
    std::tm out;
    ::gmtime_r(&t, &out);
    return out;
  }
  uint32_t makeLocalTime(std::tm broken) override { return static_cast<uint32_t>(::timegm(&broken)); }
};

// 2024-03-05 14:07:42 UTC, the moment of the worked examples.
inline constexpr uint32_t kExampleTime = 1709647662;

}  // namespace korvane::test

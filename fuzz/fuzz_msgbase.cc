// Appending a report to a Squish base whose .sqd holds arbitrary bytes: the
// header and last-frame checks the writer makes before it appends, and the
// append itself. The first two input bytes give the length of the .sqi in
// records (modulo 64).
//
// What must hold: a base the checks refuse is left byte for byte as it
// was; after an append the base passes the checks again, holds one more
// message and one more index record, and every byte of the old base but the
// header and the last frame's link is unchanged.
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "common/encoding.h"
#include "fuzz_support.h"
#include "report/msgbase.h"
#include "report/squish_base.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvane;
  fuzz::Input input;
  if (size < 2) return 0;
  const size_t records = (data[0] | (data[1] << 8)) % 64;
  const std::string sqd(reinterpret_cast<const char*>(data + 2), size - 2);
  const std::string sqi(records * kSquishIndexRecordSize, '\0');
  fuzz::writeText("area.sqd", sqd);
  fuzz::writeText("area.sqi", sqi);
  std::span<const uint8_t> image(data + 2, size - 2);
  SquishBaseHeader before;
  // A base that passes the checks takes a message unless it has no message
  // number left or the frame would lie beyond the largest offset.
  const bool acceptable = checkSquishImage(image, sqi.size()) == kMsgOk &&
                          decodeSquishBaseHeader(image, before) &&
                          before.numMsg < kSquishMaxMessages && before.uid != 0xFFFFFFFFu &&
                          before.endFrame + uint64_t{600} <= kSquishMaxOffset;

  MsgApi api;
  if (!msgOpenApi(api, 0, 0).ok()) std::abort();
  bool written = false;
  std::unique_ptr<MsgArea> area;
  if (msgOpenArea(api, fuzz::path("area"), 0, MessageAreaType::Squish, area).ok()) {
    std::unique_ptr<MsgMessage> message;
    if (msgCreateMessage(area.get(), message).ok()) {
      MsgHeader header{};
      header.from = "Korvane 1.31 DOS 32";
      header.to = "SysOp";
      header.subject = "Nodelist report";
      const char text[] = "Hello\r";
      const char control[] = "\x01MSGID: 2:240/5.0 00000001";
      written = msgWriteMessage(message.get(), MsgWrite::Whole, &header,
                                reinterpret_cast<const uint8_t*>(text), sizeof text, sizeof text,
                                reinterpret_cast<const uint8_t*>(control), sizeof control)
                    .ok();
      if (!msgCloseMessage(message).ok()) std::abort();
    }
    if (!msgCloseArea(area).ok()) std::abort();
  }
  if (!msgCloseApi(api).ok()) std::abort();

  std::string newSqd, newSqi;
  if (!fuzz::readFile(fuzz::path("area.sqd"), newSqd) ||
      !fuzz::readFile(fuzz::path("area.sqi"), newSqi)) {
    std::abort();
  }
  if (!written) {
    if (acceptable) std::abort();  // nothing in the jail can fail but the checks
    if (newSqd != sqd || newSqi != sqi) std::abort();
    return 0;
  }
  if (!acceptable) std::abort();
  SquishBaseHeader after;
  std::span<const uint8_t> newImage(reinterpret_cast<const uint8_t*>(newSqd.data()), newSqd.size());
  if (!decodeSquishBaseHeader(newImage, after)) std::abort();
  if (checkSquishImage(newImage, newSqi.size()) != kMsgOk) std::abort();
  if (after.numMsg != before.numMsg + 1 || after.uid != before.uid + 1 ||
      newSqi.size() != static_cast<size_t>(after.numMsg) * kSquishIndexRecordSize ||
      after.lastFrame != before.endFrame) {
    std::abort();
  }
  for (size_t i = kSquishBaseHeaderSize; i < before.endFrame; ++i) {
    bool link = before.lastFrame != 0 && i >= before.lastFrame + 4u && i < before.lastFrame + 8u;
    if (!link && newSqd[i] != sqd[i]) std::abort();
  }
  if (newSqi.compare(0, before.numMsg * kSquishIndexRecordSize, sqi, 0,
                     before.numMsg * kSquishIndexRecordSize) != 0) {
    std::abort();
  }
  return 0;
}

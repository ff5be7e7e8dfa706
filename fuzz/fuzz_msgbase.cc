// Appending a report to a Squish base whose .sqd holds arbitrary bytes
// (the first two input bytes give the length of its .sqi in records).
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "report/msgbase.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvane;
  fuzz::Input input;
  if (size < 2) return 0;
  size_t records = data[0] | (data[1] << 8);
  fuzz::writeBytes("area.sqd", data + 2, size - 2);
  std::vector<uint8_t> sqi(records % 64 * 12, 0);
  fuzz::writeBytes("area.sqi", sqi.data(), sqi.size());
  if (msgOpenApi(0, 0) != 0) return 0;
  std::unique_ptr<MsgArea> area = msgOpenArea(fuzz::path("area"), 0, 2);
  if (area) {
    std::unique_ptr<MsgMessage> message = msgCreateMessage(area.get());
    if (message) {
      MsgHeader header{};
      const char text[] = "Hello\r";
      const char control[] = "\x01MSGID: 2:240/5.0 00000001";
      msgWriteMessage(message.get(), false, &header, reinterpret_cast<const uint8_t*>(text),
                      sizeof text, sizeof text, reinterpret_cast<const uint8_t*>(control),
                      sizeof control);
      msgCloseMessage(message);
    }
    msgCloseArea(area);
  }
  msgCloseApi();
  return 0;
}

// Fuzz target of the MMS codec: every input goes to each decoder entry point a peer can reach (a
// PDU, a WAP push, a spool record). A message that decodes is encoded again.

#include <cstddef>
#include <cstdint>

#include "mms/MessageOperation.h"
#include "mms/MmsMessage.h"
#include "mms/MmsPduDecoder.h"
#include "mms/MmsPduEncoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (bool dropRepeatedSubject : {true, false}) {
    MmsPduDecoder d(data, size);
    if (auto message = d.decodeMessage(true, dropRepeatedSubject)) {
      MmsPduEncoder e;
      e.fCharset = 106;
      e.encodeMessage(*message);
    }
  }
  {
    MmsPduDecoder d(data, size);
    int status = 0;
    d.decodeWapPush(status);
  }
  {
    MmsPduDecoder d(data, size);
    uint32_t number = 0;
    std::string a, b, c, x;
    d.decodeSmsRecord(number, a, b, c, x);
  }
  {
    MmsPduDecoder d(data, size);
    MmsOperation::decodeSpooledMessage(d, 1, 'r');
  }
  return 0;
}

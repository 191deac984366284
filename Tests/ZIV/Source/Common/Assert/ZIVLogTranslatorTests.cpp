#include <gtest/gtest.h>

#include "Platform/libhvutil/LogServer.h"
#include "Platform/libhvutil/MemoryBufferedLogWriter.h"
#include "ZIV/Source/Common/ZIVLogTranslator.h"

namespace {

struct TranslatorTest : ::testing::Test {
  std::shared_ptr<hvu::MemoryBufferedLogWriter> memory =
      hvu::MemoryBufferedLogWriter::create(50, hvu::MemoryBufferedLogWriter::UNLIMITED);
  hvu::LogServerPtr server = hvu::LogServer::create("ziv", memory);
  ZIVLogTranslator translator{server};

  void formatted(int kind, const char* format, ...) __attribute__((format(printf, 3, 4))) {
    va_list args;
    va_start(args, format);
    translator.logFormatted(kind, format, args);
    va_end(args);
  }
  std::vector<std::pair<std::string, std::string>> lines() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& m : memory->copyMessages()) {
      EXPECT_EQ(m->getLevel(), 40u);
      out.emplace_back(m->getName(), m->getText());
    }
    return out;
  }
};

}  // namespace

TEST_F(TranslatorTest, TheKindChoosesTheLogger) {
  const std::pair<int, const char*> cases[] = {{0, "recv"}, {1, "send"}, {2, "flush"}, {3, "timer"},
                                               {4, "rsp"},  {5, "disp"}, {7, "disp"},  {-1, "disp"}};
  for (auto [kind, domain] : cases) {
    EXPECT_EQ(translator.loggerFor(kind).getLogDomain(), domain) << kind;
    EXPECT_EQ(translator.loggerFor(kind).getName(), "ZIVLogTranslator");
  }
  formatted(7, "line %d", 7);
  EXPECT_EQ(lines(), (std::vector<std::pair<std::string, std::string>>{{"disp", "line 7"}}));
}

TEST_F(TranslatorTest, ASilencedKindWritesNothing) {
  server->setDomainLevel("send", 255);
  formatted(1, "dropped %s", "x");
  formatted(0, "kept");
  EXPECT_EQ(lines(), (std::vector<std::pair<std::string, std::string>>{{"recv", "kept"}}));
}

TEST_F(TranslatorTest, DataLinesAreHexWithTheirPrefixAndSubNamesHaveTheirOwnDomain) {
  const uint8_t bytes[] = {0x00, 0x01, 0x0a, 0xff, 0x7e};
  translator.logData(1, nullptr, "tx", 0, bytes, 1, 4);   // bytes 1..3
  translator.logData(1, "", "tx", 0, bytes, 0, 5);
  translator.logData(1, "NAS", "tx", 0, bytes, 0, 2);    // "send.NAS": nothing configured, on
  server->setDomainLevel("send.PDS", 255);
  translator.logData(1, "PDS", "tx", 0, bytes, 0, 2);    // its own domain is off
  translator.logData(0, "NAS", "rx", 0, bytes, 4, 2);    // start past the end: no bytes
  EXPECT_EQ(lines(), (std::vector<std::pair<std::string, std::string>>{
                         {"send", "tx [01 0a ff]"},
                         {"send", "tx [00 01 0a ff 7e]"},
                         {"send.NAS", "tx [00 01]"},
                         {"recv.NAS", "rx []"},
                     }));
}

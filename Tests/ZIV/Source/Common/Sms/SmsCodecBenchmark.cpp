// The SMS codec per PDU, beside its floor: decoding a received segment and encoding an outgoing
// one in each alphabet (GSM 7-bit, UCS-2 with emoji, 8-bit data, KS C 5601), and packing and
// unpacking 160 septets. The floor of each is the hex-to-octets conversion of the same hex text
// (the PDU, or the 140 packed octets). The "sms" logger is at level 40, as the decoder sets it.
//
//   sms_codec_benchmark --benchmark_enable_random_interleaving=true --benchmark_repetitions=5

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "Platform/libhvutil/TextConverter.h"
#include "Tests/Support/BenchRoot.h"
#include "ZIV/Source/Common/SmsPduDecoder.h"
#include "ZIV/Source/Common/SmsPduEncoder.h"

namespace {

using hvu::TextConverter;

struct Segment {
  const char* name;
  sms::TextEncoding encoding;
  std::string text;      // UTF-8, or the octets for 8-bit data and KS C 5601
  std::string deliver;   // the same segment received, hex with an empty SMSC field
  std::string submit;    // the same segment encoded, hex
};

std::string repeat(const std::string& unit, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += unit;
  return out;
}

// A received segment 2 of 3 (8-bit concatenation) from +27838890001 carrying `userData`.
std::string deliverOf(int dcs, int udl, const std::string& userData) {
  std::string hex = "00440b917238880900f100";
  uint8_t fields[] = {static_cast<uint8_t>(dcs)};
  TextConverter::appendHex(hex, fields, 1);
  hex += "51309251619580";
  uint8_t length = static_cast<uint8_t>(udl);
  TextConverter::appendHex(hex, &length, 1);
  hex += "0500032a0302";
  return hex + TextConverter::toHex(userData);
}

std::vector<Segment> makeSegments() {
  std::vector<Segment> out;
  {
    std::string text = repeat("Hello from the watch! ", 7).substr(0, 153);
    std::vector<uint8_t> septets;
    TextConverter::utf8ToGsm7(text, TextConverter::kGsm7Default, septets);
    std::string ud;
    TextConverter::packSeptets(septets.data(), septets.size(), 6, ud);
    out.push_back({"gsm7", sms::kGsm7, text, deliverOf(0x00, 160, ud), ""});
  }
  {
    std::string text = repeat("Grüße 😀 ", 7) + "abcdefghijk";  // 67 UTF-16 units
    std::string ud;
    TextConverter::utf8ToUcs2(text, ud);
    out.push_back({"ucs2", sms::kUcs2, text, deliverOf(0x08, static_cast<int>(ud.size()) + 6, ud), ""});
  }
  {
    std::string data;
    for (int i = 0; i < 133; ++i) data.push_back(static_cast<char>(i * 7));
    out.push_back({"8bit", sms::kBinary, data, deliverOf(0x04, 139, data), ""});
  }
  {
    std::string text = repeat("가나다라마", 14).substr(0, 3 * 67);
    std::string octets = TextConverter::utf8ToKsc5601(text).value_or("");
    out.push_back({"ksc5601", sms::kKsc5601, octets, deliverOf(0x84, static_cast<int>(octets.size()) + 6, octets), ""});
  }
  for (auto& s : out) {
    SmsPduEncoder encoder;
    encoder.setDestination(ZIVPhoneNumber("+27838890001"));
    encoder.setConcatenation(3, 2, 0x2a);
    encoder.encode(s.text.data(), s.text.size(), s.encoding);
    int length = 0;
    s.submit = encoder.getPdu(length);
  }
  return out;
}

struct Fixture : wdtest::BenchRoot {
  Fixture() : BenchRoot("sms"), segments(makeSegments()) {}
  std::vector<Segment> segments;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_HexFloorDeliver(benchmark::State& state) {
  const Segment& s = fixture().segments[static_cast<size_t>(state.range(0))];
  state.SetLabel(s.name);
  TextConverter in;
  for (auto _ : state) {
    in.setHexSource(s.deliver);
    benchmark::DoNotOptimize(in.octetsLeft());
  }
}

void BM_Decode(benchmark::State& state) {
  const Segment& s = fixture().segments[static_cast<size_t>(state.range(0))];
  state.SetLabel(s.name);
  for (auto _ : state) {
    SmsPduDecoder decoder;
    bool ok = decoder.decode(s.deliver.c_str(), true);
    benchmark::DoNotOptimize(ok);
    if (!ok) state.SkipWithError("the segment did not decode");
  }
}

void BM_HexFloorSubmit(benchmark::State& state) {
  const Segment& s = fixture().segments[static_cast<size_t>(state.range(0))];
  state.SetLabel(s.name);
  TextConverter in;
  for (auto _ : state) {
    in.setHexSource(s.submit);
    benchmark::DoNotOptimize(in.octetsLeft());
  }
}

void BM_Encode(benchmark::State& state) {
  const Segment& s = fixture().segments[static_cast<size_t>(state.range(0))];
  state.SetLabel(s.name);
  const ZIVPhoneNumber destination("+27838890001");
  for (auto _ : state) {
    SmsPduEncoder encoder;
    encoder.setDestination(destination);
    encoder.setConcatenation(3, 2, 0x2a);
    encoder.encode(s.text.data(), s.text.size(), s.encoding);
    int length = 0;
    std::string pdu = encoder.getPdu(length);
    benchmark::DoNotOptimize(pdu);
  }
}

std::vector<uint8_t> septets160() {
  std::vector<uint8_t> septets;
  for (int i = 0; i < 160; ++i) septets.push_back(static_cast<uint8_t>((i * 37) & 0x7F));
  return septets;
}

void BM_HexFloorPacked(benchmark::State& state) {
  std::vector<uint8_t> septets = septets160();
  std::string packed;
  TextConverter::packSeptets(septets.data(), septets.size(), 0, packed);
  const std::string hex = TextConverter::toHex(packed);
  TextConverter in;
  for (auto _ : state) {
    in.setHexSource(hex);
    benchmark::DoNotOptimize(in.octetsLeft());
  }
}

void BM_Pack160(benchmark::State& state) {
  std::vector<uint8_t> septets = septets160();
  for (auto _ : state) {
    std::string packed;
    TextConverter::packSeptets(septets.data(), septets.size(), 0, packed);
    benchmark::DoNotOptimize(packed);
  }
}

void BM_Unpack160(benchmark::State& state) {
  std::vector<uint8_t> septets = septets160();
  std::string packed;
  TextConverter::packSeptets(septets.data(), septets.size(), 0, packed);
  for (auto _ : state) {
    std::vector<uint8_t> out;
    TextConverter::unpackSeptets(packed, 160, 0, out);
    benchmark::DoNotOptimize(out);
  }
}

BENCHMARK(BM_HexFloorDeliver)->DenseRange(0, 3);
BENCHMARK(BM_Decode)->DenseRange(0, 3);
BENCHMARK(BM_HexFloorSubmit)->DenseRange(0, 3);
BENCHMARK(BM_Encode)->DenseRange(0, 3);
BENCHMARK(BM_HexFloorPacked);
BENCHMARK(BM_Pack160);
BENCHMARK(BM_Unpack160);

}  // namespace

BENCHMARK_MAIN();

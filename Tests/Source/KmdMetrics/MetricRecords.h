#pragma once
// The local metrics service's record file, read back for tests.
//
//   auto records = metrictest::readRecords();              // every whole record, in order
//   auto start = metrictest::decode<kmd::metrics::WendmireStart>(records.at(0));

#include <google/protobuf/io/coded_stream.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Platform/Files/Files.h"
#include "Platform/Kemtrel/KemtrelService.h"
#include "Platform/libkmdmetrics/kmdmetrics.pb.h"

namespace metrictest {

inline std::vector<kmd::metrics::SubmissionRecord> readRecords(const char* devicePath = kmd::kSubmissionsFile) {
  std::vector<kmd::metrics::SubmissionRecord> out;
  std::string bytes;
  if (plat::files::readFile(plat::files::At::device(devicePath), 64u << 20, &bytes) != 0) return out;
  google::protobuf::io::CodedInputStream in(reinterpret_cast<const uint8_t*>(bytes.data()),
                                            static_cast<int>(bytes.size()));
  for (;;) {
    uint32_t length = 0;
    if (!in.ReadVarint32(&length)) break;
    auto limit = in.PushLimit(static_cast<int>(length));
    kmd::metrics::SubmissionRecord r;
    if (!r.ParseFromCodedStream(&in) || !in.ConsumedEntireMessage()) break;
    in.PopLimit(limit);
    out.push_back(std::move(r));
  }
  return out;
}

inline std::vector<kmd::metrics::SubmissionRecord> recordsOf(uint32_t id) {
  std::vector<kmd::metrics::SubmissionRecord> out;
  for (auto& r : readRecords())
    if (r.id() == id) out.push_back(r);
  return out;
}

template <typename Message>
Message decode(const kmd::metrics::SubmissionRecord& record) {
  Message m;
  m.ParseFromString(record.message());
  return m;
}

}  // namespace metrictest

// kmdctl: the local metrics service from the shell.
//
//   kmdctl query ID        asks the daemon for a queriable metric (only an id it wants now)
//   kmdctl config ID...    replaces the wanted ids (none: nothing is wanted)
//   kmdctl profile JSON    pushes a logging profile (a JSON object) to the daemon
//   kmdctl print           every recorded submission, one JSON line each
//   kmdctl raw N           the N-th recorded message's bytes (from 0), e.g. for `protoc --decode_raw`
//
// IDs are decimal or 0x-hexadecimal. The records are read from
// <platform root>/var/db/kemtrel/submissions.pb; the root is $VORLANE_ROOT.
// Exit status: 0 done; 1 service unreachable; 2 usage; 3 time-out; 5 the service answered with an
// error (a refusal included); 6 the record file cannot be read or has no such record.
//
// This tool reads messages through the descriptor set of kmdmetrics.proto embedded at build
// time, with the full protobuf library; it never links the daemon's lite-generated classes.

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/util/json_util.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Files/Files.h"
#include "Platform/Root/PlatformRoot.h"
#include "Platform/Vemo/VemoConnection.h"
#include "Platform/Vemo/VemoJson.h"
#include "Platform/libkmdmetrics/MetricIds.h"
#include "Tools/Common/ToolOptions.h"
#include "Tools/Common/ToolReport.h"

// The descriptor set, embedded by the assembler.
asm(".section .rodata\n"
    ".global kmdctl_descriptor_set\n"
    ".global kmdctl_descriptor_set_end\n"
    "kmdctl_descriptor_set:\n"
    ".incbin \"" KMDCTL_DESCRIPTOR_SET "\"\n"
    "kmdctl_descriptor_set_end:\n"
    ".previous\n");
extern "C" const char kmdctl_descriptor_set[];
extern "C" const char kmdctl_descriptor_set_end[];

namespace {

namespace pb = google::protobuf;

constexpr int kExitOk = 0;
constexpr int kExitConnection = 1;
constexpr int kExitUsage = 2;
constexpr int kExitTimeout = 3;
constexpr int kExitErrorAnswer = 5;
constexpr int kExitRecords = 6;
constexpr const char* kService = "com.vorlane.kemtrel";
constexpr const char* kRecords = "/var/db/kemtrel/submissions.pb";
constexpr size_t kMaxRecordFile = 64u << 20;

int usage(FILE* to, int status) {
  std::fprintf(to,
               "usage: kmdctl query ID\n"
               "       kmdctl config [ID ...]\n"
               "       kmdctl profile JSON\n"
               "       kmdctl print\n"
               "       kmdctl raw N\n"
               "IDs are decimal or 0x-hex. Records: <platform root>%s; the root is $VORLANE_ROOT.\n"
               "Exit status: 0 done, 1 unreachable, 2 usage, 3 time-out, 5 an error answer, 6 records.\n",
               kRecords);
  return status;
}

bool parseNumber(const char* text, unsigned long long max, unsigned long long* out) {
  if (!text || !*text || *text == '-') return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text, &end, 0);
  if (errno || *end || v > max) return false;
  *out = v;
  return true;
}

// Sends `message` to the service and reports its answer.
int ask(const vemo::dict& message) {
  vemo::connection c = vemo::connection::createClient(kService);
  if (!c) {
    std::fprintf(stderr, "kmdctl: %s\n", tooloptions::describeUnreachable(kService).c_str());
    return kExitConnection;
  }
  c.setEventHandler([](vemo::object) {});
  c.resume();
  vemo::object reply = c.sendWithReplySync(message, dispatch::Nanos(std::chrono::seconds(20)));
  c.cancel();
  if (reply.errorCode() == vemo::ErrorCode::kTimedOut) {
    std::fprintf(stderr, "kmdctl: %s gave no answer within 20 s\n", kService);
    return kExitTimeout;
  }
  vemo::dict answer(reply);
  if (!answer) {
    std::fprintf(stderr, "kmdctl: %s\n", tooloptions::describeUnreachable(kService).c_str());
    return kExitConnection;
  }
  if (answer.contains("error")) {
    std::fprintf(stderr, "kmdctl: %s\n", answer.getString("error").c_str());
    return kExitErrorAnswer;
  }
  return kExitOk;
}

struct Messages {
  pb::DescriptorPool pool;
  pb::DynamicMessageFactory factory{&pool};
  bool ok = false;
  Messages() {
    pb::FileDescriptorSet set;
    if (!set.ParseFromArray(kmdctl_descriptor_set, static_cast<int>(kmdctl_descriptor_set_end - kmdctl_descriptor_set)))
      return;
    for (const auto& file : set.file())
      if (!pool.BuildFile(file)) return;
    ok = true;
  }
  std::unique_ptr<pb::Message> make(const std::string& name) {
    const pb::Descriptor* d = pool.FindMessageTypeByName("kmd.metrics." + name);
    if (!d) return nullptr;
    return std::unique_ptr<pb::Message>(factory.GetPrototype(d)->New());
  }
};

struct Record {
  uint32_t component = 0;
  uint32_t id = 0;
  uint64_t timestamp = 0;
  std::string message;
};

// Reads the records; a torn last one ends the list with a note. -1 when the file cannot be read.
int readRecords(Messages& messages, std::vector<Record>* out) {
  std::string bytes;
  int err = plat::files::readFile(plat::files::At::device(kRecords), kMaxRecordFile, &bytes);
  if (err) {
    std::fprintf(stderr, "kmdctl: cannot read %s: %s\n", plat::path(kRecords).c_str(), std::strerror(err));
    return -1;
  }
  std::unique_ptr<pb::Message> record = messages.make("SubmissionRecord");
  if (!record) return -1;
  const pb::Descriptor* d = record->GetDescriptor();
  const pb::Reflection* r = record->GetReflection();
  pb::io::CodedInputStream in(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int>(bytes.size()));
  size_t at = 0;
  while (at < bytes.size()) {
    uint32_t length = 0;
    if (!in.ReadVarint32(&length)) {
      std::fprintf(stderr, "kmdctl: the last record is torn (%zu bytes at offset %zu); the listing ends there\n",
                   bytes.size() - at, at);
      break;
    }
    const size_t header = static_cast<size_t>(in.CurrentPosition()) - at;
    if (bytes.size() - at - header < length) {
      std::fprintf(stderr, "kmdctl: the last record is torn (%zu of %u bytes at offset %zu); the listing ends there\n",
                   bytes.size() - at - header, length, at);
      break;
    }
    record->Clear();
    if (!record->ParseFromArray(bytes.data() + at + header, static_cast<int>(length))) {
      std::fprintf(stderr, "kmdctl: record at offset %zu cannot be read; the listing ends there\n", at);
      break;
    }
    in.Skip(static_cast<int>(length));
    Record rec;
    rec.component = r->GetUInt32(*record, d->FindFieldByName("component"));
    rec.id = r->GetUInt32(*record, d->FindFieldByName("id"));
    rec.timestamp = r->GetUInt64(*record, d->FindFieldByName("timestamp"));
    rec.message = r->GetString(*record, d->FindFieldByName("message"));
    out->push_back(std::move(rec));
    at += header + length;
  }
  return 0;
}

int print(Messages& messages) {
  std::vector<Record> records;
  if (readRecords(messages, &records) != 0) return kExitRecords;
  pb::util::JsonPrintOptions options;
  options.preserve_proto_field_names = true;
  for (const Record& rec : records) {
    std::string name(kmd::metrics::metricNameForId(rec.id));
    std::string body = "null";
    if (std::unique_ptr<pb::Message> m = name.empty() ? nullptr : messages.make(name)) {
      if (m->ParseFromString(rec.message)) {
        body.clear();
        if (!pb::util::MessageToJsonString(*m, &body, options).ok()) body = "null";
      }
    }
    char id[16];
    std::snprintf(id, sizeof id, "0x%X", rec.id);
    std::printf("{\"component\":%u,\"id\":\"%s\",\"name\":\"%s\",\"timestamp\":%llu,\"message\":%s}\n",
                rec.component, id, name.empty() ? "(unknown)" : name.c_str(),
                static_cast<unsigned long long>(rec.timestamp), body.c_str());
  }
  return kExitOk;
}

int raw(Messages& messages, unsigned long long n) {
  std::vector<Record> records;
  if (readRecords(messages, &records) != 0) return kExitRecords;
  if (n >= records.size()) {
    std::fprintf(stderr, "kmdctl: no record %llu (there are %zu)\n", n, records.size());
    return kExitRecords;
  }
  const std::string& bytes = records[n].message;
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  if (tooloptions::wantsHelp(argc, argv)) return usage(stdout, kExitOk);
  auto wrong = [](const std::string& cause) { return tooloptions::usageError("kmdctl", cause, usage, kExitUsage); };
  if (argc < 2) return wrong("no command given");
  const std::string command = argv[1];
  const std::pair<const char*, int> kArguments[] = {{"query", 3}, {"config", -1}, {"profile", 3}, {"print", 2}, {"raw", 3}};
  const auto known = std::find_if(std::begin(kArguments), std::end(kArguments),
                                  [&](const auto& k) { return command == k.first; });
  if (known == std::end(kArguments)) return wrong("unknown command '" + command + "'");
  if (known->second >= 0 && argc != known->second) {
    return wrong(command + (known->second == 2 ? " takes no argument" : " takes one argument"));
  }
  auto notANumber = [&](const char* text, const char* what) {
    return wrong(std::string(what) + " must be a number (0x… for hexadecimal), not '" + text + "'");
  };
  if (command == "query" && argc == 3) {
    unsigned long long id;
    if (!parseNumber(argv[2], 0xffffffffULL, &id)) return notANumber(argv[2], "a metric id");
    vemo::dict m;
    m.set_value("op", vemo::makeString("query"));
    m.set_value("id", vemo::makeInt64(static_cast<int64_t>(id)));
    return ask(m);
  }
  if (command == "config") {
    vemo::array ids;
    for (int i = 2; i < argc; ++i) {
      unsigned long long id;
      if (!parseNumber(argv[i], 0xffffffffULL, &id)) return notANumber(argv[i], "a metric id");
      ids.append(vemo::makeInt64(static_cast<int64_t>(id)));
    }
    vemo::dict m;
    m.set_value("op", vemo::makeString("config"));
    m.set_value("ids", ids);
    return ask(m);
  }
  if (command == "profile" && argc == 3) {
    std::string error;
    vemo::dict profile(vemo::fromJson(argv[2], &error));
    if (!profile) {
      std::fprintf(stderr, "kmdctl: the profile must be a JSON object%s%s\n", error.empty() ? "" : ": ",
                   error.c_str());
      return kExitUsage;
    }
    vemo::dict m;
    m.set_value("op", vemo::makeString("profile"));
    m.set_value("profile", profile);
    return ask(m);
  }
  if (command == "print" && argc == 2) {
    Messages messages;
    if (!messages.ok) {
      std::fprintf(stderr, "kmdctl: the embedded message descriptions cannot be read\n");
      return kExitRecords;
    }
    return print(messages);
  }
  if (command == "raw" && argc == 3) {
    unsigned long long n;
    if (!parseNumber(argv[2], ~0ULL, &n)) return notANumber(argv[2], "a record number");
    Messages messages;
    if (!messages.ok) return kExitRecords;
    return raw(messages, n);
  }
  return usage(stderr, kExitUsage);
}

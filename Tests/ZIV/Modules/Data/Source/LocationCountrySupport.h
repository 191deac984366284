#pragma once
// Shared parts of the country-determination tests: a mobile helper on real sockets whose civic
// and country-code answers the test scripts (and whose civic requests it can wait for), the two
// civic signals as texts, and the request handler that carries the helper's answer back.

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Helper/Shared/Client/WdHelper.h"
#include "Helper/Shared/Client/WdHelperMessages.h"
#include "Platform/Vemo/VemoJson.h"
#include "Source/Events/LocationEvents.h"
#include "Source/Handlers/RegistrationHandlers.h"
#include "Source/ModelMask.h"
#include "Tests/Helper/Support/HelperProcess.h"
#include "Tests/Support/FakeSeams.h"

namespace wdtest {

class CivicHelper {
 public:
  CivicHelper()
      : fHelper(kWdMobileHelperServiceName, [this](hipc::Message& request, hipc::Message* reply) { answer(request, reply); }) {}

  bool listening() const { return fHelper.listening(); }
  void setCivicAnswer(int32_t code) {
    std::lock_guard<std::mutex> g(fLock);
    fCivicAnswer = code;
  }
  // The country code answered, or an error code (0: the country code is answered).
  void setCountryAnswer(std::string country, int32_t code) {
    std::lock_guard<std::mutex> g(fLock);
    fCountry = std::move(country);
    fCountryCode = code;
  }
  // Until `count` civic requests arrived; their coordinates.
  std::vector<std::pair<double, double>> waitForCivicRequests(size_t count) {
    std::unique_lock<std::mutex> l(fLock);
    fCond.wait_for(l, std::chrono::seconds(20), [&] { return fCivic.size() >= count; });
    return fCivic;
  }
  std::vector<std::pair<double, double>> civicRequests() {
    std::lock_guard<std::mutex> g(fLock);
    return fCivic;
  }

 private:
  void answer(hipc::Message& request, hipc::Message* reply) {
    std::lock_guard<std::mutex> g(fLock);
    if (request.id() == wdhelper::kMobileRequestCivicInfoId) {
      wdhelper::CivicInfoRequest in{};
      if (wdhelper::fromBytes(request.bytes, &in)) fCivic.emplace_back(in.latitude, in.longitude);
      fCond.notify_all();
      code(request, reply, fCivicAnswer);
    } else if (request.id() == wdhelper::kMobileCopyCountryCodeId && fCountryCode == 0) {
      wdhelper::CountryCodeReply out{};
      out.head = wdhelper::makeHeader(wdhelper::kBitsReply, sizeof out, 0, request.id() + wdhelper::kReplyIdOffset);
      out.ndr = wdhelper::kNdrRecord;
      std::strncpy(out.countryCode, fCountry.c_str(), sizeof out.countryCode - 1);
      reply->bytes = wdhelper::toBytes(out);
    } else {
      code(request, reply, request.id() == wdhelper::kMobileCopyCountryCodeId ? fCountryCode : wdhelper::kHelperNotSupported);
    }
  }
  static void code(hipc::Message& request, hipc::Message* reply, int32_t value) {
    wdhelper::ReturnCodeReply out{};
    out.head = wdhelper::makeHeader(wdhelper::kBitsReply, sizeof out, 0, request.id() + wdhelper::kReplyIdOffset);
    out.ndr = wdhelper::kNdrRecord;
    out.retCode = value;
    reply->bytes = wdhelper::toBytes(out);
  }

  std::mutex fLock;
  std::condition_variable fCond;
  int32_t fCivicAnswer = 0;
  std::string fCountry;
  int32_t fCountryCode = 0;
  std::vector<std::pair<double, double>> fCivic;
  ScriptedHelper fHelper;  // last: its thread answers through the fields above
};

// "country" and "state" for each civic signal, in order.
class CivicSignals {
 public:
  CivicSignals() {
    fCountry = event::gCivicCountryAvailable.connect([this] { add("country"); });
    fState = event::gCivicStateAvailable.connect([this] { add("state"); });
  }
  ~CivicSignals() {
    fCountry.disconnect();
    fState.disconnect();
  }
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> g(fLock);
    return std::exchange(fSeen, {});
  }

 private:
  void add(const char* s) {
    std::lock_guard<std::mutex> g(fLock);
    fSeen.push_back(s);
  }
  std::mutex fLock;
  std::vector<std::string> fSeen;
  event::Connection fCountry;
  event::Connection fState;
};

// The request the mobile helper answers with, through the registration handlers.
class CivicRequestHandler {
 public:
  CivicRequestHandler() {
    setModelMask(0x1000000);
    installRegistrationHandlers(fRegistry);
  }
  ~CivicRequestHandler() { setModelMask(0); }
  void send(const std::string& country, const std::string& state, const std::string& city, const std::string& postal) {
    // Plain test texts: nothing to escape.
    const std::string json = R"({"kRequest":"kSetCivicInfoBasedOnCurrentLocation","kCountryCodeBasedOnCurrentLocation":")" +
                             country + R"(","kStateBasedOnCurrentLocation":")" + state +
                             R"(","kCityBasedOnCurrentLocation":")" + city + R"(","kPostalCodeBasedOnCurrentLocation":")" +
                             postal + R"("})";
    fRegistry.send("kSetCivicInfoBasedOnCurrentLocation", vemo::dict(vemo::fromJson(json)));
  }

 private:
  FakeRequestHandlerRegistry fRegistry;
};

}  // namespace wdtest

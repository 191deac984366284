// The packet-data library's answer to the HTTP request service: a request with a connection's
// service type goes out on that connection's interface, and one without a known interface is
// not connected.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>

#include "Platform/libhvutil/HttpRequest.h"
#include "Source/RadioModuleAccessor.h"
#include "Tests/Source/SystemInit/FakeRadioModule.h"
#include "Tests/Support/HttpFixture.h"
#include "Tests/Support/TempRoot.h"
#include "ZIV/Modules/Data/Includes/DataConnectionServiceType.h"

namespace {

using hvu::Http::HttpRequest;
using hvu::Http::HttpResponse;

// The cases run one after another over one fixture, one queue and one fake radio module, and
// differ in the service type sent and the interface name the fake gives back. Proxy settings from
// the environment are put out of the way first, because a proxy would take the request off the
// direct path to the local fixture.
TEST(HttpServiceTypeBinding, AServiceTypeGoesOutOnItsConnectionsInterface) {
  ::setenv("no_proxy", "*", 1);
  ::unsetenv("http_proxy");
  wdtest::TempRoot root;
  std::filesystem::create_directories(root("/served"));
  // The temporary stream is destroyed at the end of this statement, so the reply file is flushed
  // and closed before the fixture is started on its directory.
  std::ofstream(root("/served/replies.json")) << R"({"/es": {"status": 200, "content_type": "text/plain"}})";
  wdtest::HttpFixture http(root("/served"), root("/saved"));
  wdtest::FakeRadioModule& radio = wdtest::FakeRadioModule::installed();
  // The interface names set below reach the request path only if the accessor hands out this same
  // fake.
  ASSERT_EQ(getRadioModule(), &radio);
  dispatch::QueueRef queue = dispatch::createSerialQueue("http.binding.test");

  struct Case {
    const char* name;
    std::string serviceType;
    const char* interface;  // the data service's answer
    int errorCode;
  } cases[] = {
      {"entitlement connection on the loopback", kHvDataConnectionServiceTypeEntitlementTraffic, "lo", 0},
      {"connection without an interface", kHvDataConnectionServiceTypeEntitlementTraffic, "", -1009},
      {"no connection of that name", "kHvDataConnectionServiceTypeNone", "lo", -1009},
  };
  for (const Case& c : cases) {
    radio.data.setInterfaceName(c.interface);
    auto request = HttpRequest::create(hvu::Http::RequestType::kPost, http.url("/es"), {});
    ASSERT_NE(request, nullptr);
    request->setServiceType(c.serviceType);
    // Shared with the handler, so the promise lives as long as either side needs it.
    auto done = std::make_shared<std::promise<std::shared_ptr<HttpResponse>>>();
    request->setCompletionQueue(queue);
    request->setCompletionHandler([done](std::shared_ptr<HttpResponse> response) { done->set_value(std::move(response)); });
    request->send("");
    // Blocks until the handler has run on the queue, so the next case cannot change the interface
    // name while this request is still under way.
    std::shared_ptr<HttpResponse> response = done->get_future().get();
    ASSERT_NE(response, nullptr) << c.name;
    EXPECT_EQ(response->getErrorCode(), c.errorCode) << c.name;
    // A request that is not connected has no HTTP reply, so its error code comes with status 0.
    EXPECT_EQ(response->getStatusCode(), c.errorCode == 0 ? 200 : 0) << c.name;
  }
  radio.data.setInterfaceName("");
}

}  // namespace

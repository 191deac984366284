// The location framework's store of per-client authorisation statuses: a property list under
// the platform root, replaced whole on each change, and the change reaching every live manager
// of the client on its queue.
#include "Platform/Meridane/MrdLocationManager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "Tests/Support/TempRoot.h"

namespace {

class StatusDelegate : public mrd::MrdLocationManagerDelegate {
 public:
  void didUpdateLocations(const std::vector<mrd::Location>&) override {}
  void didFailWithError(const mrd::Error& error) override {
    std::lock_guard<std::mutex> g(fLock);
    fErrors.push_back(error.code);
  }
  void didChangeAuthorizationStatus(int status) override {
    std::lock_guard<std::mutex> g(fLock);
    fStatuses.push_back(status);
  }
  std::mutex fLock;
  std::vector<int> fStatuses;
  std::vector<int> fErrors;
};

TEST(AuthorizationStore, KeepsEachBundlesStatusInAFileUnderTheRoot) {
  wdtest::TempRoot root;
  auto store = mrd::makeFileAuthorizationStore();
  EXPECT_EQ(store->status("com.example.a"), mrd::kNotDetermined);
  ASSERT_TRUE(store->setStatus("com.example.a", mrd::kAuthorizedAlways));
  ASSERT_TRUE(store->setStatus("com.example.b", mrd::kDenied));
  EXPECT_TRUE(std::filesystem::is_regular_file(root(mrd::kAuthorizationStorePath)));
  auto again = mrd::makeFileAuthorizationStore();
  EXPECT_EQ(again->status("com.example.a"), mrd::kAuthorizedAlways);
  EXPECT_EQ(again->status("com.example.b"), mrd::kDenied);
  // A damaged file knows no bundle, and the next change replaces it.
  std::ofstream(root(mrd::kAuthorizationStorePath)) << "not a property list";
  EXPECT_EQ(again->status("com.example.a"), mrd::kNotDetermined);
  ASSERT_TRUE(again->setStatus("com.example.b", mrd::kRestricted));
  EXPECT_EQ(store->status("com.example.b"), mrd::kRestricted);
  EXPECT_EQ(store->status("com.example.a"), mrd::kNotDetermined);
}

TEST(AuthorizationStore, AChangeReachesTheBundlesLiveManagersAndADeniedOneFailsAtStart) {
  wdtest::TempRoot root;
  mrd::MrdLocationManager::setAuthorizationStoreForTesting(nullptr);  // the file store
  dispatch::QueueRef queue = dispatch::createSerialQueue("test.authorization");
  auto delegate = std::make_shared<StatusDelegate>();
  auto other = std::make_shared<StatusDelegate>();
  auto manager = mrd::MrdLocationManager::create("com.example.client", queue);
  manager->setDelegate(delegate);
  auto unrelated = mrd::MrdLocationManager::create("com.example.other", queue);
  unrelated->setDelegate(other);
  ASSERT_TRUE(mrd::MrdLocationManager::setAuthorizationStatusForBundle("com.example.client", mrd::kDenied));
  EXPECT_EQ(manager->authorizationStatus(), mrd::kDenied);
  manager->startUpdatingLocation();
  queue->sync([] {});
  std::lock_guard<std::mutex> g(delegate->fLock);
  EXPECT_EQ(delegate->fStatuses, std::vector<int>{mrd::kDenied});
  EXPECT_EQ(delegate->fErrors, std::vector<int>{mrd::kErrorDenied});
  std::lock_guard<std::mutex> h(other->fLock);
  EXPECT_TRUE(other->fStatuses.empty());
}

}  // namespace

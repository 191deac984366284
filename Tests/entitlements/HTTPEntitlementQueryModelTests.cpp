// The query model's table and its append rules, run on a queue of the test's own as on a
// driver's: names united, provisioning merged by name, state and data, keyed entries replaced,
// dictionaries kept or replaced, the voicemail, auth-only and authentication elements, and the
// masking of credentials in every line that prints the table.

#include "entitlements/HTTPEntitlementQueryModel.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Source/ProductConfiguration.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/entitlements/EntitlementJson.h"

namespace {

using namespace entitlements;
using entitlementstest::array;
using entitlementstest::dictionary;
using entitlementstest::json;

// The model that fresh() builds from "ent." and ".1" logs under this name, and the line helpers
// below filter on it. The three must change together: with a wrong name the expected lines would
// not be found, and the checks that a line is absent would pass without proving anything.
constexpr const char* kLogger = "ent.mod.1";

// Holds one model on a serial queue and works with it as a driver would. Each call on the model
// runs inside a sync on that queue, and since sync returns after its block has run, a test may
// capture locals by reference and read results and log lines straight afterwards.
class QueryModel : public ::testing::Test {
 protected:
  void SetUp() override {
    getProductConfiguration().fSupportsVoice = true;
    fresh();
  }
  void TearDown() override {
    // The model is destroyed on the queue it was made and used on. Left to the fixture's
    // destructor, it would go on the test's thread instead.
    fQueue->sync([&] { fModel.reset(); });
  }
  // A new, empty model (made on the queue) and no lines.
  void fresh() {
    // The assignment destroys the former model inside the same block. A new model numbers its
    // requests from 1 again, so a test with several cases can expect request-id 1 in each of them.
    fQueue->sync([&] { fModel = std::make_unique<HTTPEntitlementQueryModel>("ent.", ".1", fQueue); });
    // Cleared last, so that lines written while the models were exchanged do not enter a test's
    // counts.
    fLogs.capture().clear();
  }
  // Runs `work` on the model's queue.
  void run(const std::function<void()>& work) { fQueue->sync(work); }
  // The element of `action` as JSON; "none" without one.
  std::string element(const std::string& action) {
    std::string out;
    run([&] {
      // The element is turned into text while still on the queue. Expected documents go through
      // the same json() helper, so line breaks and indentation in the raw strings do not matter to
      // a comparison.
      auto e = fModel->getRequest(action);
      out = e ? json(e->info()) : "none";
    });
    return out;
  }
  std::vector<std::string> lines() const { return fLogs.texts(kLogger); }
  size_t count(const std::string& text) const { return fLogs.count(kLogger, text); }
  // How many lines contain `needle`.
  size_t containing(const std::string& needle) const {
    size_t n = 0;
    // A line counts once even if the needle occurs in it twice; 0 means the text appears nowhere
    // under this logger.
    for (const auto& line : lines()) n += line.find(needle) != std::string::npos;
    return n;
  }
  // Gives the level of the first line equal to the text, or -1 when there is none. Comparing the
  // result with 80 or 20 therefore checks two things at once: that the line was written, and how
  // severe it is.
  int level(const std::string& text) const {
    for (const auto& line : fLogs.capture().linesOf(kLogger)) {
      if (line.text == text) return line.level;
    }
    return -1;
  }

  wdtest::ScopedDefaultLogServer fLogs;
  dispatch::QueueRef fQueue = dispatch::createSerialQueue("EntitlementsDriverQueue");
  std::unique_ptr<HTTPEntitlementQueryModel> fModel;
};

// Walks one getEntitlement element through create, equal list, larger list, permuted list and
// refused input. Throughout, the element keeps request-id 1 and the names keep the order in which
// they were first added.
TEST_F(QueryModel, AppendNamesUnitesAndKeepsTheFirstIdentifier) {
  // The pointer from get() is valid until the end of this expression, when the temporary array
  // goes. The element read afterwards must still hold the name.
  run([&] { EXPECT_TRUE(fModel->appendGetEntitlementNames(array(R"(["VoWiFi"])").get())); });
  EXPECT_EQ(count("No existing getEntitlement action to append - adding"), 1u);
  EXPECT_EQ(element("getEntitlement"),
            json(R"({"action-name":"getEntitlement","request-id":1,"entitlement-names":["VoWiFi"]})"));

  // An equal list counts as success although nothing is done: the call returns true, and the
  // number of "Adding: " lines stays at 1.
  run([&] { EXPECT_TRUE(fModel->appendGetEntitlementNames(array(R"(["VoWiFi"])").get())); });
  EXPECT_EQ(count("Entitlement arrays getEntitlement are the same, nothing to be done"), 1u);
  EXPECT_EQ(containing("Adding: "), 1u);

  run([&] { EXPECT_TRUE(fModel->appendGetEntitlementNames(array(R"(["VoWiFi","tethering"])").get())); });
  EXPECT_EQ(count("Adding tethering"), 1u);
  // Counted before the next call because earlier appends have already produced such lines; the
  // checks below look at the growth by one, not at a total.
  const size_t removed = containing("Removing: ");
  const size_t added = containing("Adding: ");
  // The same two names in the other order. No name is missing, so "Adding tethering" stays at one
  // line, yet the element is taken out and put back, with the pending order VoWiFi, tethering
  // unchanged.
  run([&] { EXPECT_TRUE(fModel->appendGetEntitlementNames(array(R"(["tethering","VoWiFi"])").get())); });
  EXPECT_EQ(element("getEntitlement"),
            json(R"({"action-name":"getEntitlement","request-id":1,"entitlement-names":["VoWiFi","tethering"]})"));
  EXPECT_EQ(containing("Removing: "), removed + 1) << "a permutation is no equal list: re-added";
  EXPECT_EQ(containing("Adding: "), added + 1);
  EXPECT_EQ(count("Adding tethering"), 1u);

  run([&] { EXPECT_TRUE(fModel->appendGetEntitlementNames(array(R"(["Service-1"])").get())); });
  EXPECT_EQ(count("Adding Service-1"), 1u);
  EXPECT_EQ(element("getEntitlement"),
            json(R"({"action-name":"getEntitlement","request-id":1,
                     "entitlement-names":["VoWiFi","tethering","Service-1"]})"));

  // An empty list and a null one are both refused with false. Neither writes a line nor uses up a
  // request id, so the counter still stands at 1.
  const size_t before = lines().size();
  run([&] {
    EXPECT_FALSE(fModel->appendGetEntitlementNames(array("[]").get()));
    EXPECT_FALSE(fModel->appendGetEntitlementNames(nullptr));
    EXPECT_EQ(fModel->currentTransactionId(), 1);
  });
  EXPECT_EQ(lines().size(), before);
}

// The three name lists live in separate elements but draw their ids from one counter: the get
// takes 1, the set 2, and the provisioning request therefore shows 3. Its names also go under a
// key of their own, "provisioning-names".
TEST_F(QueryModel, NamesOfTheThreeActionsStayApart) {
  run([&] {
    EXPECT_TRUE(fModel->appendGetEntitlementNames(array(R"(["VoWiFi"])").get()));
    EXPECT_TRUE(fModel->appendSetEntitlementNames(array(R"(["tethering"])").get()));
    EXPECT_TRUE(fModel->appendGetProvisioningNames(array(R"(["NimbrelVoWiFi"])").get()));
    EXPECT_EQ(json(fModel->getPendingGetEntitlementNames().get()), json(R"(["VoWiFi"])"));
    EXPECT_EQ(json(fModel->getPendingSetEntitlementNames().get()), json(R"(["tethering"])"));
  });
  EXPECT_EQ(element("getProvisioning"),
            json(R"({"action-name":"getProvisioning","request-id":3,"provisioning-names":["NimbrelVoWiFi"]})"));
}

TEST_F(QueryModel, AppendSetProvisioning) {
  // One merge: `pending` is appended to an empty model, then `added`, and `result` is the
  // provisioning list expected afterwards. `level` is looked at only when `line` is set.
  struct Case {
    const char* name;
    const char* pending;
    const char* added;
    const char* result;
    const char* line;  // null: no merge line
    int level;
  };
  // The two entries differ in their data alone. An entry without "data" stands for the whole
  // service and so covers one that names single items such as CSR "A".
  const char* withA = R"([{"name":"VoWiFi","state":1,"data":[{"CSR":"A"}]}])";
  const char* bare = R"([{"name":"VoWiFi","state":1}])";
  // Entries meet by name, then state, then data. A differing or missing state leaves the pending
  // entry as it was; of two entries with equal state, the one without data wins whichever came
  // first; and if both have data, the items are united, so A with A and B gives A, B. An entry
  // without a name is dropped, and one with a new name goes to the end.
  const Case cases[] = {
      {"state mismatch", withA, R"([{"name":"VoWiFi","state":2}])", withA,
       "setProvisioning 'VoWiFi' state is missing or mismatch", 80},
      {"state missing", withA, R"([{"name":"VoWiFi"}])", withA,
       "setProvisioning 'VoWiFi' state is missing or mismatch", 80},
      {"pending covers all", bare, withA, bare, "skip adding. Existing setProvisioning 'VoWiFi' cover everything",
       20},
      {"new covers all", withA, bare, bare,
       "replace existing setProvisioning 'VoWiFi' with new one since it covers everything", 20},
      {"data united", withA, R"([{"name":"VoWiFi","state":1,"data":[{"CSR":"A"},{"CSR":"B"}]}])",
       R"([{"name":"VoWiFi","state":1,"data":[{"CSR":"A"},{"CSR":"B"}]}])", nullptr, 0},
      {"no name", withA, R"([{"state":1,"data":[{"CSR":"B"}]}])", withA, nullptr, 0},
      {"other name appended", withA, R"([{"name":"NimbrelVoWiFi","state":0}])",
       R"([{"name":"VoWiFi","state":1,"data":[{"CSR":"A"}]},{"name":"NimbrelVoWiFi","state":0}])", nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    run([&] {
      // Both calls return true in each case, even where the second entry is ignored. The return
      // value thus does not tell whether the list changed; the element compared below does.
      EXPECT_TRUE(fModel->appendSetProvisioning(array(c.pending).get()));
      EXPECT_TRUE(fModel->appendSetProvisioning(array(c.added).get()));
    });
    // The id is still 1 after the second append: a merge changes the pending element's content and
    // does not number it anew.
    EXPECT_EQ(element("setProvisioning"), json(std::string(R"({"action-name":"setProvisioning","request-id":1,)") +
                                               R"("provisioning-elements":)" + c.result + "}"));
    if (c.line) {
      EXPECT_EQ(level(c.line), c.level);
    }
    // Checks that no other merge rule spoke up as well. The second and third fragments differ by
    // one letter, "cover" against "covers", and neither contains the other, so each stands for
    // exactly one of the two covering lines.
    for (const char* text : {"state is missing or mismatch", "cover everything", "covers everything"}) {
      if (!c.line || std::string(c.line).find(text) == std::string::npos) {
        EXPECT_EQ(containing(text), 0u) << text;
      }
    }
  }
}

// Here the key is "notification-name". The second append replaces token "a" by "b" in place and
// adds tethering behind it. The entry with token "x" has no name and leaves no trace, although its
// append returns true. Enabling and disabling keep separate elements, with ids 1 and 2.
TEST_F(QueryModel, KeyedEntriesReplaceTheirNamesakes) {
  run([&] {
    EXPECT_TRUE(fModel->appendEnablePushNotification(
        array(R"([{"notification-name":"VoWiFi","trwn-token":"a"}])").get()));
    EXPECT_TRUE(fModel->appendEnablePushNotification(
        array(R"([{"notification-name":"VoWiFi","trwn-token":"b"},{"notification-name":"tethering"}])").get()));
    EXPECT_TRUE(fModel->appendEnablePushNotification(array(R"([{"trwn-token":"x"}])").get()));
    EXPECT_TRUE(fModel->appendDisablePushNotification(array(R"([{"notification-name":"VVM"}])").get()));
  });
  EXPECT_EQ(element("enablePushNotification"),
            json(R"({"action-name":"enablePushNotification","request-id":1,
                     "notifications":[{"notification-name":"VoWiFi","trwn-token":"b"},
                                      {"notification-name":"tethering"}]})"));
  EXPECT_EQ(element("disablePushNotification"),
            json(R"({"action-name":"disablePushNotification","request-id":2,
                     "notifications":[{"notification-name":"VVM"}]})"));
}

// Unlike the name lists, a dictionary request is never merged. Equal content keeps the pending
// element and its id; different content removes it and adds a new one, so nonce "n2" goes out
// under id 2.
TEST_F(QueryModel, DictionaryRequestsKeepOrReplace) {
  run([&] { EXPECT_TRUE(fModel->replaceGetPhoneNumber(dictionary(R"({"client-nonce":"n1"})").get())); });
  size_t before = lines().size();
  run([&] { EXPECT_TRUE(fModel->replaceGetPhoneNumber(dictionary(R"({"client-nonce":"n1"})").get())); });
  EXPECT_EQ(lines().size(), before) << "the same content: nothing to log";
  EXPECT_EQ(element("getPhoneNumber"), json(R"({"action-name":"getPhoneNumber","request-id":1,"client-nonce":"n1"})"));

  run([&] { EXPECT_TRUE(fModel->replaceGetPhoneNumber(dictionary(R"({"client-nonce":"n2"})").get())); });
  EXPECT_EQ(count("Removing the existing getPhoneNumber"), 1u);
  EXPECT_EQ(element("getPhoneNumber"), json(R"({"action-name":"getPhoneNumber","request-id":2,"client-nonce":"n2"})"));

  // An empty dictionary and a null one are refused before an id is taken, which the ids show:
  // after getPhoneNumber with 2, the push token gets 3 and the account status 4.
  run([&] {
    EXPECT_FALSE(fModel->replaceGetPhoneNumber(dictionary("{}").get()));
    EXPECT_FALSE(fModel->replaceUpdatePushToken(nullptr));
    EXPECT_TRUE(fModel->replaceUpdatePushToken(dictionary(R"({"trwn-token":"t"})").get()));
    EXPECT_TRUE(fModel->replaceGetPhoneServicesAccountStatus(dictionary(R"({"unique-id":"u"})").get()));
  });
  EXPECT_EQ(element("updatePushToken"), json(R"({"action-name":"updatePushToken","request-id":3,"trwn-token":"t"})"));
  EXPECT_EQ(element("getPhoneServicesAccountStatus"),
            json(R"({"action-name":"getPhoneServicesAccountStatus","request-id":4,"unique-id":"u"})"));
}

// The two flags ask for the subscription part and the usage part. The second call asks for usage
// alone but must not drop the subscription types already pending: both lists end up in the element
// with id 1. "account-info" belongs to the subscription list only.
TEST_F(QueryModel, SubscriptionAndUsageGoIntoOneElement) {
  run([&] {
    EXPECT_TRUE(fModel->requestSubscriptionAndUsageStatus(true, false));
    EXPECT_TRUE(fModel->requestSubscriptionAndUsageStatus(false, true));
  });
  EXPECT_EQ(element("getSubscriptionAndUsageStatus"),
            json(R"({"action-name":"getSubscriptionAndUsageStatus","request-id":1,
                     "subscription-types":["voice","data","message","account-info"],
                     "usage-types":["voice","data","message"]})"));
}

// Covers the two ways to put commands in: addVVMCommands replaces the pending element as a whole,
// while mergeVVMCommands unites its commands with the pending ones.
TEST_F(QueryModel, VoicemailCommands) {
  // The unknown notification has no command text. Beside valid commands it is skipped; alone, as
  // further below, it makes the call fail.
  run([&] { EXPECT_TRUE(fModel->addVVMCommands({kVVMState, kVVMServerChanged, kVVMNotificationUnknown})); });
  EXPECT_EQ(element("getVVMAccountStatus"),
            json(R"({"action-name":"getVVMAccountStatus","request-id":1,
                     "commands":["VVM-STATE","VVM-SERVERCHANGED"]})"));
  run([&] {
    EXPECT_FALSE(fModel->addVVMCommands({kVVMNotificationUnknown}));
    EXPECT_FALSE(fModel->addVVMCommands({}));
  });
  EXPECT_EQ(level("VVM command array contained no commands"), 80);
  EXPECT_EQ(level("VVM command is invalid"), 80);

  // The list now holds this command alone and the id has moved to 2, so the element was replaced,
  // and the two refused calls before it used no id.
  run([&] { EXPECT_TRUE(fModel->addVVMCommands({kVVMMailboxUpdate})); });
  EXPECT_EQ(element("getVVMAccountStatus"),
            json(R"({"action-name":"getVVMAccountStatus","request-id":2,"commands":["VVM-MBOXUPDATE"]})"));

  // The merge keeps id 2 and the pending order: VVM-MBOXUPDATE stays first, VVM-STATE is added
  // behind it, and the command present in both lists appears once. Merging an empty list succeeds
  // and changes nothing.
  run([&] {
    EXPECT_TRUE(fModel->mergeVVMCommands(array(R"(["VVM-STATE","VVM-MBOXUPDATE"])").get()));
    EXPECT_TRUE(fModel->mergeVVMCommands(array("[]").get()));
  });
  EXPECT_EQ(element("getVVMAccountStatus"),
            json(R"({"action-name":"getVVMAccountStatus","request-id":2,"commands":["VVM-MBOXUPDATE","VVM-STATE"]})"));

  // With nothing pending, a merge creates the element itself.
  fresh();
  run([&] { EXPECT_TRUE(fModel->mergeVVMCommands(array(R"(["VVM-GREETINGCHANGED"])").get())); });
  EXPECT_EQ(element("getVVMAccountStatus"),
            json(R"({"action-name":"getVVMAccountStatus","request-id":1,"commands":["VVM-GREETINGCHANGED"]})"));
}

// The call returns true just when it adds the element: a second request finds it present, and a
// set without the auth-only type is not meant for it.
TEST_F(QueryModel, AuthOnlyIsAddedOnce) {
  EntitlementTypeSet authOnly;
  authOnly.add(kEntitlementAuthOnly);
  run([&] {
    EXPECT_TRUE(fModel->addAuthOnly(authOnly));
    EXPECT_FALSE(fModel->addAuthOnly(authOnly));
    EXPECT_FALSE(fModel->addAuthOnly(EntitlementTypeSet().add(kEntitlementVoWiFi)));
  });
  EXPECT_EQ(count("adding AuthOnly action"), 1u);
  EXPECT_EQ(element("authenticate"), json(R"({"action-name":"authenticate","request-id":1})"));

  fresh();
  // None of these types yields a name for a getEntitlement request, so the names made from this
  // set are refused like an empty list, and the auth-only member alone decides what is sent.
  EntitlementTypeSet noWireName;
  for (auto t : {kEntitlementPhoneNumber, kEntitlementSubscriptionUsageStatus, kEntitlementUpdatePushToken,
                 kEntitlementAuthOnly, kEntitlementUnsupportedService}) {
    noWireName.add(t);
  }
  run([&] {
    // What the driver does with a query set: the names first, auth-only when they fail.
    EXPECT_FALSE(fModel->appendGetEntitlementNames(makeEntitlementNames(noWireName).get()));
    EXPECT_TRUE(fModel->addAuthOnly(noWireName));
    EXPECT_FALSE(fModel->hasGetEntitlementRequest());
  });
  EXPECT_EQ(element("authenticate"), json(R"({"action-name":"authenticate","request-id":1})"));
}

TEST_F(QueryModel, GetAuthentication) {
  // One call of addGetAuthentication with its arguments. A case with `result` true and a null
  // `element` means that the call succeeded although there was nothing to add.
  struct Case {
    const char* name;
    AuthenticationType type;
    std::string subscriber, unique, account, token, service;
    bool result;
    const char* line;
    const char* element;  // null: no element
  };
  // Type "none" needs an element only when there is a service token. An empty identifier is left
  // out of the element instead of being sent as an empty string; an empty subscriber id under
  // EAP-AKA fails the call. Text that is no UTF-8 also fails it, and no partly filled element
  // stays behind.
  const Case cases[] = {
      {"none without service token", kAuthenticationTypeNone, "sub", "u", "", "tok", "", true,
       "Auth type is 'None', so no authentication request needed", nullptr},
      {"empty subscriber", kAuthenticationTypeEapAka, "", "u", "", "tok", "", false,
       "Unable to add Authentication Request, empty subscriber id", nullptr},
      {"EAP-AKA", kAuthenticationTypeEapAka, "id", "u", "", "tok", "", true, nullptr,
       R"({"action-name":"getAuthentication","request-id":1,"auth-type":"EAP-AKA","subscriber-id":"id",
           "unique-id":"u","token":"tok"})"},
      {"none with service token", kAuthenticationTypeNone, "sub", "", "acct", "", "st", true, nullptr,
       R"({"action-name":"getAuthentication","request-id":1,"auth-type":"none","subscriber-id":"sub",
           "device-account-identifier":"acct","service-token":"st"})"},
      {"token no UTF-8", kAuthenticationTypeEapAka, "id", "u", "", "\xff", "", false, "Error converting token",
       nullptr},
      {"unique id no UTF-8", kAuthenticationTypeEapAka, "id", "\xfe", "", "", "", false, "Error converting uniqueId",
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    run([&] {
      EXPECT_EQ(fModel->addGetAuthentication(c.type, c.subscriber, c.unique, c.account, c.token, c.service),
                c.result);
    });
    if (c.line) {
      EXPECT_EQ(count(c.line), 1u);
    }
    EXPECT_EQ(element("getAuthentication"), c.element ? json(c.element) : "none");
  }

  fresh();
  run([&] {
    // A second call replaces the pending element: token "t2" goes out under id 2 and "t1" is gone.
    EXPECT_TRUE(fModel->addGetAuthentication(kAuthenticationTypeEapAka, "id", "", "", "t1", ""));
    EXPECT_TRUE(fModel->addGetAuthentication(kAuthenticationTypeEapAka, "id", "", "", "t2", ""));
  });
  EXPECT_EQ(element("getAuthentication"),
            json(R"({"action-name":"getAuthentication","request-id":2,"auth-type":"EAP-AKA","subscriber-id":"id",
                     "token":"t2"})"));
  run([&] { fModel->removeGetAuthentication(); });
  EXPECT_EQ(element("getAuthentication"), "none");
}

// The payload is carried as the text it was given. An empty one is refused and takes no id, so the
// first accepted payload has id 1, and removing it empties the model.
TEST_F(QueryModel, PostChallenge) {
  run([&] { EXPECT_FALSE(fModel->addPostChallenge("")); });
  EXPECT_EQ(level("Challenge Payload is invalid"), 80);
  run([&] { EXPECT_TRUE(fModel->addPostChallenge("AgEAHBcBAAA=")); });
  EXPECT_EQ(element("postChallenge"),
            json(R"({"action-name":"postChallenge","request-id":1,"payload":"AgEAHBcBAAA="})"));
  run([&] {
    EXPECT_TRUE(fModel->hasPostChallengeRequest());
    fModel->removePostChallenge();
    EXPECT_FALSE(fModel->hasPostChallengeRequest());
    EXPECT_FALSE(fModel->hasRequests());
  });
  EXPECT_EQ(containing("Removing Type: Request, Info: "), 1u);
}

TEST_F(QueryModel, HasRequestFamilyAndPlumbing) {
  using Has = bool (HTTPEntitlementQueryModel::*)() const;
  // Pairs each action name with the query method meant for it. A new action needs its row here to
  // take part in the cross-check below.
  const std::pair<const char*, Has> family[] = {
      {"getEntitlement", &HTTPEntitlementQueryModel::hasGetEntitlementRequest},
      {"setEntitlement", &HTTPEntitlementQueryModel::hasSetEntitlementRequest},
      {"getProvisioning", &HTTPEntitlementQueryModel::hasGetProvisioningRequest},
      {"setProvisioning", &HTTPEntitlementQueryModel::hasSetProvisioningRequest},
      {"getPhoneServicesAccountStatus", &HTTPEntitlementQueryModel::hasGetPhoneServicesAccountStatusRequest},
      {"enablePushNotification", &HTTPEntitlementQueryModel::hasEnablePushNotificationRequest},
      {"disablePushNotification", &HTTPEntitlementQueryModel::hasDisablePushNotificationRequest},
      {"getSubscriptionAndUsageStatus", &HTTPEntitlementQueryModel::hasGetSubscriptionAndUsageStatusRequest},
      {"getPhoneNumber", &HTTPEntitlementQueryModel::hasGetPhoneNumberRequest},
      {"updatePushToken", &HTTPEntitlementQueryModel::hasUpdatePushTokenRequest},
      {"getAuthentication", &HTTPEntitlementQueryModel::hasGetAuthenticationRequest},
      {"postChallenge", &HTTPEntitlementQueryModel::hasPostChallengeRequest},
  };
  for (const auto& [action, has] : family) {
    fresh();
    run([&] {
      EXPECT_FALSE(fModel->hasRequests());
      // The element is put in directly under its action, with an id of the test's choosing, so the
      // query methods are tested apart from the append rules.
      fModel->addRequest(action, SubscriberRequestTransactionElement::requestWithAction(action, 40));
      EXPECT_TRUE(fModel->hasRequests());
      // Runs through the whole family for each action: the one matching method must say true and
      // the other eleven false, which catches a method that looks up a neighbour's action.
      for (const auto& [other, otherHas] : family) {
        EXPECT_EQ((fModel.get()->*otherHas)(), std::string(other) == action) << action << " / " << other;
      }
      // Holds for "getEntitlement" too: the bare element has an action and an id but no name list,
      // and a missing list is reported as null.
      EXPECT_FALSE(fModel->getPendingGetEntitlementNames());
    });
  }

  fresh();
  run([&] {
    // A null element is refused with a line and does not leave an empty slot that hasRequests()
    // would count.
    fModel->addRequest("getPhoneNumber", nullptr);
    EXPECT_FALSE(fModel->getRequest(""));
    EXPECT_FALSE(fModel->hasRequests());
  });
  EXPECT_EQ(level("Invalid Add Request"), 80);
  EXPECT_EQ(level("No type to get"), 80) << "an empty action counts as a missing one";
}

TEST_F(QueryModel, StampsAndDump) {
  run([&] {
    // The difference is 0x200000100 - 0x1FFFFFF00 = 0x200, that is 512 ms. Both stamps need more
    // than 32 bits, and their lower halves wrap between them.
    fModel->setSentAtMsForTesting(0x1FFFFFF00ull);
    fModel->setReceivedAtMsForTesting(0x200000100ull);
    EXPECT_EQ(fModel->elapsedMs(), 512);
    // With real stamps the time between the two calls may well round to 0, so no more than a
    // non-negative result can be asked for.
    fModel->markSent();
    fModel->markReceived();
    EXPECT_GE(fModel->elapsedMs(), 0);
    EXPECT_FALSE(fModel->isForced());
    fModel->setForced(true);
    EXPECT_TRUE(fModel->isForced());

    // These three calls take the ids 1, 2 and 3, which the dump must list in that order and then
    // report as the current id.
    fModel->replaceGetPhoneNumber(makePhoneNumberPayload("n").get());
    fModel->requestSubscriptionAndUsageStatus(true, true);
    fModel->addVVMCommands({kVVMState});
  });
  fLogs.capture().clear();
  run([&] { fModel->dumpState(); });
  auto got = lines();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].rfind("Requests: {", 0), 0u) << got[0];
  size_t one = got[0].find("1 = Type: Request"), two = got[0].find("2 = Type: Request"),
         three = got[0].find("3 = Type: Request");
  // find() gives the largest value for a missing text, so the two comparisons already fail if the
  // first or second entry is missing. The third has to be checked by itself.
  EXPECT_TRUE(one < two && two < three && three != std::string::npos) << "identifier order: " << got[0];
  EXPECT_EQ(got[1], "Current Transaction ID: 3");
}

// Drives credentials through the three moments at which an element is printed: when it is added,
// dumped and removed. The stored element must stay unmasked, or the masking would reach the
// request.
TEST_F(QueryModel, CredentialsNeverReachTheLog) {
  SetProvisioningRequest provisioning;
  provisioning[kEntitlementVoWiFi].credential.sipPassword = "PW-1";
  provisioning[kEntitlementVoWiFi].state = 1;
  run([&] {
    EXPECT_TRUE(fModel->addGetAuthentication(kAuthenticationTypeEapAka, "sub", "", "", "TOK-1", ""));
    EXPECT_TRUE(fModel->appendSetProvisioning(makeProvisioningElements(provisioning).get()));
    EXPECT_TRUE(fModel->appendEnablePushNotification(
        makeEnableNotifications({{kEntitlementVoWiFi, "PT-OLD", "PT-NEW"}}).get()));
    fModel->dumpState();
    fModel->removeRequest("setProvisioning");
    fModel->removeRequest("getAuthentication");
  });
  // Shows that the elements really were printed. Without this, the search for the secrets would
  // also succeed on an empty log.
  EXPECT_GE(containing("Adding: "), 3u);
  for (const char* secret : {"TOK-1", "PW-1", "PT-OLD", "PT-NEW"}) {
    EXPECT_EQ(fLogs.capture().count(secret), 0u) << secret;
  }
  // Three additions, one dump and two removals make six occasions for a mask; at least five lines
  // must show one.
  EXPECT_GE(containing("********"), 5u);
  EXPECT_EQ(element("enablePushNotification"),
            json(R"({"action-name":"enablePushNotification","request-id":3,
                     "notifications":[{"notification-name":"VoWiFi","old-trwn-token":"PT-OLD",
                                       "trwn-token":"PT-NEW"}]})"))
      << "the request itself keeps them";
}

}  // namespace

// The entitlement provisioning of the relay secondary on a temporary root: the real phone-services
// storage, crypto service over recording streams and the secondary phone-services object as owner;
// the relay entitlements controller without a driver answers every request at once as cancelled
// through its "_kw" events. Provisioning the controller, the individual credentials, the
// certificate request (checked by the openssl tool) and the evaluation of both answers.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Tessaline/TsArray.h"
#include "Platform/Tessaline/TsConvert.h"
#include "Platform/Tessaline/TsPropertyList.h"
#include "Platform/Tessaline/TsData.h"
#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsNumber.h"
#include "Platform/Tessaline/TsPreferences.h"
#include "Platform/Tessaline/TsSharedRef.h"
#include "Platform/Tessaline/TsString.h"
#include "Platform/Vemo/VemoJson.h"
#include "Platform/Vemo/VemoTransaction.h"
#include "Source/Events/CarrierBundleEvents.h"
#include "Source/Events/EntitlementEvents.h"
#include "Source/PreferenceHelpers.h"
#include "Source/ProductConfiguration.h"
#include "Tests/Source/SystemInit/FakeRadioModule.h"
#include "Tests/Support/FakeSeams.h"
#include "Tests/Support/LogCapture.h"
#include "Tests/Support/ProcessRoot.h"
#include "Tests/Support/RecordingSync.h"
#include "Tests/Support/TempRoot.h"
#include "ZIV/Source/Common/ZIVPersistentProperties.h"
#include "entitlements/ParsedEntitlementResponses.h"
#include "Tests/relay/SecondaryControlFixture.h"
#include "relay/KeswoldSecondaryControl.h"
#include "relay/NimbrelCryptoService.h"
#include "relay/PhoneServicesSecondary.h"
#include "relay/PhoneServicesStorage.h"

namespace {

using namespace relaytest;


// ---- start-up and restore

std::string runOpenssl(const std::string& arguments) {
  // The exit status from pclose is dropped, so callers judge a run by its text alone. If the pipe
  // can't be opened the result is an empty string, and a caller's search for "verify OK" then
  // fails.
  std::string out;
  // The command goes through a shell with the arguments unquoted, so a file path in them must hold
  // no spaces or shell characters. Joining stderr to stdout keeps the verification message in the
  // result whichever stream openssl writes it to.
  FILE* pipe = ::popen(("openssl " + arguments + " 2>&1").c_str(), "r");
  if (!pipe) return out;
  char buffer[512];
  size_t n = 0;
  while ((n = ::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

// A null user or imsi leaves that field unset, which differs from an empty string. The password is
// the same fixed text for every credential, so a test can search the log for it and show that it
// was masked.
entitlements::KeswoldIMSCredential credential(const char* user, const char* imsi) {
  entitlements::KeswoldIMSCredential c;
  if (user) c.sipUsername = user;
  if (imsi) c.imsi = imsi;
  c.sipPassword = "pw-secret";
  return c;
}

// ---- the controller

TEST_F(SecondaryTest, ProvisioningTheControllerNeedsSubscriberTokenAndBundle) {
  make();
  const std::string log = "ps.kws:provisionEntitlementController";
  // "Acme" is the marker that must stay readable in the log. Both IKE values contain "S3CRET", so
  // one search for that piece covers the user name and the password together.
  const auto root = dict({{"IMSConfig", val(dict({{"CarrierName", str("Acme")}}))},
                          {"IKE", val(dict({{"Username", str("gw-S3CRET")}, {"Password", str("pw-S3CRET")}}))}});
  struct Row {
    const char* name;
    TsDictionarySharedRef configuration;
    TsDictionarySharedRef individual;
    bool result;
    const char* line;  // null: no line of the operation
  };
  // Each refused row lacks one input: the subscriber, then the token, then the bundle. The "no
  // bundle" row still expects the token line, because the token is found before the missing bundle
  // ends the operation. One control serves all rows, so the refused ones come first, while no
  // bundle has been set up yet.
  const std::vector<Row> rows = {
      {"no subscriber", dict({{"masterToken", str("m")}, {"CBRoot", val(root)}}), {}, false,
       "No subscriber ID, secondary entitlement contoller cannot be provisioned"},
      {"no token", dict({{"primarySubscriberId", str("s")}, {"CBRoot", val(root)}}), dict({{"slotId", str("1")}}), false,
       "No service-token found for the device, secondary entitlement controller cannot be provisioned"},
      {"no bundle", dict({{"primarySubscriberId", str("s")}, {"masterToken", str("m")}}), {}, false,
       "Master service token found"},
      {"individual token", dict({{"primarySubscriberId", str("s")}, {"CBRoot", val(root)}}), dict({{"token", str("t")}}),
       true, "Service token found"},
      {"master token", dict({{"primarySubscriberId", str("s")}, {"masterToken", str("m")}, {"CBRoot", val(root)}}), {},
       true, "Master service token found"},
  };
  for (const Row& r : rows) {
    // The comparison below is with the whole list of lines, so what the previous row logged has to
    // go first.
    fLog.capture().clear();
    on([&](TestSecondary& m) {
      EXPECT_EQ(m.provisionEntitlementController(r.configuration.get(), r.individual.get()), r.result) << r.name;
      EXPECT_EQ(m.hasCarrierBundle(), r.result) << r.name;
    });
    ASSERT_TRUE(r.line);
    // Comparing the full list also proves that nothing else was logged: the "individual token" row
    // would fail if the master token line appeared beside its own.
    EXPECT_EQ(fLog.texts(log), std::vector<std::string>{r.line}) << r.name;
  }
  // The local bundle is the relayed root's copy, printed masked.
  auto bundle = fControl->copyCarrierBundle();
  ASSERT_TRUE(bundle);
  EXPECT_TRUE(TsEqual(bundle.get(), root.get()));
  // The capture was cleared at the start of each row, so these lines come from the last row,
  // "master token". The list must not be empty, or the loop over it would pass without checking a
  // line.
  const auto setup = fLog.texts("ps.kws:setupBasicCarrierBundle_noLock");
  ASSERT_FALSE(setup.empty());
  for (const std::string& line : setup) {
    // Finding the text at position 0 makes this a prefix test; the dictionary printed after it is
    // examined by the checks that follow.
    EXPECT_EQ(line.rfind("Setup basic carrier bundle dictionary: ", 0), 0u) << line;
    EXPECT_NE(line.find("Acme"), std::string::npos) << line;
    EXPECT_EQ(line.find("S3CRET"), std::string::npos) << line;
    EXPECT_NE(line.find("********"), std::string::npos) << line;
  }
}

// ---- the individual credentials

TEST_F(SecondaryTest, CredentialsWithTheMasterTokenAreAskedForOrThrottled) {
  store("last.account", str(kAccount));
  make();
  const std::string log = "ps.kws:requestIMSCredentialFromEntitlements";
  const std::string banner = "================================ Call Get Provisiong Data Update ================================";
  // There is a master token but no "cfgSlots", so no slot can supply credentials and the control
  // is left with asking the server. The empty "CBRoot" still counts as a bundle that is present.
  const auto configuration =
      dict({{"primarySubscriberId", str("s")}, {"masterToken", str("m")}, {"CBRoot", val(dict({}))}});
  struct Row {
    const char* name;
    bool throttled;
    bool allowRequest;
    const char* line;  // null: nothing asked
    bool awaiting;
  };
  // checkPreprovisioned returns false in all three rows, since no credentials are at hand yet.
  // What tells the rows apart is the line logged and whether a request is marked as out.
  const std::vector<Row> rows = {
      {"asks", false, true, banner.c_str(), true},
      {"throttled", true, true, "Request throttled, scheduling service refresh", false},
      {"not allowed to ask", false, false, nullptr, false},
  };
  for (const Row& r : rows) {
    fLog.capture().clear();
    on([&](TestSecondary& m) {
      // A failure reported beforehand puts the throttle into its waiting state. The check further
      // down that it is still waiting shows that the refused request did not end the wait.
      if (r.throttled) fOwner->throttling_sync().reportFailure(true);
      EXPECT_FALSE(m.checkPreprovisioned(configuration.get(), r.allowRequest)) << r.name;
      EXPECT_FALSE(m.individualCredentials_sync()) << r.name;
      // The flag is read in the same block as the call that sets it. The cancelled answer, which
      // clears it again, is waited for after the block.
      EXPECT_EQ(m.awaitingGetProvisioning_sync(), r.awaiting) << r.name;
      if (r.awaiting) {
        // A second call while the first is out goes nowhere.
        m.requestIMSCredentialFromEntitlements();
        EXPECT_TRUE(fLog.has(log, "getProvisioning call in progress - bailout"));
        EXPECT_EQ(fLog.count(log, banner), 1u);
      }
      if (r.throttled) {
        EXPECT_TRUE(fOwner->throttling_sync().isWaiting());
      }
      // The throttle belongs to the owner and outlives the row. Left waiting after "throttled", it
      // would also hold back the next row, whose silence must come from allowRequest being false.
      fOwner->throttling_sync().reset();
    });
    if (r.line) {
      EXPECT_TRUE(fLog.has(log, r.line)) << r.name;
    } else {
      EXPECT_TRUE(fLog.texts(log).empty()) << r.name;
    }
    // The request left: the controller without a driver answers it as cancelled.
    if (r.awaiting) {
      // Waiting here keeps the answer inside its own row. Arriving later, it could log into the
      // next row's cleared capture and clear the awaiting flag there.
      ASSERT_TRUE(fLog.capture().waitFor(
          "================================ Evaluating Get Provisiong Data Update ==(cause:RequestCanceled)"
          "=============================="));
      on([&](TestSecondary& m) { EXPECT_FALSE(m.awaitingGetProvisioning_sync()); });
    }
  }
}

// The slot's credentials are adopted; the device record takes impi, impu and imsi from the
// set-provisioning result, the credential and the configuration, in that order.
TEST_F(SecondaryTest, CredentialsFromTheSlotAreAdoptedAndPublished) {
  store("last.account", str(kAccount));
  make();
  // The slots built in the loop are sealed with this same constant, so the secret is in place
  // before the first row is read.
  storeSecret(kIndividual);
  struct Row {
    const char* name;
    TsDictionarySharedRef ims;  // imsIndividualCredentials of the slot
    std::optional<entitlements::CertificateProvisioningInfo> result;
    TsTypeSharedRef impuList;  // the configuration's "impu"
    const char* impi;
    const char* impu;
    const char* imsi;
    std::shared_ptr<PhoneServicesInterface::IMSInfo> held = nullptr;  // the compiled IMS identity
  };
  // The identity lists two impus and the first is the one expected in the record. An empty impi
  // rules out the whole identity: the last row passes identity("") and expects "user1",
  // "sip:cfg@x" and "001", with nothing taken from the imsi or impus set here.
  auto identity = [](const char* impi) {
    auto ims = std::make_shared<PhoneServicesInterface::IMSInfo>();
    ims->impi = impi;
    ims->imsi = "ims-imsi";
    ims->impus = {"sip:ims@x", "sip:ims2@x"};
    return ims;
  };
  // The result names an impi and an impu but no imsi. That is why "result first", whose credential
  // has no imsi either, expects an empty one.
  entitlements::CertificateProvisioningInfo fromServer;
  fromServer.imsPrivateIdentity = "srv-impi";
  fromServer.imsPublicIdentity = "sip:srv@x";
  // A usable compiled identity beats even the set-provisioning result: "compiled identity" passes
  // fromServer too, yet expects "ims-impi" and "sip:ims@x". Below that, each row removes a source
  // to reach the next. The impu, for example, comes from the result as "sip:srv@x", else from the
  // credential as "sip:c@x", else from the configuration's list as "sip:cfg@x", else it is empty.
  const std::vector<Row> rows = {
      {"credential", dict({{"username", str("user1")}, {"imsi", str("001")}, {"impu", str("sip:c@x")}}), std::nullopt,
       arr({str("sip:cfg@x")}), "user1", "sip:c@x", "001"},
      {"result first", dict({{"username", str("user1")}, {"impu", str("sip:c@x")}}), fromServer, {}, "srv-impi",
       "sip:srv@x", ""},
      {"configuration impu", dict({{"username", str("user1")}}), std::nullopt, arr({str("sip:cfg@x")}), "user1",
       "sip:cfg@x", ""},
      {"nothing", dict({{"imsi", str("")}}), std::nullopt, arr({}), "", "", ""},
      {"compiled identity", dict({{"username", str("user1")}, {"imsi", str("001")}}), fromServer, {}, "ims-impi",
       "sip:ims@x", "ims-imsi", identity("ims-impi")},
      {"compiled identity without impi", dict({{"username", str("user1")}, {"imsi", str("001")}}), std::nullopt,
       arr({str("sip:cfg@x")}), "user1", "sip:cfg@x", "001", identity("")},
  };
  for (const Row& r : rows) {
    fLog.capture().clear();
    auto individual = sealed(dict({{"slotId", str("1")}, {"token", str("t")}, {"imsIndividualCredentials", val(r.ims)}}),
                             kIndividual);
    // The assignments give slot "1" to kDevice, and the sealed slot above carries the same slotId.
    // The device record stored next names the account, so the three records have to agree for the
    // slot to be picked.
    store("assignments." + std::string(kAccount),
          sealed(dict({{"ver", str("3.3")}, {"assignments", val(dict({{"1", str(kDevice)}}))}})));
    store("device." + std::string(kDevice), sealed(dict({{"ver", str("3.3")}, {"account", str(kAccount)}})));
    auto configuration = dict({{"ver", str("3.3")}, {"primarySubscriberId", str("s")}, {"CBRoot", val(dict({}))},
                               {"primaryDeviceId", str("P1")}, {"impu", r.impuList},
                               {"cfgSlots", arr({individual, individual})}});
    store("phone.services." + std::string(kAccount), sealed(configuration));
    on([&](TestSecondary& m) {
      m.setAccount(kAccount);
      // One control runs all the rows, and with valid credentials checkPreprovisioned does nothing
      // more, as the second call below shows. Without this reset the credentials of the previous
      // row would stay and the new slot would not be adopted.
      m.setCredentials(nullptr);
      m.setResultData(r.result);
      m.setService(kServiceStatusDisabled, r.held);
      TsDictionarySharedRef relayed;
      ASSERT_TRUE(m.copyMainCfg(relayed)) << r.name;
      // The recorded updates pile up over the rows, so the test counts from here: one more after
      // the first call, and still one more after the second.
      const size_t before = m.fRecords->updates().size();
      EXPECT_TRUE(m.checkPreprovisioned(relayed.get(), true)) << r.name;
      ASSERT_TRUE(m.individualCredentials_sync()) << r.name;
      EXPECT_EQ(*m.individualCredentials_sync()->token, "t");
      // Asking was allowed, but the slot already supplied the credentials, so no request may have
      // gone out.
      EXPECT_FALSE(m.awaitingGetProvisioning_sync()) << r.name;
      auto updates = m.fRecords->updates();
      ASSERT_EQ(updates.size(), before + 1) << r.name;
      // The record is published sealed and has to be opened before its fields can be compared.
      TsDictionarySharedRef sent = opened(updates.back().value.get());
      EXPECT_EQ(text(TsDictionaryGetValueForKey(sent.get(), "impi")), r.impi) << r.name;
      EXPECT_EQ(text(TsDictionaryGetValueForKey(sent.get(), "impu")), r.impu) << r.name;
      EXPECT_EQ(text(TsDictionaryGetValueForKey(sent.get(), "imsi")), r.imsi) << r.name;
      // Valid already: nothing else is done.
      EXPECT_TRUE(m.checkPreprovisioned(relayed.get(), true));
      EXPECT_EQ(m.fRecords->updates().size(), before + 1) << r.name;
    });
    // The "nothing" row has no "username", and for it the line must be absent. The capture is
    // cleared for each row, so a line found here belongs to this one.
    const bool named = TsDictionaryGetValueForKey(r.ims.get(), "username") != nullptr;
    EXPECT_EQ(fLog.has("ps.kws:configureGetPSAS", "Assigned SIP username: user1"), named) << r.name;
    if (named) fOwner->executeSync([&] { EXPECT_EQ(fOwner->sipUsername_sync(), "user1"); });
  }
}

// ---- the certificate request

TEST_F(SecondaryTest, TheCertificateRequestCarriesTheSubjectAndANewKey) {
  store("last.account", str(kAccount));
  make();
  const std::string log = "ps.kws:checkProvisioned";
  // These values reappear in the request as parts of its subject: "Org" as O, "Dept" as OU, "Town"
  // as L, "CA" as ST and "US" as C. The common name is not among them; it comes from the
  // credentials.
  auto subject = dict({{"organization", str("Org")}, {"department", str("Dept")}, {"city", str("Town")},
                       {"state", str("CA")}, {"country", str("US")}, {"email", str("a@b.example")}});
  auto withInfo = dict({{"imsCommonCredentials", val(dict({{"certificate-info", val(subject)}}))}});
  // The common credentials are present here and lack just "certificate-info", so the row reaches
  // the check for the subject itself.
  auto withoutInfo = dict({{"imsCommonCredentials", val(dict({{"gateway-address", str("epdg.example")}}))}});
  struct Row {
    const char* name;
    TsDictionarySharedRef configuration;
    std::optional<std::string> subscriberId;
    const char* imsi;
    const char* cn;  // null: no request made
    const char* line;
  };
  // The subscriber id is preferred as common name: with "sub-1" and "001" both given, "sub-1"
  // wins, and the imsi serves when there is no id. "no name" has neither, while "no info" has both
  // but no subject to go with them.
  const std::vector<Row> rows = {
      {"subscriber id", withInfo, std::string("sub-1"), "001", "sub-1", nullptr},
      {"imsi", withInfo, std::nullopt, "001", "001", nullptr},
      {"no name", withInfo, std::nullopt, nullptr, nullptr, "Failed to generate CSR"},
      {"no info", withoutInfo, std::string("sub-1"), "001", nullptr, "No certificate info provided, CSR is not generated"},
  };
  for (const Row& r : rows) {
    fLog.capture().clear();
    std::string csr;
    on([&](TestSecondary& m) {
      auto creds = std::make_shared<KeswoldIndividualCfg>();
      creds->subscriberId = r.subscriberId;
      creds->imsIndividualCredentials = credential("user1", r.imsi);
      m.setCredentials(creds);
      // The second argument is the set-provisioning flag. The previous row sent a request, and a
      // flag still set would end this call at the bailout tested at the end.
      m.setAwaiting(false, false);
      EXPECT_FALSE(m.checkProvisioned(r.configuration.get(), true)) << r.name;
      EXPECT_FALSE(m.generatingKeyAndCsr_sync());
      // The request goes out in every row, also where no certificate request could be made; a
      // missing CSR is logged and does not stop the call.
      EXPECT_TRUE(m.awaitingSetProvisioning_sync()) << r.name;
      for (const std::string& line : fLog.texts(log)) {
        // The prefix "CSR: " is five characters long, so substr(5) leaves the bare request text
        // for openssl.
        if (line.rfind("CSR: ", 0) == 0) csr = line.substr(5);
      }
    });
    EXPECT_TRUE(fLog.has(log, "================================ Call Set Provisiong Data Update "
                              "================================"))
        << r.name;
    if (r.line) {
      EXPECT_TRUE(fLog.has(log, r.line)) << r.name;
    }
    // The test of r.cn has to come first. Rows with a common name have a null line, and comparing
    // a null pointer with a std::string is undefined; rows without one have a line set.
    if (!r.cn && r.line == std::string("Failed to generate CSR")) {
      // This count runs over the whole capture and not under the checkProvisioned name used for
      // the other lines.
      EXPECT_EQ(fLog.capture().count("CSR cannot be created without CN"), 1u);
    }
    if (!r.cn) {
      EXPECT_EQ(csr, "") << r.name;
      continue;
    }
    ASSERT_FALSE(csr.empty()) << r.name;
    const std::string file = fRoot->path() + "/csr.pem";
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before openssl reads it. Each row overwrites the file of the one before.
    std::ofstream(file) << csr;
    // With -verify openssl checks the request's signature against the public key inside it, which
    // proves that the matching private key signed it. -text adds the subject and the key size, and
    // -noout leaves out the encoded request.
    const std::string shown = runOpenssl("req -in " + file + " -verify -noout -text");
    EXPECT_NE(shown.find("verify OK"), std::string::npos) << shown;
    EXPECT_NE(shown.find("(2048 bit)"), std::string::npos) << shown;
    EXPECT_NE(shown.find("CN = " + std::string(r.cn)), std::string::npos) << shown;
    // The patterns follow the spaced form in which openssl prints a name, as in "O = Org". The
    // mail address is searched by its value alone, without a label.
    for (const char* part : {"O = Org", "OU = Dept", "L = Town", "ST = CA", "C = US", "a@b.example"}) {
      EXPECT_NE(shown.find(part), std::string::npos) << r.name << ": " << part << "\n" << shown;
    }
    on([&](TestSecondary& m) { EXPECT_TRUE(m.identityKeys_sync() && m.identityKeys_sync()->privateKey); });
  }
  // A held result, or a request still out, sends nothing more.
  fLog.capture().clear();
  on([&](TestSecondary& m) {
    // With the set flag up the call returns false at the bailout. The flag is cleared again before
    // the second half, so the true result there comes from the held data.
    m.setAwaiting(false, true);
    EXPECT_FALSE(m.checkProvisioned(withInfo.get(), true));
    EXPECT_TRUE(fLog.has(log, "setProvisioning call in progress - bailout"));
    // A default-constructed result is enough: holding one is what counts here, whatever its fields
    // contain.
    m.setResultData(entitlements::CertificateProvisioningInfo());
    m.setAwaiting(false, false);
    EXPECT_TRUE(m.checkProvisioned(withInfo.get(), true));
    EXPECT_FALSE(m.awaitingSetProvisioning_sync());
  });
}

// ---- the answers

TEST_F(SecondaryTest, ProvisioningAnswersOverCauseAndStatus) {
  store("last.account", str(kAccount));
  make();
  using entitlements::EventCause;
  struct Row {
    const char* name;
    EventCause cause;
    std::optional<int32_t> status;
    bool allowed;
    const char* line;  // null: only the banner and, for a status, the response code
    PSThrottlingEntitlements::State throttle;
    bool waiting;  // a retry with refresh scheduled
  };
  // The table runs once for each handler. "attempt failed" carries status 6000 and is still
  // ignored, because the cause is judged before the status. "not allowed" uses 6005, which in an
  // allowed row means a temporary failure, to show that the entitlement outweighs the status. 6006
  // is permanent, so no retry waits for it.
  const std::vector<Row> rows = {
      {"attempt failed", entitlements::kAttemptFailed, 6000, true, nullptr, PSThrottlingEntitlements::kNone, false},
      // A failure reported to the throttle waits for its own retry.
      {"request failed", entitlements::kRequestFailed, std::nullopt, true, nullptr,
       PSThrottlingEntitlements::kTemporaryFailure, true},
      {"cancelled", entitlements::kRequestCanceled, std::nullopt, true, nullptr, PSThrottlingEntitlements::kNone, false},
      {"complete, no status", entitlements::kComplete, std::nullopt, true, nullptr, PSThrottlingEntitlements::kNone, false},
      {"6001", entitlements::kComplete, 6001, true, "Carrier reported temporary failure, need to retry",
       PSThrottlingEntitlements::kTemporaryFailure, true},
      {"6005", entitlements::kComplete, 6005, true, "Carrier reported temporary failure, need to retry",
       PSThrottlingEntitlements::kTemporaryFailure, true},
      {"6008", entitlements::kComplete, 6008, true, "Carrier reported temporary failure, need to retry",
       PSThrottlingEntitlements::kTemporaryFailure, true},
      {"6300", entitlements::kComplete, 6300, true, "Carrier reported temporary failure, need to retry",
       PSThrottlingEntitlements::kTemporaryFailure, true},
      {"6302", entitlements::kComplete, 6302, true, "Carrier reported temporary failure, need to retry",
       PSThrottlingEntitlements::kTemporaryFailure, true},
      {"6006", entitlements::kComplete, 6006, true, "Service token is expired", PSThrottlingEntitlements::kPermanentFailure,
       false},
      {"6007", entitlements::kComplete, 6007, true, nullptr, PSThrottlingEntitlements::kNone, false},
      {"not allowed", entitlements::kComplete, 6005, false, "Service is not allowed - ignore",
       PSThrottlingEntitlements::kNone, false},
  };
  const char* const temporary = "Carrier reported temporary failure, need to retry";
  for (bool get : {true, false}) {
    const std::string log = get ? "ps.kws:handleGetProvisioning" : "ps.kws:handleSetProvisioning";
    for (const Row& r : rows) {
      fLog.capture().clear();
      on([&](TestSecondary& m) {
        m.setEntitlementResult(r.allowed ? entitlements::kEntitlementResultAllowed
                                         : entitlements::kEntitlementResultForbidden);
        // Each row starts from an idle throttle. For "not allowed" a failure is then reported on
        // purpose: the expected kNone would otherwise hold even if the handler never touched the
        // throttle.
        fOwner->throttling_sync().reset();
        if (!r.allowed) fOwner->throttling_sync().reportFailure(true);  // reset by the answer
        // Both flags are raised so that the checks can show a handler lowering its own flag and
        // leaving the other one up.
        m.setAwaiting(true, true);
        const uint32_t refreshes = m.serviceRefreshCount_sync();
        if (get) {
          auto results = std::make_shared<entitlements::GetProvisioningResults>();
          results->serverStatus = r.status;
          m.handleGetProvisioning(r.cause, results);
        } else {
          auto results = std::make_shared<entitlements::SetProvisioningResults>();
          results->serverStatus = r.status;
          m.handleSetProvisioning(r.cause, results);
        }
        // kAttemptFailed is treated as no answer at all: the flag stays raised, the refresh count
        // stands still and nothing is logged. Any other cause in the table lowers the flag and
        // adds one refresh.
        const bool skipped = r.cause == entitlements::kAttemptFailed;
        EXPECT_EQ(get ? m.awaitingGetProvisioning_sync() : m.awaitingSetProvisioning_sync(), skipped)
            << log << " " << r.name;
        EXPECT_TRUE(get ? m.awaitingSetProvisioning_sync() : m.awaitingGetProvisioning_sync()) << r.name;
        EXPECT_EQ(m.serviceRefreshCount_sync(), refreshes + (skipped ? 0u : 1u)) << log << " " << r.name;
        EXPECT_EQ(fOwner->throttling_sync().state(), r.throttle) << log << " " << r.name;
        EXPECT_EQ(fOwner->throttling_sync().isWaiting(), r.waiting) << log << " " << r.name;
        fOwner->throttling_sync().reset();
      });
      const auto lines = fLog.texts(log);
      if (r.cause == entitlements::kAttemptFailed) {
        EXPECT_TRUE(lines.empty()) << log << " " << r.name;
        continue;
      }
      // The banner, the response code for an allowed status, then the row's line.
      size_t expected = 1 + (r.allowed && r.status && r.cause == entitlements::kComplete ? 1 : 0) + (r.line ? 1 : 0);
      // An exact count catches unexpected lines too. For example, "6001" gives banner, response
      // code and its own line, 3 in all; "6007" gives 2, "cancelled" 1, and "not allowed" 2, since
      // its status is not printed.
      EXPECT_EQ(lines.size(), expected) << log << " " << r.name;
      if (r.line) {
        EXPECT_TRUE(fLog.has(log, r.line)) << log << " " << r.name;
      }
      // The "attempt failed" row has a status as well, but it left the loop above, so a status
      // seen here came with kComplete.
      if (r.allowed && r.status) {
        EXPECT_TRUE(fLog.has(log, std::string("response code ") +
                                      entitlements::asString(static_cast<entitlements::ServerStatus>(*r.status))))
            << r.name;
      }
      EXPECT_EQ(fLog.has(log, temporary), r.line == temporary) << r.name;
    }
  }
}

TEST_F(SecondaryTest, SuccessfulAnswersAdoptCredentialsAndTheResult) {
  store("last.account", str(kAccount));
  make();
  on([&](TestSecondary& m) {
    m.setEntitlementResult(entitlements::kEntitlementResultAllowed);
    // An empty list of credentials.
    auto empty = std::make_shared<entitlements::GetProvisioningResults>();
    empty->serverStatus = 6000;
    // Records and credentials are optional at two levels. Both are created here, so the handler
    // meets a list that exists and has no entries, which is the case it logs.
    empty->records.emplace();
    (*empty->records)[entitlements::kEntitlementKeswold].credentials.emplace();
    m.handleGetProvisioning(entitlements::kComplete, empty);
    EXPECT_TRUE(fLog.has("ps.kws:handleGetProvisioning", "No IMS credentials attached to getProvisioning"));
    EXPECT_FALSE(m.individualCredentials_sync());
    // Without an entry for the relay entitlement nothing is adopted, and no line.
    fLog.capture().clear();
    // The credential is a usable one but sits under another entitlement. The two lines expected
    // are the banner and the response code, which shows that the entry was passed over silently.
    auto other = std::make_shared<entitlements::GetProvisioningResults>();
    other->serverStatus = 6000;
    other->records.emplace();
    (*other->records)[entitlements::kEntitlementVoWiFi].credentials.emplace(1, credential("x", "y"));
    m.handleGetProvisioning(entitlements::kComplete, other);
    EXPECT_EQ(fLog.texts("ps.kws:handleGetProvisioning").size(), 2u);
    EXPECT_FALSE(m.individualCredentials_sync());

    auto given = std::make_shared<entitlements::GetProvisioningResults>();
    given->serverStatus = 6000;
    given->records.emplace();
    (*given->records)[entitlements::kEntitlementKeswold].credentials.emplace(
        std::vector{credential("srv-user", "310"), credential("second", "311")});
    m.handleGetProvisioning(entitlements::kComplete, given);
    ASSERT_TRUE(m.individualCredentials_sync());
    // The server sent two credentials and the first is the one adopted; "second" must not show up.
    EXPECT_EQ(*m.individualCredentials_sync()->imsIndividualCredentials, credential("srv-user", "310"));
    // The storage key ends in the account, so credentials of different accounts stay apart.
    // Opening the stored value shows that it was sealed when written.
    TsDictionarySharedRef saved = opened(stored("LocalCredentialsacctA").get());
    EXPECT_TRUE(saved) << "stored under the account, encrypted";

    auto answer = std::make_shared<entitlements::SetProvisioningResults>();
    answer->serverStatus = 6000;
    answer->certificates.emplace();
    entitlements::CertificateProvisioningInfo info;
    info.certificate = "PEM";
    info.gatewayLocalId = "gw";
    info.imsPrivateIdentity = "impi";
    info.imsPublicIdentity = "impu";
    (*answer->certificates)[entitlements::kEntitlementKeswold] = info;
    // An earlier result is already held when the answer arrives. The comparison below therefore
    // shows the new one taking its place, and not merely filling an empty field.
    entitlements::CertificateProvisioningInfo old;
    old.certificate = "OLD";
    old.gatewayLocalId = "old-gw";
    m.setResultData(old);
    m.handleSetProvisioning(entitlements::kComplete, answer);
    ASSERT_TRUE(m.setProvisioningResult_sync());
    EXPECT_EQ(*m.setProvisioningResult_sync(), info);
  });
  const auto received = fLog.texts("ps.kws:handleGetProvisioning");
  // The flag makes sure the line was logged at all; without it the masking checks would pass on a
  // log that never mentions the credentials.
  bool found = false;
  for (const std::string& line : received) {
    if (line.rfind("Received IMS credentials from server: ", 0) != 0) continue;
    found = true;
    EXPECT_NE(line.find("srv-user"), std::string::npos) << line;
    EXPECT_EQ(line.find("pw-secret"), std::string::npos) << line;
  }
  EXPECT_TRUE(found);
  EXPECT_TRUE(fLog.has("ps.kws:handleSetProvisioning", "set provisioning succeed"));
  EXPECT_TRUE(fLog.has("ps.kws:configureGetPSAS", "Assigned SIP username: srv-user"));
  // The name has to reach the owner too, not just the log, and it is read inside executeSync
  // because it is the owner's own state.
  fOwner->executeSync([&] { EXPECT_EQ(fOwner->sipUsername_sync(), "srv-user"); });
}

}  // namespace

#pragma once
// A read of the network services in the current set of the configuration store's own
// preferences, as one-time migrations need it.
//
//   for (const QcxNetworkService& s : QcxCopyCurrentSetServices("com.example:migrate"))
//     if (s.fInterfaceType == "com.vorlane.Wendmire") use(s.fInterfaceConfiguration.get());
//
// The read never makes a current set: without one (or without the file) the list is empty. A
// test may script the answer instead.

#include <optional>
#include <string>
#include <vector>

#include "Platform/Tessaline/TsDictionary.h"
#include "Platform/Tessaline/TsSharedRef.h"

struct QcxNetworkService {
  std::string fServiceID;
  std::string fInterfaceType;                                      // empty: none
  hvu::ts::TsSharedRef<TsDictionaryRef> fInterfaceConfiguration;  // null: none
};

// The services of the current set, read through a preferences session named `clientName`.
std::vector<QcxNetworkService> QcxCopyCurrentSetServices(const char* clientName);

namespace qcx::testing {
// What QcxCopyCurrentSetServices answers from now on, with the client names it was asked
// with recorded; nullopt reads the store's file again.
void setCurrentSetServices(std::optional<std::vector<QcxNetworkService>> services);
std::vector<std::string> currentSetClients();
}  // namespace qcx::testing

#pragma once
// A token that keeps one data connection type asserted (wanted up) for as long as its holder
// keeps it. Creating it registers it with that type's connection through the data service;
// when the last reference goes, the connection is told to drop it. The connection keeps only a
// weak reference, so the token's lifetime alone decides how long the assertion stands.
//
//   std::shared_ptr<DataConnectionAssertion> token =
//       DataConnectionAssertion::create("IMSConnectivityHelperWifi", kDataConnectionIM);
//   ...
//   token.reset();   // the IM connection drops the assertion on the data service's queue
//
// Registration and withdrawal run later, on the data service's queue, in the order they were
// asked for; without a data service the token asserts nothing.

#include <memory>
#include <string>

#include "ZIV/Modules/Data/Includes/DataDefinitions.h"

class DataConnectionAssertion {
 public:
  // `name` says who asserts: it shows in the connection's logs.
  static std::shared_ptr<DataConnectionAssertion> create(const std::string& name, DataConnectionType type);
  ~DataConnectionAssertion();
  DataConnectionAssertion(const DataConnectionAssertion&) = delete;
  DataConnectionAssertion& operator=(const DataConnectionAssertion&) = delete;

  DataConnectionType getConnectionType() const { return fConnectionType; }
  std::string getName() const { return fName; }

 private:
  DataConnectionAssertion(std::string name, DataConnectionType type);

  DataConnectionType fConnectionType;
  std::string fName;
};

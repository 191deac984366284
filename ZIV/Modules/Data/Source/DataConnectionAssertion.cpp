#include "ZIV/Modules/Data/Includes/DataConnectionAssertion.h"

#include "Source/RadioModuleAccessor.h"
#include "ZIV/Modules/Data/Includes/DataServiceInterface.h"

DataConnectionAssertion::DataConnectionAssertion(std::string name, DataConnectionType type)
    : fConnectionType(type), fName(std::move(name)) {}

std::shared_ptr<DataConnectionAssertion> DataConnectionAssertion::create(const std::string& name,
                                                                         DataConnectionType type) {
  std::shared_ptr<DataConnectionAssertion> assertion(new DataConnectionAssertion(name, type));
  if (DataServiceInterface* service = getDataServiceInterface()) service->assertConnection(assertion);
  return assertion;
}

// Runs once no strong reference is left, so the connection finds its record expired.
DataConnectionAssertion::~DataConnectionAssertion() {
  if (DataServiceInterface* service = getDataServiceInterface()) service->releaseConnectionAssertion(fConnectionType);
}

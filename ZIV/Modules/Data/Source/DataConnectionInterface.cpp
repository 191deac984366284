// The connection factory: a table from type to class; the eight types without behaviour of
// their own get a plain DataConnection told its name here.
#include "ZIV/Modules/Data/Includes/DataConnectionInterface.h"

#include <atomic>

#include "ZIV/Modules/Data/Includes/DataConnectionBootstrap.h"
#include "ZIV/Modules/Data/Includes/DataConnectionBootstrapRoamingInternetBypass.h"
#include "ZIV/Modules/Data/Includes/DataConnectionEm.h"
#include "ZIV/Modules/Data/Includes/DataConnectionIM.h"
#include "ZIV/Modules/Data/Includes/DataConnectionInternalDataProbe.h"
#include "ZIV/Modules/Data/Includes/DataConnectionInternet.h"
#include "ZIV/Modules/Data/Includes/DataConnectionMMS.h"
#include "ZIV/Modules/Data/Includes/DataConnectionOMADM.h"
#include "ZIV/Modules/Data/Includes/DataConnectionOTAActivation.h"
#include "ZIV/Modules/Data/Includes/DataConnectionProvisioning.h"
#include "ZIV/Modules/Data/Includes/DataConnectionUT.h"
#include "ZIV/Modules/Data/Includes/DataConnectionVVM.h"
#include "ZIV/Modules/Data/Includes/DataConnectionWirelessModemAuthentication.h"
#include "ZIV/Modules/Data/Includes/DataConnectionWirelessModemTraffic.h"
#include "ZIV/Source/Common/ZIVAssert.h"

namespace {
template <typename Connection>
std::shared_ptr<DataConnectionInterface> make(DataConnectionObserver& observer) {
  return std::make_shared<Connection>(observer);
}
std::shared_ptr<DataConnectionInterface> plain(DataConnectionObserver& observer, const char* name,
                                               DataConnectionType type) {
  return std::make_shared<DataConnection>(observer, name, type);
}
}  // namespace

std::shared_ptr<DataConnectionInterface> makeDataConnection(DataConnectionObserver& observer, DataConnectionType type) {
  switch (type) {
    case kDataConnectionInternet: return make<DataConnectionInternet>(observer);
    case kDataConnectionVVM: return make<DataConnectionVVM>(observer);
    case kDataConnectionMMS: return make<DataConnectionMMS>(observer);
    case kDataConnectionPushEmail: return plain(observer, "PushEmail", type);
    case kDataConnectionWirelessModemTraffic: return make<DataConnectionWirelessModemTraffic>(observer);
    case kDataConnectionWirelessModemAuthentication: return make<DataConnectionWirelessModemAuthentication>(observer);
    case kDataConnectionCellularDataPlanProvisioning: return make<DataConnectionProvisioning>(observer);
    case kDataConnectionVorlaneKemtrel: return plain(observer, "VorlaneKemtrel", type);
    case kDataConnectionDataTest: return plain(observer, "DataTest", type);
    case kDataConnectionOTAActivation: return make<DataConnectionOTAActivation>(observer);
    case kDataConnection3GVistacallTraffic: return plain(observer, "3GVistacallTraffic", type);
    case kDataConnection3GVistacallAuthentication: return plain(observer, "3GVistacallAuthentication", type);
    case kDataConnectionOMADM: return make<DataConnectionOMADM>(observer);
    case kDataConnectionOTAInternet: return plain(observer, "OTAInternet", type);
    case kDataConnectionZeroRated: return plain(observer, "ZeroRated", type);
    case kDataConnectionEntitlementTraffic: return plain(observer, "EntitlementTraffic", type);
    case kDataConnectionInternalDataProbe: return make<DataConnectionInternalDataProbe>(observer);
    case kDataConnectionIM: return make<DataConnectionIM>(observer);
    case kDataConnectionEm: return make<DataConnectionEm>(observer);
    case kDataConnectionBootstrap: return make<DataConnectionBootstrap>(observer);
    case kDataConnectionUT: return make<DataConnectionUT>(observer);
    case kDataConnectionBootstrapRoamingInternetBypass:
      return make<DataConnectionBootstrapRoamingInternetBypass>(observer);
    case kDataConnectionTotal: ZIV_ASSERT_MSG("DataConnectionInterface", false, "Wrong Connection type");
  }
  return nullptr;
}

namespace {
std::atomic<DataConnectionFactory> gBoundFactory{nullptr};
}  // namespace

void bindDataConnectionFactory(DataConnectionFactory factory) { gBoundFactory.store(factory); }

std::shared_ptr<DataConnectionInterface> createDataConnection(DataConnectionObserver& observer,
                                                              DataConnectionType type) {
  if (DataConnectionFactory bound = gBoundFactory.load()) return bound(observer, type);
  return makeDataConnection(observer, type);
}

const char* getNameCString(DataConnectionInterface* connection) {
  if (!connection) return "";
  if (auto* ours = dynamic_cast<DataConnection*>(connection)) return ours->nameCString();
  thread_local std::string name;
  name = connection->getName();
  return name.c_str();
}

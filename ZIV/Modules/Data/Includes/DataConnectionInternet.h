#pragma once
// The Internet connection ("Connection:Internet"). So far it runs the shared rules unchanged.

#include "ZIV/Modules/Data/Includes/DataConnection.h"

class DataConnectionInternet : public DataConnection {
 public:
  explicit DataConnectionInternet(DataConnectionObserver& observer);
};

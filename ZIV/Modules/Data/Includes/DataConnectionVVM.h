#pragma once
// The visual voicemail connection ("Connection:VVM"). So far it runs the shared rules unchanged.

#include "ZIV/Modules/Data/Includes/DataConnection.h"

class DataConnectionVVM : public DataConnection {
 public:
  explicit DataConnectionVVM(DataConnectionObserver& observer);
};

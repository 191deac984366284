#include "ZIV/Modules/Data/Includes/DataConnectionVVM.h"

DataConnectionVVM::DataConnectionVVM(DataConnectionObserver& observer)
    : DataConnection(observer, "VVM", kDataConnectionVVM) {}

#include "ZIV/Modules/Data/Includes/DataEventTypes.h"

const char* asString(DataContextType type) {
  switch (type) {
    case kDataContextBB: return "kDataContextBB";
    case kDataContextTech: return "kDataContextTech";
    case kDataContextUnknown: return "kDataContextUnknown";
  }
  return "Unknown DataContextType";
}

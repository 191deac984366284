/*
 * Gives log text for a context type and for an availability list, where each entry shows t or f
 * and its code: available 0 then unavailable -3 reads { t(0), f(-3)}.
 */
#include "ZIV/Modules/Data/Includes/DataEventTypes.h"

const char* asString(DataContextType type) {
  switch (type) {
    case kDataContextBB: return "kDataContextBB";
    case kDataContextTech: return "kDataContextTech";
    case kDataContextUnknown: return "kDataContextUnknown";
  }
  return "Unknown DataContextType";
}

std::string asString(const std::vector<DataConnectionAvailability>& list) {
  std::string text = "{";
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) text += ",";
    text += list[i].fAvailable ? " t(" : " f(";
    text += std::to_string(list[i].fCode);
    text += ")";
  }
  return text + "}";
}

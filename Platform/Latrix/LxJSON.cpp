#include "Platform/Latrix/LxJSON.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "Platform/Tessaline/Tessaline.h"
#include "Platform/Tessaline/TsConvert.h"

namespace lx {

namespace {

using namespace hvu::ts;
using json = nlohmann::json;

// Builds the values as the parser goes, so a depth beyond the limit stops it before any tree.
TsTypeSharedRef fromJson(const json& value) {
  switch (value.type()) {
    case json::value_t::object: {
      auto out = TsMutableDictionarySharedRef::adopt(TsDictionaryCreateMutable());
      for (const auto& [key, item] : value.items()) {
        TsTypeSharedRef converted = fromJson(item);
        if (!converted) continue;  // null, left out
        auto text = makeTsStringFromStdString(key);
        if (!text) return {};
        TsDictionarySetValue(out.get(), text.get(), converted.get());
      }
      return TsTypeSharedRef(out);
    }
    case json::value_t::array: {
      auto out = TsMutableArraySharedRef::adopt(TsArrayCreateMutable());
      for (const auto& item : value) {
        TsTypeSharedRef converted = fromJson(item);
        if (converted) TsArrayAppendValue(out.get(), converted.get());
      }
      return TsTypeSharedRef(out);
    }
    case json::value_t::string: {
      auto text = makeTsStringFromStdString(value.get_ref<const std::string&>());
      return text ? TsTypeSharedRef(text) : TsTypeSharedRef();
    }
    case json::value_t::boolean: return TsTypeSharedRef(TsBooleanGet(value.get<bool>()));
    case json::value_t::number_integer: return TsTypeSharedRef(makeTsNumber(value.get<int64_t>()));
    case json::value_t::number_unsigned: {
      uint64_t u = value.get<uint64_t>();
      if (u <= static_cast<uint64_t>(INT64_MAX)) return TsTypeSharedRef(makeTsNumber(static_cast<int64_t>(u)));
      return TsTypeSharedRef(makeTsNumber(static_cast<double>(u)));
    }
    case json::value_t::number_float: return TsTypeSharedRef(makeTsNumber(value.get<double>()));
    default: return {};
  }
}

bool toJson(TsTypeRef value, json& out, int depth) {
  if (depth > kMaximumDepth) return false;
  switch (TsGetTypeID(value)) {
    case kTsTypeIDDictionary: {
      out = json::object();
      bool ok = true;
      TsDictionaryApply(static_cast<TsDictionaryRef>(value), [&](TsStringRef key, TsTypeRef item) {
        if (!ok) return;
        json converted;
        ok = TsGetTypeID(key) == kTsTypeIDString && toJson(item, converted, depth + 1);
        if (ok) out[std::string(TsStringGetView(key))] = std::move(converted);
      });
      return ok;
    }
    case kTsTypeIDArray: {
      out = json::array();
      bool ok = true;
      TsArrayApply(static_cast<TsArrayRef>(value), [&](TsTypeRef item) {
        if (!ok) return;
        json converted;
        ok = toJson(item, converted, depth + 1);
        if (ok) out.push_back(std::move(converted));
      });
      return ok;
    }
    case kTsTypeIDString: out = std::string(TsStringGetView(static_cast<TsStringRef>(value))); return true;
    case kTsTypeIDBoolean: out = TsBooleanGetValue(static_cast<TsBooleanRef>(value)); return true;
    case kTsTypeIDNumber: {
      auto number = static_cast<TsNumberRef>(value);
      if (TsNumberIsFloatType(number)) {
        double d = 0;
        TsNumberGetDouble(number, &d);
        if (!std::isfinite(d)) return false;
        out = d;
        return true;
      }
      int64_t i = 0;
      if (TsNumberGetInt64(number, &i)) {
        out = i;
        return true;
      }
      uint64_t u = 0;
      if (TsNumberGetUInt64(number, &u)) {
        out = u;
        return true;
      }
      return false;
    }
    default: return false;
  }
}

}  // namespace

TsTypeSharedRef createWithJSONData(std::string_view text) {
  // The callback sees every nesting step before the value is built: a deep body is refused
  // without recursing through it.
  bool tooDeep = false;
  json::parser_callback_t limit = [&](int depth, json::parse_event_t event, json&) {
    // An opening counts from 0 at the outer value.
    const bool opens = event == json::parse_event_t::object_start || event == json::parse_event_t::array_start;
    if (opens && depth >= kMaximumDepth) tooDeep = true;
    return !tooDeep;
  };
  json parsed = json::parse(text.begin(), text.end(), limit, /*allow_exceptions=*/false);
  if (tooDeep || parsed.is_discarded()) return {};
  return fromJson(parsed);
}

bool isValidJSONObject(TsTypeRef value) {
  json out;
  return value && toJson(value, out, 0);
}

std::optional<std::string> createJSONData(TsTypeRef value) {
  json out;
  if (!value || !toJson(value, out, 0)) return std::nullopt;
  // Invalid UTF-8 cannot come from a Tessaline string; replace rather than throw all the same.
  return out.dump(2, ' ', false, json::error_handler_t::replace);
}

}  // namespace lx
